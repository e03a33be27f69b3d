// The link driver run as a process: help, version, failures, warnings and
// statistics; the statistics formatting functions; and links run one after
// another in one process.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "Driver.h"
#include "Objdump.h"
#include "OptionsTestSupport.h"
#include "RunProcess.h"
#include "parsers/lto_file.h"

using katest::kaBinary;
using katest::ProcessResult;
using katest::runProcess;
using katest::TempDir;

namespace {

const std::string kObject = std::string(KA_TEST_INPUTS_DIR) + "/core_views_x86_64.o";

// One tick counts as a nanosecond here: 1234567 prints as 1.2 milliseconds. Digits past the first
// decimal are cut, not rounded, since 999999999 ticks would otherwise print as 1000.0 milliseconds
// and 100.0%.
TEST(DriverStatistics, PrintTime) {
    struct Case {
        uint64_t part;
        uint64_t total;
        const char* line;
    } cases[] = {
        {1000000000, 1000000000, "           ka total time:    1.0 seconds ( 100.0%)\n"},
        // One tick below a second is still printed in milliseconds.
        {999999999, 1000000000, "           ka total time:  999.9 milliseconds (  99.9%)\n"},
        {2500000000ULL, 10000000000ULL, "           ka total time:    2.5 seconds (  25.0%)\n"},
        {1234567, 2469134, "           ka total time:    1.2 milliseconds (  50.0%)\n"},
        {0, 5, "           ka total time:    0.0 milliseconds (   0.0%)\n"},
        // Nothing measured at all: the total line still shows all of it.
        {0, 0, "           ka total time:    0.0 milliseconds ( 100.0%)\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        printTime("ka total time", c.part, c.total);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.part << "/" << c.total;
    }
}

TEST(DriverStatistics, Commatize) {
    struct Case {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {123, "123"},
        {1234, "1,234"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) {
        // Exactly enough for UINT64_MAX: 20 digits, 6 commas and the terminating null make 27
        // characters.
        char buffer[27];
        commatize(c.value, buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

// One run of the linker and what it must produce. The args leave out the program name, which
// check() adds, and env holds NAME=value settings. Both output streams are compared as whole
// strings, so an unexpected extra line fails the case.
struct RunCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
    std::string err;
};

// Uses EXPECT rather than ASSERT so that one failing case still reports its status and both
// streams, and the cases after it still run.
void check(const RunCase& c) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kaBinary());
    ProcessResult r = runProcess(args, c.env);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
}

TEST(DriverProcess, HelpVersionAndFailures) {
    TempDir dir;
    const std::string out = dir / "out.o";
    // The version text is expected on stderr, whereas the help text is expected on stdout.
    const std::string version = std::string("@(#)PROGRAM:ka  PROJECT:ka64-136\n") +
                                "configured to support archs: i386 x86_64 armv7 armv7s\n";
    // May be null, in which case the "-v alone" row expects no LTO line.
    const char* lto = lto::version();
    const std::string help = "ka64: For information on command line options please use 'man ka'.\n";
    // Whether or not the object is read, it gives no warning of its own.
    const std::vector<std::string> link = {"-Z", "-r", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                                           "-no_arch_warnings", "-o", out, kObject};
    // Appends options after a link that is complete by itself, so a row's result differs from a
    // plain successful link only through what it adds.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = link;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Some rows depend on option order or on arguments being consumed. -help ends the run with
    // status 0 although the unknown -foo follows it. The echo lists options without their
    // arguments, so -arch appears but x86_64 does not. The argument of the obsolete -A has to be
    // skipped, or "whatever" would be taken as an input file. -fatal_warnings applies even to a
    // warning raised by an option before it, and -w hides the text of that warning without
    // preventing the failure.
    const RunCase cases[] = {
        {"-help", {"-help"}, {}, 0, help, ""},
        {"--help", {"--help"}, {}, 0, help, ""},
        {"-help after other options", {"-Z", "-arch", "i386", "-help", "-foo"}, {}, 0, help, ""},
        {"-v alone", {"-v"}, {}, 0, "", version + (lto ? std::string("LTO support using: ") + lto + "\n" : "")},
        {"-v with a link", {"-Z", "-v", "-L", dir.path(), "-r", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                            "-no_arch_warnings", "-o", out, kObject},
         {}, 0, "",
         version + "Library search paths:\n\t" + dir.path() + "\nFramework search paths:\n"},
        {"unknown option", {"-foo"}, {}, 1, "", "ka: unknown option: -foo\n"},
        {"unknown option after -arch", {"-arch", "x86_64", "-foo"}, {}, 1, "", "ka: unknown option: -foo\n"},
        {"unknown option after an input", {"-Z", kObject, "-foo"}, {}, 1, "", "ka: unknown option: -foo\n"},
        {"unknown architecture", {"-arch", "foo"}, {}, 1, "", "ka: unknown/unsupported architecture name for: -arch foo\n"},
        {"too few arguments", {"-Z", "-segaddr", "__TEXT"}, {}, 1, "", "ka: -segaddr missing segName Adddress\n"},
        {"missing output path", {"-Z", kObject, "-o"}, {}, 1, "", "ka: -o missing <path>\n"},
        {"missing input", {"-Z", dir / "none.o"}, {}, 1, "", "ka: file not found: " + (dir / "none.o") + "\n"},
        {"option echo",
         with({}),
         {"KA_PRINT_OPTIONS=1"},
         0,
         "",
         "[Logging ka64 options]\t-Z\n[Logging ka64 options]\t-r\n[Logging ka64 options]\t-arch\n"
         "[Logging ka64 options]\t-tarnos_version_min\n[Logging ka64 options]\t-no_arch_warnings\n"
         "[Logging ka64 options]\t-o\n"},
        {"obsolete option", with({"-noall_load"}), {}, 0, "",
         "ka: warning: option -noall_load is obsolete and being ignored\n"},
        {"obsolete option with a skipped argument", with({"-A", "whatever"}), {}, 0, "",
         "ka: warning: option -A is obsolete and being ignored\n"},
        {"fatal warnings", with({"-noall_load", "-fatal_warnings"}), {}, 1, "",
         "ka: warning: option -noall_load is obsolete and being ignored\n"
         "ka: fatal warning(s) induced error (-fatal_warnings)\n"},
        {"fatal warnings silenced", with({"-w", "-noall_load", "-fatal_warnings"}), {}, 1, "",
         "ka: fatal warning(s) induced error (-fatal_warnings)\n"},
        {"fatal warnings without a warning", with({"-fatal_warnings"}), {}, 0, "", ""},
    };
    for (const RunCase& c : cases)
        check(c);
}

TEST(DriverProcess, LibraryLookupFailuresAndTraces) {
    TempDir dir;
    const std::string lib = dir / "lib";
    const std::string fw = dir / "fw";
    // Both directories exist but stay empty, so the lookups fail on the files themselves and give
    // no warning about a missing directory. The last row names a directory that was not created in
    // order to get that warning.
    ASSERT_EQ(std::system(("mkdir -p '" + lib + "' '" + fw + "'").c_str()), 0);
    // The trace is expected on stdout and the error on stderr. For -lfoo the directory is tried
    // with .dylib, then .so, then .a, and the trace must keep that order. A framework gives one
    // attempt, at Foo.framework/Foo. The rows also cover -L with its path as a separate argument
    // and joined to it.
    const RunCase cases[] = {
        {"library not found", {"-Z", "-L", lib, "-lfoo"}, {"ZR_TRACE_DYLIB_SEARCHING=1"}, 1,
         "[Logging for ZPB] not found library: '" + lib + "/libfoo.dylib'\n"
         "[Logging for ZPB] not found library: '" + lib + "/libfoo.so'\n"
         "[Logging for ZPB] not found library: '" + lib + "/libfoo.a'\n",
         "ka: library not found for -lfoo\n"},
        {"framework not found", {"-Z", "-F" + fw, "-framework", "Foo"}, {"ZR_TRACE_DYLIB_SEARCHING=1"}, 1,
         "[Logging for ZPB] not found framework: '" + fw + "/Foo.framework/Foo'\n", "ka: framework not found Foo\n"},
        {"no trace without the setting", {"-Z", "-L" + lib, "-lfoo"}, {}, 1, "", "ka: library not found for -lfoo\n"},
        {"missing search directory", {"-Z", "-L" + (dir / "none"), "-lfoo"}, {}, 1, "",
         "ka: warning: directory not found for option '-L" + (dir / "none") + "'\n"
         "ka: library not found for -lfoo\n"},
    };
    for (const RunCase& c : cases)
        check(c);
}

TEST(DriverProcess, StatisticsReport) {
    TempDir dir;
    // -print_statistics comes after the input file, so it has to take effect wherever it stands on
    // the command line.
    ProcessResult r = runProcess({kaBinary(), "-Z", "-r", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                                  "-no_arch_warnings", "-o", dir / "out.o", kObject, "-print_statistics"});
    EXPECT_EQ(r.status, 0);
    // Shared by the six stage lines. Durations change from run to run, so the pattern fixes the
    // layout and the one decimal place but accepts either unit and any percentage.
    const std::string time = " +[0-9]+\\.[0-9] (milli)?seconds \\( +[0-9]+\\.[0-9]%\\)\n";
    // The total line has to show 100.0%, being measured against itself. Byte totals allow commas
    // because large values are printed in groups of three digits, while the file counts are
    // matched as plain digits.
    std::regex report("           ka total time: +[0-9]+\\.[0-9] (milli)?seconds \\( 100\\.0%\\)\n"
                      "     option parsing time:" + time +
                      "  object file processing:" + time +
                      "         resolve symbols:" + time +
                      "         build atom list:" + time +
                      "                 passess:" + time +
                      "            write output:" + time +
                      "pageins=[0-9]+, pageouts=[0-9]+, faults=[0-9]+\n"
                      "processed +[0-9]+ object files,  totaling +[0-9,]+ bytes\n"
                      "processed +[0-9]+ archive files, totaling +[0-9,]+ bytes\n"
                      "processed +[0-9]+ dylib files\n"
                      "wrote output file            totaling +[0-9,]+ bytes\n");
    // regex_match has to cover the whole of stderr, so a stray warning before, between or after
    // the report lines fails the test.
    EXPECT_TRUE(std::regex_match(r.err, report)) << r.err;
}

// A process that runs links one after another (the fuzz targets do) gets from
// each what a process of its own writes: nothing of an earlier link (the order
// of the segments it saw, the numbering of its anonymous symbols in -r output)
// reaches a later one.
TEST(DriverInProcess, EachLinkStartsAfresh) {
    TempDir dir;
    const std::string first = std::string(KA_TEST_INPUTS_DIR) + "/driver_first.o";
    const std::string second = std::string(KA_TEST_INPUTS_DIR) + "/driver_second.o";
    // Runs one link inside the test process. The linker's state and the global snapshot are reset
    // first, because both outlive a call to linkerMain and would carry over into the next link.
    auto link = [](const std::string& input, const std::string& output) {
        katest::resetLinkerState();
        Snapshot::globalSnapshot = nullptr;
        // Seven arguments followed by a null, matching the 7 passed to linkerMain. The array
        // borrows the buffers of output and input, which stay alive until the call returns.
        const char* argv[] = {"ka", "-r", "-arch", "x86_64", "-o", output.c_str(), input.c_str(), nullptr};
        testing::internal::CaptureStderr();
        const int status = linkerMain(7, argv);
        // This has to be EXPECT: a fatal ASSERT returns without a value, which does not compile in
        // a lambda that returns the status.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << input;
        return status;
    };
    // The reference output comes from a separate process that links just the second object, with
    // the same options as the in-process links.
    ASSERT_EQ(runProcess({kaBinary(), "-r", "-arch", "x86_64", "-o", dir / "alone.o", second}).status, 0);
    // The second object is linked after one earlier link for after.o and after three for again.o,
    // so state that builds up over several links shows as well.
    for (const char* run : {"after.o", "again.o"}) {
        ASSERT_EQ(link(first, dir / "first.o"), 0);
        ASSERT_EQ(link(second, dir / run), 0);
        // Compares inside EXPECT_TRUE so that a mismatch prints the short message below instead of
        // two binary files.
        EXPECT_TRUE(katest::readWholeFile(dir / run) == katest::readWholeFile(dir / "alone.o"))
            << run << " differs from the output of a process of its own";
    }
    // As a process of its own lays it out: the segments in the order the
    // object names them, and the first anonymous literal named LC0.
    const std::string sections = katest::objdumpMachO({"--section-headers"}, dir / "after.o");
    EXPECT_LT(sections.find("__a"), sections.find("__b")) << sections;
    // The leading space and the newline make this match the whole symbol name, so a name such as
    // LC01 does not count. A counter carried over from the first object would give the literal a
    // different number.
    EXPECT_NE(katest::runCommand({KA_LLVM_NM, "-a", dir / "after.o"}).output.find(" LC0\n"), std::string::npos);
}

} // namespace
