// The link snapshot, the assertion report that creates it, and the hand-off
// to the classic linker.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "OptionsTestSupport.h"
#include "Snapshot.h"

using katest::kaBinary;
using katest::parseOptions;
using katest::Parsed;
using katest::ProcessResult;
using katest::readWholeFile;
using katest::runProcessAs;
using katest::TempDir;

namespace {

// Checks what a link snapshot leaves on disk and what the classic linker is handed. The
// SnapshotUnit tests drive a Snapshot object directly: mode, path and raw arguments are set first,
// recordings follow, and createSnapshot writes them out to be read back. The process tests run the
// linker as a child, with a script that echoes its arguments standing in for the program being
// called. Snapshot::globalSnapshot is shared by the whole process, so the fixture clears it around
// each test.
const std::string kObject = std::string(KA_TEST_INPUTS_DIR) + "/core_views_x86_64.o";

// Sorted because readdir promises no order, and the tests compare whole lists. A directory that
// cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program that prints its name and each argument on a line of its own.
std::string writeEchoScript(const TempDir& dir, const std::string& name) {
    std::string path = dir / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script can be run. The quotes around $@ and $a keep arguments with spaces whole.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
    // The stream creates the file without execute permission, which running it by path needs.
    chmod(path.c_str(), 0755);
    return path;
}

// Builds the text the echo script prints for these words, one per line.
std::string lines(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text += w + "\n";
    return text;
}

// A dylib as the snapshot sees it: a path and its weak definitions.
class TestDylib : public ka::dylib::File {
public:
    TestDylib(const char* path, bool weakExternals, std::vector<std::string> weakDefs = {})
        : ka::dylib::File(path, 0, ka::File::Ordinal()), _weakExternals(weakExternals), _weakDefs(weakDefs) {}
    // Apart from the two weak-symbol queries, these overrides give fixed answers and offer no
    // atoms.
    bool forEachAtom(AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, AtomHandler&) const override { return false; }
    void processIndirectLibraries(DylibHandler*, bool) override {}
    bool providedExportAtom() const override { return false; }
    const char* parentUmbrella() const override { return nullptr; }
    const std::vector<const char*>* allowableClients() const override { return nullptr; }
    bool hasWeakExternals() const override { return _weakExternals; }
    bool deadStrippable() const override { return false; }
    // Names are compared by content and in full, leading underscore included.
    bool hasWeakDefinition(const char* name) const override {
        return std::find(_weakDefs.begin(), _weakDefs.end(), name) != _weakDefs.end();
    }
    bool hasPublicInstallName() const override { return false; }
    bool allSymbolsAreWeakImported() const override { return false; }
    const void* codeSignatureDR() const override { return nullptr; }

private:
    bool _weakExternals;
    std::vector<std::string> _weakDefs;
};

TEST(Snapshot, ShellQuoting) {
    // Words with a space, a quote, $ or ; are wrapped in single quotes. A single quote cannot
    // appear inside such quotes, so it's closes them, adds an escaped quote and opens them again.
    // The empty word needs '' or it would vanish from the command line.
    struct Case {
        const char* word;
        const char* quoted;
    } cases[] = {
        {"-arch", "-arch"},
        {"x86_64", "x86_64"},
        {"/a/b.o", "/a/b.o"},
        {"-Wl,a=b:c+d@e%f", "-Wl,a=b:c+d@e%f"},
        {"my file.o", "'my file.o'"},
        {"it's", "'it'\\''s'"},
        {"a\"b", "'a\"b'"},
        {"$HOME", "'$HOME'"},
        {"a;b", "'a;b'"},
        {"", "''"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Snapshot::shellQuote(c.word), c.quoted) << c.word;
    EXPECT_EQ(Snapshot::cStringLiteral("_foo.eh"), "\"_foo.eh\"");
    // A quote and a backslash gain a backslash; newline, ? and byte 1 become the octal escapes
    // \012, \077 and \001. With all three digits written, a digit that follows cannot be read as
    // part of the escape.
    EXPECT_EQ(Snapshot::cStringLiteral("a\"b\\c\nd?\x01"), "\"a\\\"b\\\\c\\012d\\077\\001\"");
}

// Builds one snapshot by hand; the process has no other while it lives.
class SnapshotUnit : public testing::Test {
protected:
    void SetUp() override {
        katest::resetLinkerState();
        // Constructing a Snapshot while another is registered throws, so one left over from an
        // earlier test in this process would make the next test fail.
        Snapshot::globalSnapshot = nullptr;
    }
    void TearDown() override { Snapshot::globalSnapshot = nullptr; }
    TempDir _root;
};

TEST_F(SnapshotUnit, QueuedRecordingsAreReplayedWhenTheDirectoryIsMade) {
    const std::string a1 = _root / "one";
    const std::string a2 = _root / "two";
    // Two directories let two different objects share the name a.o, which forces the numbered copy
    // a.o-1 checked below.
    ASSERT_EQ(mkdir(a1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(a2.c_str(), 0700), 0);
    std::ofstream(a1 + "/a.o") << "first";
    std::ofstream(a2 + "/a.o") << "second";
    std::ofstream(a1 + "/libz.a") << "archive";
    std::ofstream(a1 + "/libsub.dylib") << "sub";
    std::ofstream(a1 + "/Umbrella") << "umbrella";
    static const char* argv[] = {"ka", "-lz", "-o", "out", nullptr};

    Snapshot s;
    EXPECT_EQ(Snapshot::globalSnapshot, &s);
    try {
        // The constructor reports failure by throwing a C string. ADD_FAILURE is reached only if
        // it does not throw.
        Snapshot second;
        ADD_FAILURE();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "only one snapshot supported");
    }
    s.setSnapshotMode(Snapshot::snapshotModeDebug);
    s.setSnapshotPath(_root.path().c_str());
    s.recordRawArgs(4, argv);
    // Index 1 is -lz. The words -o out are not added, so they show up in orig_command_line but not
    // in link_command.
    s.addSnapshotLinkArg(1);
    s.recordArch("x86_64");
    // Object paths are held as given: they live for the whole link.
    const std::string object1 = a1 + "/a.o";
    const std::string object2 = a2 + "/a.o";
    s.recordObjectFile(object1.c_str());
    s.recordObjectFile(object2.c_str());
    std::string archive = a1 + "/libz.a";
    s.recordArchive(archive.c_str());
    // Recording the same archive twice must still give one copied file and one word in
    // link_command.
    s.recordArchive(archive.c_str());
    // Overwrites the caller's string before the snapshot is made: the queued recording must not
    // depend on it, and libz.a is still expected below.
    archive = "changed afterwards";
    TestDylib plain("/usr/lib/libx.dylib", true, {"_weak"});
    TestDylib framework("/Frameworks/Foo.framework/Foo", false);
    s.recordDylibSymbol(&plain, "_foo");
    s.recordDylibSymbol(&plain, "_weak");
    s.recordDylibSymbol(&framework, "_bar.eh");
    s.recordDylibSymbol(&framework, "_q\"uote\\");
    // This path is a temporary that dies with the statement, so a recording that waits for the
    // directory cannot hold on to the pointer.
    s.recordSubLibrary((a1 + "/libsub.dylib").c_str());
    s.recordSubUmbrella((a1 + "/Umbrella").c_str());
    s.setSnapshotName("/some/dir/app");
    // Only the last component of /some/dir/app goes into the name. The name is read before
    // createSnapshot and compared afterwards, so it has to stay the same even if the clock moves
    // on to the next second.
    const std::string name = s.snapshotName();
    EXPECT_TRUE(std::regex_match(name, std::regex("app-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.ka-snapshot")))
        << name;
    EXPECT_EQ(s.snapshotPath(), nullptr);
    // The name is taken: the snapshot gets the next free one.
    ASSERT_EQ(mkdir((_root / name).c_str(), 0700), 0);
    s.createSnapshot();
    ASSERT_NE(s.snapshotPath(), nullptr);
    const std::string dir = s.snapshotPath();
    EXPECT_EQ(dir, _root / name + "-1");
    // A second call keeps the directory already made, where a fresh one would have taken another
    // suffix.
    s.createSnapshot();
    EXPECT_EQ(std::string(s.snapshotPath()), dir);

    // The list is exact, so a stray file fails the test too. There is no assert_info yet, as no
    // assertion message has been recorded.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"arch", "archive_files", "compile_stubs", "dylib_stubs",
                                                      "dylibs", "framework_stubs", "frameworks", "link_command",
                                                      "objects", "orig_command_line"}));
    EXPECT_EQ(readWholeFile(dir + "/arch"), "x86_64");
    EXPECT_EQ(listDir(dir + "/objects"), (std::vector<std::string>{"a.o", "a.o-1", "filelist"}));
    EXPECT_EQ(readWholeFile(dir + "/objects/a.o-1"), "second");
    // The paths are relative to the snapshot directory, so the recorded link has to be replayed
    // from inside it.
    EXPECT_EQ(readWholeFile(dir + "/objects/filelist"), "objects/a.o\nobjects/a.o-1\n");
    EXPECT_EQ(listDir(dir + "/archive_files"), std::vector<std::string>{"libz.a"});
    EXPECT_EQ(readWholeFile(dir + "/dylib_stubs/libx.dylib"),
              "void foo(void){}\nvoid __attribute__ ((weak)) weak(void){}\n");
    // These symbol names are not C identifiers once the underscore is dropped, so each stub has a
    // generated name and an asm label. The back-references \1 and \2 require the declaration and
    // the definition to carry the same five digits.
    std::regex frameworkSource("void s_([0-9]{5})\\(void\\) __asm\\(\"_bar\\.eh\"\\);\nvoid s_\\1\\(\\)\\{\\}\n"
                               "void s_([0-9]{5})\\(void\\) __asm\\(\"_q\\\\\"uote\\\\\\\\\"\\);\nvoid s_\\2\\(\\)\\{\\}\n");
    EXPECT_TRUE(std::regex_match(readWholeFile(dir + "/framework_stubs/Foo"), frameworkSource))
        << readWholeFile(dir + "/framework_stubs/Foo");
    EXPECT_EQ(readWholeFile(dir + "/dylibs/libsub.dylib"), "sub");
    EXPECT_EQ(readWholeFile(dir + "/frameworks/Umbrella.framework/Umbrella"), "umbrella");
    // After -Z come the chosen arguments, then the recorded inputs. Two objects share one
    // -filelist, and a library with two recorded symbols is still named once.
    EXPECT_EQ(readWholeFile(dir + "/link_command"),
              "ka -Z -lz -filelist objects/filelist archive_files/libz.a dylibs/libx.dylib -Fframeworks "
              "-framework Foo dylibs/libsub.dylib -framework Umbrella\n");
    EXPECT_EQ(readWholeFile(dir + "/orig_command_line"),
              "cd " + Snapshot::shellQuote(get_current_dir_name()) + "\nka -lz -o out\n");

    // Recordings made afterwards act at once.
    s.recordAssertionMessage("first %d\n", 1);
    s.recordAssertionMessage("second\n");
    // The second message is appended to the first rather than replacing it, and the %d was filled
    // in before writing.
    EXPECT_EQ(readWholeFile(dir + "/assert_info"), "first 1\nsecond\n");
    const std::string c = readWholeFile(dir + "/compile_stubs");
    // Calling rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(c.rfind("#!/bin/csh\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((dir + "/compile_stubs").c_str(), &st), 0);
    // The mask strips the file type and leaves the permissions: the script is executable, and for
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SnapshotUnit, GoneSnapshotIsNotReachable) {
    {
        Snapshot first;
        EXPECT_EQ(Snapshot::globalSnapshot, &first);
    }
    // The assertion handler finds no snapshot rather than a destroyed one,
    // and the next link in the process may make its own.
    EXPECT_EQ(Snapshot::globalSnapshot, nullptr);
    // The constructor would throw here if the first snapshot had not unregistered itself when its
    // block ended.
    Snapshot second;
    EXPECT_EQ(Snapshot::globalSnapshot, &second);
}

TEST_F(SnapshotUnit, NoArchFileWhenTheCommandLineNamesOne) {
    static const char* argv[] = {"ka", "-arch", "i386", nullptr};
    Snapshot s;
    s.setSnapshotMode(Snapshot::snapshotModeDebug);
    s.setSnapshotPath(_root.path().c_str());
    s.recordRawArgs(3, argv);
    // Takes two words starting at index 1, -arch and i386. The x86_64 recorded next then gets no
    // file of its own.
    s.addSnapshotLinkArg(1, 2);
    s.recordArch("x86_64");
    s.createSnapshot();
    ASSERT_NE(s.snapshotPath(), nullptr);
    EXPECT_FALSE(exists(std::string(s.snapshotPath()) + "/arch"));
    // Without a name the snapshot is named for "ka_snapshot".
    EXPECT_EQ(std::string(s.snapshotPath()).rfind(_root / "ka_snapshot-", 0), 0u);
    EXPECT_EQ(readWholeFile(std::string(s.snapshotPath()) + "/link_command"), "ka -Z -arch i386\n");
}

TEST_F(SnapshotUnit, RecordingsNeedTheirModeAndTheRawArguments) {
    Snapshot quiet;
    quiet.setSnapshotPath(_root.path().c_str());
    // The mode was never set, so this recording must leave no objects directory behind.
    quiet.recordObjectFile(kObject.c_str());
    quiet.createSnapshot();
    ASSERT_NE(quiet.snapshotPath(), nullptr);
    // Mode off: the directory and the script only.
    EXPECT_EQ(listDir(quiet.snapshotPath()), std::vector<std::string>{"compile_stubs"});
    try {
        // Even with the mode off, recording an architecture before the raw arguments is an error,
        // thrown as a C string.
        quiet.recordArch("x86_64");
        ADD_FAILURE();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "raw args not set");
    }
}

TEST_F(SnapshotUnit, UncreatableDirectoryIsAWarning) {
    Snapshot s;
    s.setSnapshotMode(Snapshot::snapshotModeDebug);
    // The parent "missing" does not exist either, and mkdir creates one level at a time, so making
    // the directory fails.
    const std::string root = _root / "missing/deeper";
    s.setSnapshotPath(root.c_str());
    testing::internal::CaptureStderr();
    s.createSnapshot();
    const std::string err = testing::internal::GetCapturedStderr();
    // The path stays null after the failure, which is how a caller can tell that there is no
    // snapshot to write into.
    EXPECT_EQ(s.snapshotPath(), nullptr);
    EXPECT_TRUE(std::regex_match(err, std::regex("ka: warning: unable to create link snapshot directory: " + root +
                                                 "/ka_snapshot-[-0-9]+\\.ka-snapshot\n")))
        << err;
}

TEST(SnapshotProcess, DebugSnapshotRecordsTheCommandLine) {
    TempDir dir;
    const std::string echo = writeEchoScript(dir, "echo args");
    const std::string exports = dir / "exports list";
    std::ofstream(exports) << "_x\n";
    // A shell would split this path, trip over its quotes or expand $HOME if the recorded command
    // lines did not quote it.
    const std::string odd = dir / "map with 'single' and \"double\" quotes $HOME";
    const std::vector<std::string> args = {echo, "-Z", "-r", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                                           "-no_arch_warnings", "-map", odd, "-exported_symbols_list", exports,
                                           "-o", dir / "out.o", kObject, "-debug_snapshot"};
    // The linker is what runs, but its argv[0] is the echo script. The recorded command lines
    // therefore start with the script, and replaying them prints their arguments instead of
    // linking again.
    ProcessResult r = runProcessAs(kaBinary(), args, {"KA_DEBUG_SNAPSHOT=" + dir.path()}, dir.path());
    std::vector<std::string> made;
    // The script, the exports list and the link's own output share this directory, so the snapshot
    // is picked out by its name.
    for (const std::string& n : listDir(dir.path()))
        if (std::regex_match(n, std::regex("out\\.o-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.ka-snapshot")))
            made.push_back(n);
    ASSERT_EQ(made.size(), 1u) << r.err;
    const std::string snap = dir / made[0];

    EXPECT_EQ(readWholeFile(snap + "/orig_command_line"),
              "cd " + Snapshot::shellQuote(dir.path().c_str()) + "\n" + Snapshot::shellQuote(echo.c_str()) +
                  " -Z -r -arch x86_64 -tarnos_version_min 10.8 -no_arch_warnings -map " +
                  Snapshot::shellQuote(odd.c_str()) + " -exported_symbols_list " +
                  Snapshot::shellQuote(exports.c_str()) + " -o " + dir / "out.o" + " " + kObject +
                  " -debug_snapshot\n");
    // The first -Z is the snapshot's own and the second came from the command line. The output
    // option is gone, the object is reached through the filelist, and the exports list points to
    // its copy in data_files.
    EXPECT_EQ(readWholeFile(snap + "/link_command"),
              Snapshot::shellQuote(echo.c_str()) +
                  " -Z -Z -r -arch x86_64 -tarnos_version_min 10.8 -no_arch_warnings -map " +
                  Snapshot::shellQuote(odd.c_str()) + " -exported_symbols_list 'data_files/exports list' " +
                  "-debug_snapshot -filelist objects/filelist\n");
    EXPECT_EQ(readWholeFile(snap + "/data_files/exports list"), "_x\n");
    EXPECT_EQ(readWholeFile(snap + "/objects/filelist"), "objects/core_views_x86_64.o\n");
    EXPECT_EQ(readWholeFile(snap + "/objects/core_views_x86_64.o"), readWholeFile(kObject));
    const std::string script = readWholeFile(snap + "/compile_stubs");
    for (const char* part : {"#!/bin/csh\n", "link_command", "***** Unable to determine architecture.",
                             "clang -arch \"$arch\" -c -fno-builtin -o tmp_object.o -x c \"dylib_stubs/$file\"",
                             "ka -arch \"$arch\" -dylib -tarnos_version_min 10.1 -no_version_load_command -o "
                             "\"dylibs/$file\" tmp_object.o",
                             "ka -arch \"$arch\" -dylib -tarnos_version_min 10.1 -no_version_load_command -o "
                             "\"frameworks/$file.framework/$file\" tmp_object.o",
                             "rm -f tmp_object.o"})
        EXPECT_NE(script.find(part), std::string::npos) << part;

    // A shell replaying the recorded command lines passes every argument
    // through unchanged.
    ProcessResult orig = katest::runProcess({"/bin/sh", snap + "/orig_command_line"}, {}, "/");
    EXPECT_EQ(orig.status, 0) << orig.err;
    EXPECT_EQ(orig.out, lines(args));
    // This one has no cd and uses relative paths, so it runs inside the snapshot directory.
    ProcessResult link = katest::runProcess({"/bin/sh", snap + "/link_command"}, {}, snap);
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.out, lines({echo, "-Z", "-Z", "-r", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                               "-no_arch_warnings", "-map", odd, "-exported_symbols_list", "data_files/exports list",
                               "-debug_snapshot", "-filelist", "objects/filelist"}));
}

TEST(SnapshotProcess, NoSnapshotWithoutARequest) {
    TempDir dir;
    ProcessResult r = runProcessAs(kaBinary(), {kaBinary(), "-Z", "-r", "-arch", "x86_64", "-tarnos_version_min",
                                                "10.8", "-no_arch_warnings", "-o", dir / "out.o", kObject},
                                   {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The output file is all that may appear when neither the option nor the environment variable
    // is given.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.o"});
}

// Has to stay on one line directly above kFailCheckLine, which takes its own line number minus
// one. Anything put between the two would shift the line the death test expects.
void failCheck(int value) { KA_ASSERT(value == 42); }
const int kFailCheckLine = __LINE__ - 1;

TEST(SnapshotDeathTest, AssertionCreatesTheSnapshot) {
    TempDir dir;
    // Parsing sets up the options' snapshot, which the assertion later finds; the output /x/app
    // gives it the name app.
    Parsed p = parseOptions({"-Z", "-o", "/x/app"});
    ASSERT_TRUE(p.options) << p.failure;
    p.options->snapshot().setSnapshotPath(dir.path().c_str());
    const std::string line = std::to_string(kFailCheckLine);
    // The failing check runs in a child process, which must exit with status 1 rather than die
    // from a signal. Its standard error shows the backtrace first, then the snapshot's path, then
    // the assertion.
    EXPECT_EXIT(failCheck(7), testing::ExitedWithCode(1),
                "^0  0x[0-9a-f]+  [^\n]+\n(.*\n)*A linker snapshot was created at:\n\t" + dir.path() +
                    "/app-[-0-9]+\\.ka-snapshot\nka: Assertion failed: \\(value == 42\\), function failCheck, "
                    "file tests/unit/snapshot_test.cpp, line " + line + "\\.\n$");
    // The child made the snapshot, but on disk, so the parent can inspect it here.
    std::vector<std::string> made = listDir(dir.path());
    ASSERT_EQ(made.size(), 1u);
    const std::string info = readWholeFile(dir / made[0] + "/assert_info");
    // The order is reversed in the file: the assertion comes first and the backtrace follows.
    EXPECT_EQ(info.rfind("Assertion failed: (value == 42), function failCheck, file tests/unit/snapshot_test.cpp, "
                         "line " + line + ".\n0  0x",
                         0),
              0u)
        << info;
    EXPECT_TRUE(exists(dir / made[0] + "/orig_command_line"));
}

TEST(ClassicLinker, HandOff) {
    // Without a classic linker beside the linker or on PATH.
    TempDir empty;
    // PATH names an empty directory, so the search finds nothing and the exec fails.
    ProcessResult missing = katest::runProcess({kaBinary(), "-arch", "x86_64", "-classic_linker", "-o", "x"},
                                               {"PATH=" + empty.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "ka: warning: using ka_classic\ncan't exec ka_classic\n");

    // A classic linker beside a copy of the linker receives the rewritten
    // command line.
    TempDir dir;
    const std::string copy = dir / "ka";
    ASSERT_EQ(std::system(("cp '" + kaBinary() + "' '" + copy + "'").c_str()), 0);
    writeEchoScript(dir, "ka_classic");
    ProcessResult r = katest::runProcess({copy, "-pell_version_min", "4.0", "-classic_linker", "-kext", "-dynamic",
                                          "-demangle", "-pell_version_min", "5.0", "-v", "-arch", "i386"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ka: warning: using ka_classic\n");
    // The first line is the linker's own print of the command, a space after each word; it has to
    // be flushed before the exec, which discards unwritten buffers. The rest comes from the
    // script. Where -pell_version_min 4.0 stood there is now -tarnos_version_min 10.5, while the
    // later pair with 5.0 arrives unchanged.
    EXPECT_EQ(r.out, "ka_classic -tarnos_version_min 10.5 -r -static -noprebind -pell_version_min 5.0 -v -arch i386 \n" +
                         lines({dir / "ka_classic", "-tarnos_version_min", "10.5", "-r", "-static", "-noprebind",
                                "-pell_version_min", "5.0", "-v", "-arch", "i386"}));

    // An unusable -arch fails in the early scan already.
    ProcessResult bad = katest::runProcess({copy, "-arch", "ppc", "-classic_linker"});
    EXPECT_EQ(bad.status, 1);
    // The match is exact, so the warning about using ka_classic must not have been printed: the
    // failure comes before the hand-off.
    EXPECT_EQ(bad.err, "ka: unknown/unsupported architecture name for: -arch ppc\n");
}

} // namespace
