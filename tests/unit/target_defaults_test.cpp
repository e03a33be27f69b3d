// Environment settings, the defaults derived from the output kind, the
// architecture and the minimum OS, and the checks of option combinations.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "OptionsTestSupport.h"

using katest::parseOptions;
using katest::Parsed;
using katest::TempDir;

namespace {

// Runs the option parser on argument lists and environment settings and checks the resulting
// values, warnings and failure texts. Most tests are tables of cases: runCases() parses a case,
// compares stderr with the expected warnings in full and then hands the options to the check
// function of that case. Rejected combinations are compared by their failure text instead. Lists,
// tables and libraries named on a command line are written to a temporary directory before
// parsing. The crash report text is a global that is read right after the parse that filled it.
const std::string kObject = std::string(KA_TEST_INPUTS_DIR) + "/core_views_x86_64.o";
// Expected where x86_64 output has neither a minimum version option nor a deployment target. Most
// cases name a minimum so that this line stays out of their output.
const char* const kAssumed = "ka: warning: -tarnos_version_min not specified, assuming 10.6\n";

struct DefaultsCase {
    const char* what;
    std::vector<std::string> args;
    // Entries have the form NAME=value. A variable with an empty value, such as KA_DEAD_STRIP=,
    // still counts as set.
    std::vector<std::string> env;
    // The complete stderr text, not a part of it: empty means that the parse must print nothing.
    std::string warnings;
    std::function<void(const Options&)> check;
};

// Shared by the tables of defaults, environment settings and derived settings. An ASSERT in here
// returns from this function only, so the remaining cases of that table are skipped while the
// caller goes on.
void runCases(const std::vector<DefaultsCase>& cases) {
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed p = parseOptions(args, c.env);
        // Stops before the options are dereferenced below; the failure text tells why the parse
        // was refused.
        ASSERT_TRUE(p.options) << p.failure;
        EXPECT_EQ(p.err, c.warnings);
        c.check(*p.options);
    }
}

TEST(TargetDefaults, EdgeCases) {
    const std::vector<DefaultsCase> cases = {
        {"x86_64 dylib without a minimum", {"-arch", "x86_64", "-dylib"}, {}, kAssumed,
         [](const Options& o) {
             // Versions are packed with the major number above two one-byte fields: 10.6 is 0x000A
             // in the upper half, then 06 and 00.
             EXPECT_EQ(o.tarnVersionMin(), 0x000A0600u);
             EXPECT_TRUE(o.makeCompressedVornInfo());
             EXPECT_TRUE(o.addFunctionStarts());
             EXPECT_TRUE(o.addDataInCodeInfo());
             EXPECT_FALSE(o.positionIndependentExecutable());
             // The two commands that start a program both belong to executables. A dylib has
             // neither, while the executables below have one or the other.
             EXPECT_FALSE(o.needsEntryPointLoadCommand());
             EXPECT_FALSE(o.needsThreadLoadCommand());
             EXPECT_FALSE(o.addSourceVersionLoadCommand());
             EXPECT_TRUE(o.addVersionLoadCommand());
             // A dylib can slide without being marked position independent; that mark belongs to
             // main executables.
             EXPECT_TRUE(o.outputSlidable());
             EXPECT_TRUE(o.makeCompactUnwind());
             EXPECT_FALSE(o.makeEncryptable());
             EXPECT_TRUE(o.noEHLabels());
             EXPECT_FALSE(o.linkingMainExecutable());
             // The size follows the architecture even for a dylib: 4 GB on x86_64, against one 4
             // KB page for i386.
             EXPECT_EQ(o.pageZeroSize(), 0x100000000u);
         }},
        {"x86_64 executable for 10.8", {"-arch", "x86_64", "-tarnos_version_min", "10.8"}, {}, "",
         [](const Options& o) {
             EXPECT_TRUE(o.positionIndependentExecutable());
             EXPECT_TRUE(o.outputSlidable());
             // For 10.8 the program starts through the entry point command, so its entry is _main.
             // The next case, for 10.6, uses the thread command and the name start.
             EXPECT_TRUE(o.needsEntryPointLoadCommand());
             EXPECT_FALSE(o.needsThreadLoadCommand());
             EXPECT_STREQ(o.entryName(), "_main");
             EXPECT_TRUE(o.addSourceVersionLoadCommand());
             EXPECT_TRUE(o.addDependentDRInfo());
             EXPECT_TRUE(o.supportsThreadLocalVariables());
             EXPECT_TRUE(o.linkingMainExecutable());
             // The elements are const char*, so this compares addresses: the list must hold the
             // very pointer that entryName() returns, not just equal text.
             EXPECT_EQ(o.initialUndefines(), std::vector<const char*>{o.entryName()});
         }},
        {"x86_64 executable for 10.6", {"-arch", "x86_64", "-tarnos_version_min", "10.6"}, {}, "",
         [](const Options& o) {
             EXPECT_FALSE(o.positionIndependentExecutable());
             EXPECT_TRUE(o.needsThreadLoadCommand());
             EXPECT_STREQ(o.entryName(), "start");
             EXPECT_FALSE(o.supportsThreadLocalVariables());
         }},
        {"i386 simulator executable", {"-arch", "i386", "-pell_version_min", "5.0"}, {}, "",
         [](const Options& o) {
             // The simulator executable keeps the older start command.
             EXPECT_TRUE(o.needsThreadLoadCommand());
             EXPECT_FALSE(o.needsEntryPointLoadCommand());
             EXPECT_TRUE(o.nonExecutableHeap());
             EXPECT_TRUE(o.addVersionLoadCommand());
             // The highest 32-bit address, inclusive.
             EXPECT_EQ(o.maxAddress(), 0xFFFFFFFFu);
             EXPECT_EQ(o.pageZeroSize(), 0x1000u);
         }},
        {"i386 simulator with its SDK",
         {"-arch", "i386", "-pell_version_min", "5.0", "-sdk_version", "5.0", "-syslibroot",
          "/Dev/Platforms/QuillSimulator.platform/SDKs/Sim5.0.sdk"},
         {}, "", [](const Options& o) { EXPECT_FALSE(o.addVersionLoadCommand()); }},
        {"ARM kext for mobile 4.3 is an object file", {"-arch", "armv7", "-kext", "-pell_version_min", "4.3"}, {},
         "", [](const Options& o) { EXPECT_EQ(o.outputKind(), Options::kObjectFile); }},
        {"ARM kext for mobile 5.1", {"-arch", "armv7", "-kext", "-pell_version_min", "5.1"}, {}, "",
         [](const Options& o) {
             // At 5.1 the output is a real kernel extension, whereas 4.3 in the case before falls
             // back to an object file.
             EXPECT_EQ(o.outputKind(), Options::kKernelExtension);
             // Text relocations and stubs are alternatives here: 5.1 has the first without the
             // second, and 6.0 in the next case the reverse.
             EXPECT_TRUE(o.allowTextRelocs());
             EXPECT_FALSE(o.kextsUseStubs());
             EXPECT_EQ(o.undefinedTreatment(), Options::kUndefinedDynamicLookup);
             EXPECT_FALSE(o.makeCompressedVornInfo());
         }},
        {"ARM kext for mobile 6.0", {"-arch", "armv7", "-kext", "-pell_version_min", "6.0"}, {}, "",
         [](const Options& o) {
             EXPECT_FALSE(o.allowTextRelocs());
             EXPECT_TRUE(o.kextsUseStubs());
         }},
        {"i386 kext is an object file", {"-arch", "i386", "-kext", "-tarnos_version_min", "10.6"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.outputKind(), Options::kObjectFile); }},
        {"x86_64 kext", {"-arch", "x86_64", "-kext", "-tarnos_version_min", "10.6"}, {}, "",
         [](const Options& o) {
             EXPECT_TRUE(o.allowTextRelocs());
             // Symbols left undefined are looked up when the extension is loaded, so they do not
             // fail the link.
             EXPECT_EQ(o.undefinedTreatment(), Options::kUndefinedDynamicLookup);
             EXPECT_FALSE(o.makeCompactUnwind());
         }},
        {"ARM base address out of range", {"-arch", "armv7", "-pell_version_min", "5.0", "-seg1addr", "0x30000000"},
         {}, "ka: warning: ignoring -seg1addr 0x30000000.  Address out of range.\n",
         [](const Options& o) {
             // The requested 0x30000000 is one above the highest allowed address, 0x2FFFFFFF, so
             // the base goes back to 0 with a warning and the link continues.
             EXPECT_EQ(o.baseAddress(), 0u);
             EXPECT_EQ(o.maxAddress(), 0x2FFFFFFFu);
             EXPECT_TRUE(o.makeEncryptable());
             EXPECT_FALSE(o.makeCompactUnwind());
         }},
        {"ARM static base address kept",
         {"-arch", "armv7", "-pell_version_min", "5.0", "-static", "-seg1addr", "0x30000000"}, {}, "",
         [](const Options& o) {
             // The range check does not apply to static output, so the same address is kept and
             // nothing is printed.
             EXPECT_EQ(o.baseAddress(), 0x30000000u);
             EXPECT_FALSE(o.makeEncryptable());
         }},
        {"ARM PIE from mobile 4.3", {"-arch", "armv7", "-pell_version_min", "4.3"}, {}, "",
         [](const Options& o) { EXPECT_TRUE(o.positionIndependentExecutable()); }},
        {"-no_pie", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-no_pie"}, {}, "",
         [](const Options& o) { EXPECT_FALSE(o.positionIndependentExecutable()); }},
        {"-new_main replaces -e", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-new_main", "-e", "_foo"}, {},
         "",
         [](const Options& o) {
             // The option overrides both the -e name and the 10.6 default, which would otherwise
             // be the thread command.
             EXPECT_STREQ(o.entryName(), "_main");
             EXPECT_TRUE(o.needsEntryPointLoadCommand());
         }},
        {"-no_new_main", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-no_new_main"}, {}, "",
         [](const Options& o) {
             // The opposite switch: a 10.8 target would use the entry point command by default.
             EXPECT_TRUE(o.needsThreadLoadCommand());
             EXPECT_FALSE(o.needsEntryPointLoadCommand());
         }},
        {"SDK version from the SDK path",
         {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-syslibroot", "/Developer/SDKs/SDK10.7.sdk"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.sdkVersion(), 0x000A0700u); }},
        {"SDK path without digits", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-syslibroot", "/sdk/"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.sdkVersion(), 0u); }},
        {"SDK version from the deployment target", {"-arch", "x86_64"},
         {"ZR_ProjectName=p", "TARNOS_DEPLOYMENT_TARGET=10.7"}, "",
         [](const Options& o) {
             // With the build system's project variable also set, one deployment target supplies
             // the minimum and the SDK version. In the next case -sdk_version 10.9 takes
             // precedence over both the SDK path and the target.
             EXPECT_EQ(o.tarnVersionMin(), 0x000A0700u);
             EXPECT_EQ(o.sdkVersion(), 0x000A0700u);
         }},
        {"-sdk_version wins", {"-arch", "x86_64", "-sdk_version", "10.9", "-syslibroot", "/SDK10.7.sdk"},
         {"ZR_ProjectName=p", "TARNOS_DEPLOYMENT_TARGET=10.7"}, "",
         [](const Options& o) { EXPECT_EQ(o.sdkVersion(), 0x000A0900u); }},
        {"i386 -r without a minimum", {"-arch", "i386", "-r"}, {}, "",
         [](const Options& o) {
             // For i386 the minimum falls back to 10.4 and, unlike the x86_64 dylib above,
             // relocatable output gets no warning about it.
             EXPECT_EQ(o.tarnVersionMin(), 0x000A0400u);
             EXPECT_FALSE(o.noEHLabels());
             EXPECT_FALSE(o.makeCompressedVornInfo());
             EXPECT_FALSE(o.addVersionLoadCommand());
             EXPECT_FALSE(o.outputSlidable());
         }},
        {"no architecture assumes nothing", {}, {}, "",
         [](const Options& o) {
             // Without an architecture no platform is chosen, so the minimum stays 0 and the
             // features that depend on a version stay off.
             EXPECT_EQ(o.tarnVersionMin(), 0u);
             EXPECT_FALSE(o.makeCompactUnwind());
             EXPECT_FALSE(o.makeCompressedVornInfo());
             EXPECT_FALSE(o.implicitlyLinkPublicDylibs());
             EXPECT_EQ(o.pageZeroSize(), 0x1000u);
         }},
        {"deployment target read with the option parser", {"-arch", "x86_64"}, {"TARNOS_DEPLOYMENT_TARGET=10.10"}, "",
         [](const Options& o) { EXPECT_EQ(o.tarnVersionMin(), 0x000A0A00u); }},
        {"mobile deployment target", {"-arch", "armv7"}, {"PELL_DEPLOYMENT_TARGET=4.3"}, "",
         [](const Options& o) {
             EXPECT_EQ(o.pellVersionMin(), 0x00040300u);
             // Just one platform minimum is set; the other stays 0, which marks it as not
             // targeted.
             EXPECT_EQ(o.tarnVersionMin(), 0u);
         }},
        {"desktop deployment target first", {"-arch", "x86_64"},
         {"PELL_DEPLOYMENT_TARGET=4.3", "TARNOS_DEPLOYMENT_TARGET=10.5"}, "",
         [](const Options& o) {
             // When both deployment targets are present the desktop one is taken and the mobile
             // one ignored.
             EXPECT_EQ(o.tarnVersionMin(), 0x000A0500u);
             EXPECT_EQ(o.pellVersionMin(), 0u);
             // Compressed info is off at 10.5 and on at 10.6, as the first case shows.
             EXPECT_FALSE(o.makeCompressedVornInfo());
         }},
        {"shared region of a system dylib",
         {"-arch", "x86_64", "-tarnos_version_min", "10.5", "-dylib", "-install_name", "/usr/lib/libx.dylib"}, {}, "",
         [](const Options& o) {
             // The /usr/lib install name is what qualifies the dylib; the next case has a newer
             // target but a path under /opt and does not qualify.
             EXPECT_TRUE(o.sharedRegionEligible());
             EXPECT_TRUE(o.useSimplifiedDylibReExports());
             // Depends on the target version: refused at 10.5, available at 10.7 below.
             EXPECT_FALSE(o.canUseUpwardDylibs());
         }},
        {"no shared region elsewhere",
         {"-arch", "x86_64", "-tarnos_version_min", "10.7", "-dylib", "-install_name", "/opt/libx.dylib"}, {}, "",
         [](const Options& o) {
             EXPECT_FALSE(o.sharedRegionEligible());
             EXPECT_TRUE(o.canUseUpwardDylibs());
             EXPECT_TRUE(o.canReExportSymbols());
         }},
        {"i386 prebound split-segment dylib at 10.4",
         {"-arch", "i386", "-tarnos_version_min", "10.4", "-dylib", "-prebind", "-seg1addr", "0x1000",
          "-segs_read_write_addr", "0x5000"},
         {}, "",
         [](const Options& o) {
             EXPECT_TRUE(o.prebind());
             EXPECT_TRUE(o.splitSegs());
             // The result comes from -seg1addr and not from the 0x5000 given: 0x1000 + 0x10000000
             // = 0x10001000.
             EXPECT_EQ(o.segsReadWriteAddress(), 0x10001000u);
         }},
        {"x86_64 never prebinds",
         {"-arch", "x86_64", "-tarnos_version_min", "10.4", "-prebind", "-segs_read_write_addr", "0x5000"}, {}, "",
         [](const Options& o) {
             // Prebinding and split segments are both dropped on x86_64, and the read-write
             // address is cleared with them although it was given.
             EXPECT_FALSE(o.prebind());
             EXPECT_FALSE(o.splitSegs());
             EXPECT_EQ(o.segsReadWriteAddress(), 0u);
         }},
        {"prebinding forced off", {"-arch", "i386", "-tarnos_version_min", "10.3", "-prebind"},
         {"KA_FORCE_NO_PREBIND=1"}, "", [](const Options& o) { EXPECT_FALSE(o.prebind()); }},
        {"i386 executable at 10.4 does not prebind", {"-arch", "i386", "-tarnos_version_min", "10.3", "-prebind"}, {}, "",
         [](const Options& o) {
             // Version 10.3 is raised to 10.4, the lowest minimum used for i386. At that level a
             // dylib still prebinds, as above, but an executable does not.
             EXPECT_EQ(o.tarnVersionMin(), 0x000A0400u);
             EXPECT_FALSE(o.prebind());
         }},
        {"forced feature switches of a static executable",
         {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-static", "-function_starts", "-version_load_command"},
         {}, "",
         [](const Options& o) {
             // Static output leaves these features off unless asked for: function starts and the
             // version command were forced, while data-in-code info was not and stays off.
             EXPECT_TRUE(o.addFunctionStarts());
             EXPECT_FALSE(o.addDataInCodeInfo());
             EXPECT_TRUE(o.addVersionLoadCommand());
             // Static executables keep the thread command even for 10.8, where a dynamic one would
             // use the entry point command.
             EXPECT_TRUE(o.needsThreadLoadCommand());
             EXPECT_TRUE(o.addSourceVersionLoadCommand());
             EXPECT_FALSE(o.addDependentDRInfo());
             EXPECT_FALSE(o.objcCategoryMerging());
         }},
        {"relocatable output with -x", {"-arch", "x86_64", "-r", "-x"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.debugInfoStripping(), Options::kDebugInfoNone); }},
    };
    runCases(cases);
}

TEST(TargetDefaults, SdkVersionFromKernelRelease) {
    // The first number of the kernel release less 4 is the minor version after 10: 12 gives 10.8,
    // 11 gives 10.7 and 10 gives 10.6. What follows the first dot has no effect and may be absent.
    EXPECT_EQ(Options::sdkVersionForKernelRelease("12.0.0"), 0x000A0800u);
    EXPECT_EQ(Options::sdkVersionForKernelRelease("11.4.2"), 0x000A0700u);
    EXPECT_EQ(Options::sdkVersionForKernelRelease("10"), 0x000A0600u);
}

TEST(TargetDefaults, MalformedVersionRuns) {
    // A run of an SDK path too long for a version fails with the parser's text.
    std::string run;
    // Sixty times "1." and a final 1 make 121 characters. The run ends in a digit so that the dot
    // of the .sdk suffix is not part of it.
    for (int i = 0; i < 60; ++i)
        run += "1.";
    run += "1";
    // The message must repeat the run in full, so its text cannot be held in a short fixed buffer
    // or cut.
    EXPECT_EQ(parseOptions({"-Z", "-arch", "x86_64", "-syslibroot", "/SDK" + run + ".sdk"}).failure,
              "malformed 32-bit x.y.z version number: " + run);
    // Three components are the most that x.y.z can hold, so the fourth is an error and is not
    // dropped silently.
    EXPECT_EQ(parseOptions({"-Z", "-arch", "x86_64", "-syslibroot", "/SDK10.7.1.2.sdk"}).failure,
              "malformed 32-bit x.y.z version number: 10.7.1.2");
    // The environment value goes through the same parser as the option, so the message names the
    // option although it was not on the command line.
    EXPECT_EQ(parseOptions({"-Z", "-arch", "armv7"}, {"PELL_DEPLOYMENT_TARGET=four"}).failure,
              "-pell_version_min argument is not a number");
    EXPECT_EQ(parseOptions({"-Z"}, {"ZR_ProjectSourceVersion=1.x"}).failure,
              "malformed 64-bit a.b.c.d.e version number: 1.x");
}

TEST(TargetDefaults, SegmentAddressTable) {
    TempDir dir;
    std::string table = dir / "table";
    // A line has one address, or two for split segments, and then the install path. The stream is
    // a temporary that is closed at the end of the statement, so the parser finds the whole file
    // on disk.
    std::ofstream(table) << "0x20000000 /usr/lib/libother.dylib\n"
                            "0x30000000 /usr/lib/libz.1.2.3.dylib\n"
                            "0x40000000 0x50000000 /usr/lib/libme.dylib\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        // The first address of the matching line, or 0 when the table has no match or is switched
        // off. The install name libz.1.dylib matches the libz.1.2.3.dylib line, so the longer
        // version number in the table is no obstacle.
        uint64_t base;
    } cases[] = {
        {{"-install_name", "/usr/lib/libz.1.dylib"}, {}, 0x30000000},
        {{"-install_name", "/usr/lib/libme.dylib"}, {}, 0x40000000},
        {{"-install_name", "/usr/lib/libme.dylib"}, {"KA_FORCE_NO_SEG_ADDR_TABLE=1"}, 0},
        {{"-install_name", "/usr/lib/libnone.dylib"}, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-Z", "-arch", "i386", "-tarnos_version_min", "10.6", "-dylib",
                                         "-seg_addr_table", table};
        // The case arguments follow the common ones. Their second element is the install name,
        // which is printed if the comparison fails.
        args.insert(args.end(), c.args.begin(), c.args.end());
        Parsed p = parseOptions(args, c.env);
        ASSERT_TRUE(p.options) << p.failure;
        EXPECT_EQ(p.options->baseAddress(), c.base) << c.args[1];
    }
    // The table also comes from the environment.
    Parsed env = parseOptions({"-Z", "-arch", "i386", "-tarnos_version_min", "10.6", "-dylib", "-install_name",
                               "/usr/lib/libother.dylib"},
                              {"KA_SEG_ADDR_TABLE=" + table});
    ASSERT_TRUE(env.options) << env.failure;
    // No -seg_addr_table was given here, so the base can only come from the file named by the
    // variable.
    EXPECT_EQ(env.options->baseAddress(), 0x20000000u);
}

TEST(EnvironmentSettings, BeforeAndAfterTheCommandLine) {
    // Order decides who wins. KA_PREBIND takes effect in spite of -noprebind, while a source
    // version given as an option is kept over the one from the build system. Dead stripping from
    // the environment is dropped for -r output without an error, although the same pair on the
    // command line is refused.
    const std::vector<DefaultsCase> cases = {
        {"trace file read only with a trace", {}, {"KA_TRACE_FILE=/tmp/trace"}, "",
         [](const Options& o) { EXPECT_EQ(o.traceOutputFile(), nullptr); }},
        {"trace file with the dylib trace", {}, {"KA_TRACE_FILE=/tmp/trace", "ZR_TRACE_DYLIBS="}, "",
         [](const Options& o) {
             // KA_TRACE_FILE has an effect only together with a trace setting; the case before
             // sets it alone and gets null.
             EXPECT_STREQ(o.traceOutputFile(), "/tmp/trace");
             EXPECT_TRUE(o.traceDylibs());
         }},
        {"archive trace", {}, {"KA_TRACE_ARCHIVES=1"}, "", [](const Options& o) { EXPECT_TRUE(o.traceArchives()); }},
        {"prebinding from the environment after -noprebind", {"-noprebind"}, {"KA_PREBIND=1"},
         "ka: warning: option -noprebind is obsolete and being ignored\n",
         [](const Options& o) { EXPECT_TRUE(o.prebind()); }},
        {"dead stripping from the environment", {"-dylib"}, {"KA_DEAD_STRIP="},
         "", [](const Options& o) { EXPECT_TRUE(o.deadStrip()); }},
        {"no dead stripping of -r output", {"-r"}, {"KA_DEAD_STRIP=1"}, "",
         [](const Options& o) { EXPECT_FALSE(o.deadStrip()); }},
        {"executable path of a main executable", {"-o", "/tmp/app"}, {}, "",
         [](const Options& o) { EXPECT_STREQ(o.executablePath(), "/tmp/app"); }},
        {"no executable path of a dylib", {"-dylib", "-o", "/tmp/lib"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.executablePath(), nullptr); }},
        {"loader path, pipeline and other switches", {},
         {"KA_VORN_PATH=/opt/vorn", "KA_PIPELINE_FIFO=/tmp/fifo", "KA_NO_ENCRYPT=", "KA_SPLITSEGS_NEW_LIBRARIES=1",
          "KA_ALLOW_CPU_SUBTYPE_MISMATCHES=1", "KA_PRINT_ORDER_FILE_STATISTICS=1", "KA_WARN_COMMONS=1"},
         "",
         [](const Options& o) {
             // A group of independent variables. Two of the checks concern encryption, which
             // KA_NO_ENCRYPT turns off with an empty value, and the subtype mismatches, which are
             // allowed with a value of 1.
             EXPECT_STREQ(o.vornInstallPath(), "/opt/vorn");
             EXPECT_STREQ(o.pipelineFifo(), "/tmp/fifo");
             EXPECT_FALSE(o.makeEncryptable());
             EXPECT_TRUE(o.allowSubTypeMismatches());
             EXPECT_TRUE(o.printOrderFileStatistics());
             EXPECT_TRUE(o.warnCommons());
         }},
        {"source version from the build system", {}, {"ZR_ProjectSourceVersion=12.3.4"}, "",
         [](const Options& o) { EXPECT_EQ(o.sourceVersion(), (12ULL << 40) | (3ULL << 30) | (4ULL << 20)); }},
        {"source version option first", {"-source_version", "1.2"}, {"ZR_ProjectSourceVersion=12.3.4"}, "",
         [](const Options& o) { EXPECT_EQ(o.sourceVersion(), (1ULL << 40) | (2ULL << 30)); }},
    };
    // The source versions in the last two cases are packed with the first number from bit 40 up
    // and 10 bits for a following one: 12.3.4 becomes 12 shifted by 40, 3 by 30 and 4 by 20.
    runCases(cases);
}

TEST(EnvironmentSettings, CrashReportAnnotation) {
    Parsed p = parseOptions({"-Z", "-r", "-o", "/tmp/x"}, {"SRCROOT=/src/root"});
    ASSERT_TRUE(p.options) << p.failure;
    // The SRCROOT setting has a line of its own, then come the program name and the arguments, a
    // space after each, so the text ends in a space.
    EXPECT_STREQ(crashReportAnnotation, "SRCROOT=/src/root\nka -Z -r -o /tmp/x ");
    // A long command line is cut at the buffer's end.
    std::vector<std::string> many(200, "-r");
    many.insert(many.begin(), "-Z");
    Parsed q = parseOptions(many);
    ASSERT_TRUE(q.options) << q.failure;
    // The prefix "ka " takes 3 characters and so does an argument with its space: 3 + 3 * 201 =
    // 606. There is no SRCROOT line, since this parse has no such setting, and nothing is left
    // from the earlier parse.
    EXPECT_EQ(std::strlen(crashReportAnnotation), 3u + 3 * 201);
    std::vector<std::string> more(800, "-r");
    Parsed r = parseOptions(more);
    ASSERT_TRUE(r.options) << r.failure;
    // All 800 arguments would need 3 + 3 * 800 = 2403 characters. The text stops one short of the
    // buffer size, which leaves room for the terminator.
    EXPECT_EQ(std::strlen(crashReportAnnotation), kCrashReportAnnotationSize - 1);
}

// The numbers sit just on the wrong side of a limit. On ARM 752MB is 0x2F000000, so a stack of
// 0x30000000 (768MB) is too large; 0x1001 misses a 4K boundary by one; a stack of 0x2000 below
// address 0x1000 would run past zero.
TEST(ConsistencyChecks, FailureTexts) {
    TempDir dir;
    std::string reexports = dir / "reexports";
    // The list options read a file, so it must exist for the parse to get as far as the
    // consistency checks.
    std::ofstream(reexports) << "_r\n";
    struct Case {
        std::vector<std::string> args;
        // The exact message. Because the first failing check ends the parse, moving a check can
        // change the message of a command line that breaks several rules, as the case with both -d
        // and -init shows.
        std::string failure;
    } cases[] = {
        {{"-undefined", "warning"}, "can't use -undefined warning or suppress with -twolevel_namespace"},
        {{"-undefined", "suppress"}, "can't use -undefined warning or suppress with -twolevel_namespace"},
        {{"-arch", "i386", "-stack_addr", "0x100000000", "-stack_size", "0x1000"},
         "-stack_addr must be < 4G for 32-bit processes"},
        {{"-stack_addr", "0x1001", "-stack_size", "0x1000"}, "-stack_addr must be multiples of 4K"},
        {{"-stack_addr", "0x10000"}, "-stack_addr must be used with -stack_size"},
        {{"-arch", "armv7", "-stack_size", "0x30000000"}, "-stack_size must be < 752MB"},
        {{"-arch", "armv7", "-stack_size", "0x1000", "-stack_addr", "0x30001000"},
         "-stack_addr must be < 0x30000000 for arm"},
        {{"-arch", "i386", "-stack_size", "0x100000000"}, "-stack_size must be < 4G for 32-bit processes"},
        {{"-dylib", "-stack_size", "0x1000"}, "-stack_size option can only be used when linking a main executable"},
        {{"-stack_size", "0x2000", "-stack_addr", "0x1000"},
         "-stack_size (0x00002000) must be smaller than -stack_addr (0x00001000)"},
        {{"-dylib", "-allow_stack_execute"},
         "-allow_stack_execute option can only be used when linking a main executable"},
        {{"-allow_heap_execute"}, "-allow_heap_execute option can only be used when linking for i386"},
        {{"-arch", "i386", "-bundle", "-allow_heap_execute"},
         "-allow_heap_execute option can only be used when linking a main executable"},
        {{"-dylib", "-client_name", "c"}, "-client_name can only be used with -bundle"},
        {{"-init", "_i"}, "-init can only be used with -dynamiclib"},
        {{"-bundle_loader", kObject}, "-bundle_loader can only be used with -bundle"},
        {{"-r", "-dtrace", "x.d"}, "-dtrace can only be used when creating final linked images"},
        {{"-d"}, "-d can only be used with -r"},
        // The first failing check ends the configuration.
        {{"-d", "-init", "_i"}, "-init can only be used with -dynamiclib"},
        {{"-r", "-root_safe"}, "-root_safe cannot be used with -r"},
        {{"-r", "-setuid_safe"}, "-setuid_safe cannot be used with -r"},
        {{"-pagezero_size", "0x2000", "-segaddr", "__DATA", "0x1000"},
         "-segaddr __DATA 0x1000 conflicts with -pagezero_size"},
        {{"-segaddr", "__A", "0x5000", "-segaddr", "__B", "0x6000", "-segaddr", "__C", "0x5000"},
         "duplicate -segaddr addresses for __A and __C"},
        {{"-dylib", "-pagezero_size", "0x1000"}, "-pagezero_size option can only be used when linking a main executable"},
        {{"-r", "-dead_strip"}, "-r and -dead_strip cannot be used together"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.4", "-rpath", "@x"},
         "-rpath can only be used when targeting Tarn OS 10.5 or later"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-rpath", "@x"},
         "-rpath can only be used when creating a dynamic final linked image"},
        {{"-r", "-pie"}, "-pie can only be used when linking a main executable"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.4", "-pie"},
         "-pie can only be used when targeting Tarn OS 10.5 or later"},
        {{"-arch", "armv7", "-pell_version_min", "4.1", "-pie"}, "-pie can only be used when targeting Pell 4.2 or later"},
        {{"-reexported_symbols_list", reexports},
         "-reexported_symbols_list can only used used when created dynamic libraries"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.6", "-dylib", "-reexported_symbols_list", reexports},
         "targeted OS version does not support -reexported_symbols_list"},
        {{"-dylib", "-vorn_env", "A=B"}, "-vorn_env can only used used when created main executables"},
    };
    // Two address cases to keep in mind: __DATA at 0x1000 lies inside a page zero of 0x2000 bytes,
    // and __A and __C share 0x5000 with __B given between them, so the duplicate search must
    // compare more than neighbours.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        // A parse that succeeds has an empty failure text and fails here too. The arguments are
        // printed because the cases have no names.
        EXPECT_EQ(parseOptions(args).failure, c.failure) << testing::PrintToString(c.args);
    }
}

// Alias pairs that lead back to a name they start from fail naming the first
// pair, in the order given, that lies on such a cycle; names with several
// aliases, and aliases reached in several ways, are no cycle. A chain of
// 200,000 aliases is checked without recursion, open or closed.
TEST(ConsistencyChecks, AliasCycles) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string failure; // empty: accepted
    };
    // In the first case _a -> _b is given first but ends at _b, so the pair named is _a -> _c,
    // which returns through _c -> _a. In the third, _z -> _a merely leads into the cycle of _a, _b
    // and _c, and _c -> _a is its first pair in the order given.
    const std::vector<Case> cases = {
        {"two aliases of one name, one of them leading back",
         {"-alias", "_a", "_b", "-alias", "_a", "_c", "-alias", "_c", "_a"}, "alias _a -> _c leads back to itself"},
        {"a pair on no cycle written between two on one",
         {"-alias", "_q", "_a", "-alias", "_x", "_y", "-alias", "_a", "_q"}, "alias _q -> _a leads back to itself"},
        {"a cycle of three reached from a chain",
         {"-alias", "_z", "_a", "-alias", "_c", "_a", "-alias", "_a", "_b", "-alias", "_b", "_c"},
         "alias _c -> _a leads back to itself"},
        {"two aliases of one name, one aliased again",
         {"-alias", "_a", "_b", "-alias", "_a", "_c", "-alias", "_b", "_c"}, ""},
        {"two names with one alias", {"-alias", "_a", "_c", "-alias", "_b", "_c"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        EXPECT_EQ(parseOptions(args).failure, c.failure) << c.what;
    }

    TempDir dir;
    const int length = 200000;
    std::string chain;
    // Line i aliases _n(i) to _n(i+1), so the file runs from _n0 to _n200000 in one unbranched
    // chain.
    for (int i = 0; i < length; ++i)
        chain += "_n" + std::to_string(i) + " _n" + std::to_string(i + 1) + "\n";
    std::ofstream(dir / "open.txt") << chain;
    // One more line leads from _n200000 back to _n0. It is the last of the file, yet it puts every
    // earlier pair on the cycle, so the pair to be named is the first, _n0 -> _n1.
    std::ofstream(dir / "closed.txt") << chain << "_n" << length << " _n0\n";
    // The open chain is the control: the same length without the closing line has to be accepted.
    EXPECT_EQ(parseOptions({"-Z", "-alias_list", dir / "open.txt"}).failure, "");
    EXPECT_EQ(parseOptions({"-Z", "-alias_list", dir / "closed.txt"}).failure, "alias _n0 -> _n1 leads back to itself");
}

TEST(ConsistencyChecks, WarningsAndDerivedSettings) {
    TempDir dir;
    const std::string lib = dir / "libfoo.dylib";
    const std::string fw = dir / "Bar";
    // The two inputs have to exist as files when the command line is parsed; a single byte is
    // enough, as the options do not need them to be real libraries.
    std::ofstream(lib) << "x";
    std::ofstream(fw) << "x";
    // On i386 the stack top defaults to 0xC0000000. A size of 0x20000000 reaches down to
    // 0xA0000000, below the 0xB0000000 border, and draws the warning; 0x10000000 ends exactly at
    // the border and does not.
    const std::vector<DefaultsCase> cases = {
        {"sub-libraries and sub-umbrellas",
         {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-dylib", lib, fw, "-sub_library", "libfoo_debug",
          "-sub_umbrella", "Bar", "-sub_library", "libnone", "-sub_umbrella", "Baz"},
         {},
         "ka: warning: -sub_umbrella Baz does not match a supplied dylib\n"
         "ka: warning: -sub_library libnone does not match a supplied dylib\n",
         [](const Options& o) {
             // The unmatched names are reported with umbrellas before libraries, although libnone
             // comes first on the command line.
             ASSERT_EQ(o.inputFiles().size(), 2u);
             // Matched by -sub_library libfoo_debug: the _debug suffix is ignored when the name is
             // compared with libfoo.dylib. The second file is matched through -sub_umbrella by its
             // plain name.
             EXPECT_TRUE(o.inputFiles()[0].reExport);
             EXPECT_TRUE(o.inputFiles()[1].reExport);
         }},
        {"i386 stack below the shared region", {"-arch", "i386", "-tarnos_version_min", "10.6", "-stack_size",
                                                "0x20000000"},
         {}, "ka: warning: custom stack placement overlaps and will disable shared region\n",
         [](const Options& o) { EXPECT_EQ(o.stackAddr(), 0xC0000000u); }},
        {"i386 stack just clear of it", {"-arch", "i386", "-tarnos_version_min", "10.6", "-stack_size", "0x10000000"},
         {}, "", [](const Options& o) { EXPECT_EQ(o.stackAddr(), 0xC0000000u); }},
        {"i386 stack at its border",
         {"-arch", "i386", "-tarnos_version_min", "10.6", "-stack_size", "0x20000000", "-stack_addr", "0xB0000000"},
         {}, "", [](const Options& o) { EXPECT_EQ(o.stackAddr(), 0xB0000000u); }},
        {"x86_64 stack", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-stack_size", "0x100000"}, {}, "",
         [](const Options& o) {
             // A custom stack becomes a segment whose address is its low end: 0x7FFF5BF00000 plus
             // the size 0x100000 gives the top, 0x7FFF5C000000.
             EXPECT_EQ(o.customSegmentAddress("__UNIXSTACK"), 0x7FFF5BF00000u);
         }},
        {"ARM stack", {"-arch", "armv7", "-pell_version_min", "5.0", "-stack_size", "0x100000"}, {}, "",
         [](const Options& o) { EXPECT_EQ(o.stackAddr(), 0x2F000000u); }},
        {"-pie of a bundle", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-bundle", "-pie"}, {},
         "ka: warning: -pie being ignored. It is only used when linking a main executable\n",
         [](const Options& o) { EXPECT_FALSE(o.positionIndependentExecutable()); }},
        {"-pie of a static executable", {"-arch", "x86_64", "-tarnos_version_min", "10.4", "-static", "-pie"}, {}, "",
         [](const Options& o) {
             // Static output is exempt from the rule that -pie needs 10.5: the same options
             // without -static are refused in the failure table above.
             EXPECT_TRUE(o.positionIndependentExecutable());
             EXPECT_TRUE(o.outputSlidable());
         }},
        {"text relocations of an x86_64 dylib",
         {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-dylib", "-read_only_relocs", "suppress"}, {},
         "ka: warning: -read_only_relocs cannot be used with x86_64\n",
         [](const Options& o) { EXPECT_FALSE(o.allowTextRelocs()); }},
        {"text relocations of an x86_64 kext",
         {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-kext", "-read_only_relocs", "suppress"}, {}, "",
         [](const Options& o) { EXPECT_TRUE(o.allowTextRelocs()); }},
        {"dead-strippable mark of an executable", {"-mark_dead_strippable_dylib"}, {},
         "ka: warning: -mark_auto_dead_strip can only be used when creating a dylib\n",
         [](const Options& o) { EXPECT_FALSE(o.markDeadStrippableDylib()); }},
        {"cpu subtype ALL on ARM", {"-arch", "armv7", "-pell_version_min", "5.0", "-force_cpusubtype_ALL"}, {},
         "ka: warning: -force_cpusubtype_ALL will become unsupported for ARM architectures\n",
         [](const Options& o) { EXPECT_TRUE(o.forceCpuSubtypeAll()); }},
        {"flat name space", {"-flat_namespace", "-undefined", "suppress"}, {}, "",
         [](const Options& o) { EXPECT_TRUE(o.linkingFlatNamespace()); }},
        {"segment at address 0 removes page zero",
         {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-segaddr", "__TEXT", "0", "-seg1addr", "0x10000"}, {},
         "",
         [](const Options& o) {
             // __TEXT placed at 0 occupies the range that page zero would cover, so its size
             // becomes 0.
             EXPECT_EQ(o.pageZeroSize(), 0u);
             // The one entry is the __TEXT address given; with no page zero left, -seg1addr adds
             // no entry for it.
             EXPECT_EQ(o.customSegmentAddresses().size(), 1u);
         }},
        {"page zero of a based executable", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-seg1addr", "0x10000"},
         {}, "",
         [](const Options& o) {
             // A base address moves the first segment, so page zero is pinned at 0 by an entry of
             // its own; otherwise it would move along with the base.
             ASSERT_EQ(o.customSegmentAddresses().size(), 1u);
             EXPECT_STREQ(o.customSegmentAddresses()[0].name, "__PAGEZERO");
             EXPECT_EQ(o.customSegmentAddresses()[0].address, 0u);
             EXPECT_TRUE(o.hasCustomSegmentAddress("__PAGEZERO"));
         }},
    };
    runCases(cases);
}

TEST(ConsistencyChecks, ExportListRewritingAndInitialUndefines) {
    TempDir dir;
    std::string exports = dir / "exports";
    // One name for each treatment: a plain symbol, a class of the old Objective-C runtime, an
    // exception frame label, a category of the old runtime and a class of the new one.
    std::ofstream(exports) << "_plain\n.objc_class_name_Foo\nfunc.eh\n.objc_category_name_Cat\n_OBJC_CLASS_$_Old\n";
    std::string reexports = dir / "reexports";
    std::ofstream(reexports) << "_re\n";

    Parsed x = parseOptions({"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.7", "-dylib", "-exported_symbols_list",
                             exports, "-init", "_init", "-alias", "_real", "_alias"});
    ASSERT_TRUE(x.options) << x.failure;
    const Options& o = *x.options;
    // The warnings come in byte order and not in file order: the dot (0x2E) sorts before the
    // letter f (0x66), so the category is reported before func.eh.
    EXPECT_EQ(x.err, "ka: warning: ignoring .objc_category_name_Cat in export list\n"
                     "ka: warning: ignoring func.eh in export list\n");
    std::vector<std::string> undefines(o.initialUndefines().begin(), o.initialUndefines().end());
    // The names kept from the list come first in byte order, then the two symbols that replace the
    // old class name, then the -init function and the real name behind the alias. The alias _alias
    // is absent because the link itself defines it.
    EXPECT_EQ(undefines, (std::vector<std::string>{"_OBJC_CLASS_$_Old", "_plain", "_OBJC_CLASS_$_Foo",
                                                   "_OBJC_METACLASS_$_Foo", "_init", "_real"}));
    // The old spelling is remembered as removed, which lets a later question about it be told
    // apart from a name that was never listed.
    EXPECT_TRUE(o.wasRemovedExport(".objc_class_name_Foo"));
    EXPECT_FALSE(o.shouldExport(".objc_class_name_Foo"));
    EXPECT_TRUE(o.shouldExport("_OBJC_CLASS_$_Foo"));
    EXPECT_TRUE(o.shouldExport("_OBJC_METACLASS_$_Foo"));
    // Being ignored means just that the name is not made an initial undefined; it stays in the
    // export list.
    EXPECT_TRUE(o.shouldExport("func.eh"));

    // Re-exported names are initial undefined names too.
    Parsed re = parseOptions({"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.7", "-dylib",
                              "-unexported_symbol", "_hidden", "-reexported_symbols_list", reexports});
    ASSERT_TRUE(re.options) << re.failure;
    // The hidden name adds nothing: not exporting a symbol does not require that it exists.
    ASSERT_EQ(re.options->initialUndefines().size(), 1u);
    EXPECT_STREQ(re.options->initialUndefines()[0], "_re");
    EXPECT_TRUE(re.options->shouldReExport("_re"));

    // The old runtime on i386 keeps class names and drops the new ones.
    Parsed i = parseOptions({"-Z", "-arch", "i386", "-tarnos_version_min", "10.6", "-dylib", "-exported_symbols_list",
                             exports});
    ASSERT_TRUE(i.options) << i.failure;
    // The extra line for the new-runtime class sorts between the other two, since the underscore
    // (0x5F) lies between the dot and the letter f.
    EXPECT_EQ(i.err, "ka: warning: ignoring .objc_category_name_Cat in export list\n"
                     "ka: warning: ignoring Objc2 Class symbol _OBJC_CLASS_$_Old in i386 export list\n"
                     "ka: warning: ignoring func.eh in export list\n");
    // Here the old class name is exported as written and not translated, so the outcome for both
    // runtimes' names is the reverse of the x86_64 one.
    EXPECT_TRUE(i.options->shouldExport(".objc_class_name_Foo"));
    EXPECT_FALSE(i.options->shouldExport("_OBJC_CLASS_$_Old"));
    EXPECT_TRUE(i.options->wasRemovedExport("_OBJC_CLASS_$_Old"));
}

} // namespace
