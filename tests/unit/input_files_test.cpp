// The input-file manager: opening and mapping, universal files, the texts for
// inputs no reader takes, delivery in command-line order, the pipeline FIFO,
// thread-start failures, tracing, -sectcreate inputs and the implicit atoms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InputFiles.h"
#include "Options.h"
#include "RunCommand.h"
#include "TestFiles.h"

namespace {

// Feeds files of many kinds to the input-file manager and compares the failure text, the warnings
// and the files and atoms handed over with what is expected. Most tests go through run(), which
// builds the options and the manager in this process, lets a test step in between construction and
// delivery, and returns an Outcome that outlives both. Tests that need more than an Outcome build
// the manager themselves, and those about a whole link start the ka program. The environment and
// the thread-start limit belong to the whole process, so run() unsets its variables and TearDown
// resets the limit.
std::string input(const char* name) {
    return std::string(KA_TEST_INPUTS_DIR) + "/" + name;
}

using katest::readWholeFile;

// Records what the manager hands over.
class Recorder : public ka::File::AtomHandler {
public:
    // Paths and names are copied because the manager is gone by the time run() returns its
    // Outcome.
    void doFile(const ka::File& f) override { files.push_back(f.path()); }
    // An atom may have no name, and a std::string must not be built from a null pointer, so such
    // an atom is recorded as "".
    void doAtom(const ka::Atom& a) override { atoms.push_back(a.name() != nullptr ? a.name() : ""); }
    std::vector<std::string> files;
    std::vector<std::string> atoms;
};

// The result of running the manager over one command line.
struct Outcome {
    std::string failure;  // "" when the inputs were all handed over
    std::string warnings; // standard error
    std::string archName; // what the manager stored for the driver, or ""
    Recorder handed;
};

class InputFilesTest : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/ka-inputs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
    }
    void TearDown() override {
        // The limit holds for the whole process. Resetting it here also covers a test that a
        // failed ASSERT ended early.
        ka::tool::InputFiles::setThreadStartLimitForTesting(-1);
        std::string cmd = "rm -rf '" + _dir + "'";
        (void)std::system(cmd.c_str());
    }

    std::string path(const std::string& name) const { return _dir + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    // Builds the options (with the given environment), the manager, and
    // hands every input over; `during` runs while the manager exists.
    Outcome run(std::vector<std::string> args, const std::vector<std::pair<const char*, std::string>>& env = {},
                const std::function<void()>& during = nullptr) {
        // The test's own arguments follow these. The insertion must come before argv is filled,
        // because it moves the strings.
        args.insert(args.begin(), {"ka", "-Z", "-tarnos_version_min", "10.6", "-o", path("a.out")});
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        for (auto& e : env)
            setenv(e.first, e.second.c_str(), 1);
        Outcome out;
        testing::internal::CaptureStderr();
        const char* archName = nullptr;
        try {
            Options opts(int(argv.size()), argv.data());
            // The variables are needed only while the options are built. They are already unset
            // when the manager is made and when during runs.
            for (auto& e : env)
                unsetenv(e.first);
            // archName lives outside the try block, so what the manager stores through this
            // address can be read even when a later step throws.
            ka::tool::InputFiles files(opts, &archName);
            // The options have found their files by now and nothing has been handed over yet, so a
            // file changed here differs from what the options saw.
            if (during)
                during();
            files.forEachInitialAtom(out.handed);
        } catch (const char* msg) {
            out.failure = msg;
        }
        if (archName != nullptr)
            out.archName = archName;
        out.warnings = testing::internal::GetCapturedStderr();
        // Needed when the Options constructor throws before the loop above is reached; unsetting a
        // variable that is already gone does nothing.
        for (auto& e : env)
            unsetenv(e.first);
        return out;
    }

    std::string _dir;
};

// The text lists one hexadecimal byte per count, and 0x41 is the letter A that fills the test
// files. For example, 2 gives "unsupported file format ( 0x41 0x41 )".
std::string unsupportedFormat(int count) {
    std::string text = "unsupported file format (";
    for (int i = 0; i < count; ++i)
        text += " 0x41";
    return text + " )";
}

// The limit lies at 20 bytes: 19 end the link as too small, while 20 are examined and found
// foreign. The message shows 16 bytes for the 20-byte file and the 24-byte file alike. A foreign
// input gives a warning by default, -no_arch_warnings silences it and -arch_errors_fatal turns the
// same text into the failure.
TEST_F(InputFilesTest, InputsNoReaderTakes) {
    const std::string small = write("small19", std::string(19, 'A'));
    const std::string twenty = write("twenty", std::string(20, 'A'));
    const std::string text = write("text", std::string(24, 'A'));
    auto foreign = [](const std::string& p, int n) {
        return "file was built for " + unsupportedFormat(n) + " which is not the architecture being linked (x86_64): " + p;
    };
    struct Case {
        std::vector<std::string> args;
        std::string failure;
        std::string warnings;
    } cases[] = {
        {{small}, "file too small", ""},
        {{twenty}, "", "ka: warning: ignoring file " + twenty + ", " + foreign(twenty, 16) + "\n"},
        {{text}, "", "ka: warning: ignoring file " + text + ", " + foreign(text, 16) + "\n"},
        {{"-no_arch_warnings", text}, "", ""},
        {{"-arch_errors_fatal", text}, foreign(text, 16), ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-arch", "x86_64"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = run(args);
        EXPECT_EQ(o.failure, c.failure) << c.args.back();
        EXPECT_EQ(o.warnings, c.warnings) << c.args.back();
        EXPECT_TRUE(o.handed.files.empty());
    }
    // An ignored input leaves only the implicit atoms of the output.
    Outcome o = run({"-arch", "x86_64", "-no_arch_warnings", text});
    EXPECT_EQ(o.handed.atoms, (std::vector<std::string>{"__mh_execute_header", "___dso_handle", "page zero"}));
}

TEST_F(InputFilesTest, UniversalFiles) {
    // A copy of the universal file cut inside its x86_64 slice.
    const std::string both = readWholeFile(input("inputs_fat_both.o"));
    // The slice should run from 8192 to 8672, but only its first 100 bytes are kept, so the file
    // ends at 8292.
    const std::string cut = write("cut.o", both.substr(0, 8192 + 100));
    // A slice table of 1000 entries in a 48-byte file.
    std::string table = std::string("\xca\xfe\xba\xbe\x00\x00\x03\xe8", 8) + std::string(40, '\0');
    // The explicit lengths keep the zero bytes, at which a plain C string would end. 8 bytes of
    // header and 40 of filler make the 48 in the expected text.
    const std::string longTable = write("table.o", table);
    // One x86_64 slice of 10 bytes at offset 28: too small for any reader.
    std::string tiny = std::string("\xca\xfe\xba\xbe\x00\x00\x00\x01\x01\x00\x00\x07\x00\x00\x00\x03"
                                   "\x00\x00\x00\x1c\x00\x00\x00\x0a\x00\x00\x00\x02",
                                   28) +
                       std::string(10, 'x');
    // An 8-byte header and one 20-byte entry make 28, so the slice follows its table at once. The
    // whole file has 38 bytes, above the minimum of 20, so the expected "file too small" shows
    // that the length of the slice is what counts.
    const std::string tinySlice = write("tiny.o", tiny);
    const std::string fatI386 = input("inputs_fat_i386.o");
    const std::string fatUnread = input("inputs_fat_unread.o");
    struct Case {
        std::string file;
        std::string failure;
        std::string warnings;
    } cases[] = {
        {cut, "truncated fat file. Slice from 8192 to 8672 is past end of file with length 8292", ""},
        {longTable, "malformed universal file, its table of 1000 slices runs past end of file with length 48", ""},
        {tinySlice, "file too small", ""},
        {fatI386, "",
         "ka: warning: ignoring file " + fatI386 + ", missing required architecture x86_64 in file " + fatI386 +
             " (1 slices)\n"},
        {fatUnread, "file is universal (1 slices) but does not contain a(n) x86_64 slice: " + fatUnread, ""},
        {input("inputs_fat_both.o"), "", ""},
        {input("inputs_fat_mk.o"), "", ""},
    };
    for (const Case& c : cases) {
        Outcome o = run({"-arch", "x86_64", c.file});
        EXPECT_EQ(o.failure, c.failure) << c.file;
        EXPECT_EQ(o.warnings, c.warnings) << c.file;
        // Only an input that neither fails nor is ignored can be handed over. It is recorded once,
        // under the path of the universal file, with no mark of the chosen slice.
        if (c.failure.empty() && c.warnings.find("ignoring file") == std::string::npos) {
            EXPECT_EQ(o.handed.files, std::vector<std::string>{c.file});
        }
    }
}

// An armv7s link prefers the slice of its own subtype; an armv7 link takes
// the first arm slice.
TEST_F(InputFilesTest, SliceOfTheSubArchitecture) {
    // doFile is replaced, so the inherited files list stays empty and the subtype of each file is
    // kept instead. That number tells which slice was taken; the input path is the same for both
    // links.
    class Subtypes : public Recorder {
    public:
        void doFile(const ka::File& f) override { subtypes.push_back(f.cpuSubType()); }
        std::vector<uint32_t> subtypes;
    };
    for (auto [arch, subtype] : {std::pair<const char*, uint32_t>{"armv7s", 11}, {"armv7", 9}}) {
        std::vector<std::string> args = {"ka", "-Z", "-o", path("a.out"), "-arch", arch, input("inputs_fat_arm.o")};
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        testing::internal::CaptureStderr();
        Options opts(int(argv.size()), argv.data());
        const char* archName = nullptr;
        ka::tool::InputFiles files(opts, &archName);
        Subtypes r;
        files.forEachInitialAtom(r);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.subtypes, std::vector<uint32_t>{subtype}) << arch;
    }
}

// Without -arch the manager warns, picks an architecture and stores its name through the pointer
// it was given. With no object to go by it picks x86_64, and it does so before it fails for lack
// of inputs, so archName is set in that case too.
TEST_F(InputFilesTest, ArchitectureInference) {
    const std::string text = write("text", std::string(24, 'A'));
    Outcome o = run({"-no_arch_warnings", text});
    EXPECT_EQ(o.failure, "");
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the warning; other lines may follow.
    EXPECT_EQ(o.warnings.rfind("ka: warning: -arch not specified\n", 0), 0u) << o.warnings;
    EXPECT_EQ(o.archName, "x86_64");

    o = run({});
    EXPECT_EQ(o.failure, "no object files specified");
    EXPECT_EQ(o.warnings.rfind("ka: warning: -arch not specified\n", 0), 0u) << o.warnings;
    EXPECT_EQ(o.archName, "x86_64");

    o = run({"-arch", "x86_64"});
    EXPECT_EQ(o.failure, "no object files specified");
    EXPECT_EQ(o.warnings, "");
    EXPECT_EQ(o.archName, ""); // left alone with -arch

    // The first readable object decides; the x86_64 object is then foreign.
    o = run({text, input("inputs_lib_i386.a"), input("inputs_a_i386.o"), input("inputs_b_x86_64.o")});
    EXPECT_EQ(o.archName, "i386");
    EXPECT_NE(o.warnings.find("ka: warning: ignoring file " + input("inputs_b_x86_64.o") +
                              ", file was built for x86_64 which is not the architecture being linked (i386): " +
                              input("inputs_b_x86_64.o") + "\n"),
              std::string::npos)
        << o.warnings;
    EXPECT_EQ(o.handed.files, std::vector<std::string>{input("inputs_a_i386.o")});
}

// Many inputs, delivered in command-line order whatever the workers' timing,
// also when no worker thread can be started.
TEST_F(InputFilesTest, CommandLineOrder) {
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        // Text files are skipped but keep their slots; opaque -sectcreate
        // inputs follow them; the objects are handed over in order.
        std::string p = write("in" + std::to_string(i), std::string(24 + i, 'A'));
        // Every third input, from 0 to 99, is an object: 34 in all. Its path replaces that of the
        // text file in the list, so the text file just written is not an input. Even numbers take
        // the b object and odd ones the a object, so 0 uses b and 3 uses a.
        if (i % 3 == 0) {
            p = path("obj" + std::to_string(i) + ".o");
            std::ofstream(p, std::ios::binary)
                << readWholeFile(input(i % 2 ? "inputs_a_x86_64.o" : "inputs_b_x86_64.o"));
            expected.push_back(p);
        }
        list += p + "\n";
    }
    write("list", list);
    write("blob", "raw bytes");
    // -1 is the value TearDown restores, and with 0 no worker starts, so the main thread has to
    // open each input itself. The result must be the same for all three.
    for (int limit : {-1, 0, 1}) {
        ka::tool::InputFiles::setThreadStartLimitForTesting(limit);
        Outcome o = run({"-arch", "x86_64", "-no_arch_warnings", "-filelist", path("list"), "-sectcreate", "__DATA",
                         "__blob", path("blob")});
        EXPECT_EQ(o.failure, "") << limit;
        EXPECT_EQ(o.handed.files, expected) << limit;
        ASSERT_GE(o.handed.atoms.size(), 3u);
        // The atoms of the objects come first, so only the end is compared: the -sectcreate input,
        // then the atoms that belong to the output itself.
        EXPECT_EQ(std::vector<std::string>(o.handed.atoms.end() - 4, o.handed.atoms.end()),
                  (std::vector<std::string>{"opaque_section", "__mh_execute_header", "___dso_handle", "page zero"}));
    }
}

// In these cases each output kind has a header atom of its own name, and all but -r also get
// ___dso_handle. A page zero appears only for a main executable whose page zero size is not 0, and
// the custom stack comes after it when -stack_size is given with -no_new_main.
TEST_F(InputFilesTest, ImplicitAtomsByOutputKind) {
    // The text file is ignored without a warning but counts as an input, so the link does not fail
    // with "no object files specified".
    const std::string text = write("text", std::string(24, 'A'));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> atoms;
    } cases[] = {
        {{}, {"__mh_execute_header", "___dso_handle", "page zero"}},
        {{"-pagezero_size", "0"}, {"__mh_execute_header", "___dso_handle"}},
        {{"-stack_size", "0x10000", "-no_new_main"}, {"__mh_execute_header", "___dso_handle", "page zero", "custom stack"}},
        {{"-dylib"}, {"__mh_dylib_header", "___dso_handle"}},
        {{"-bundle"}, {"__mh_bundle_header", "___dso_handle"}},
        {{"-r"}, {"__mh_object_header"}},
        {{"-dylinker"}, {"__mh_dylinker_header", "___dso_handle"}},
        {{"-preload"}, {"__mh_preload_header", "___dso_handle"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-arch", "x86_64", "-no_arch_warnings", text};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = run(args);
        EXPECT_EQ(o.failure, "") << args.back();
        EXPECT_EQ(o.handed.atoms, c.atoms) << args.back();
    }
}

TEST_F(InputFilesTest, PipelineFifo) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string a = write("a", std::string(24, 'A'));
    const std::string b = write("b", std::string(25, 'A'));
    const std::string c = write("c", std::string(26, 'A'));
    // Sends `lines` and closes the FIFO, from its own thread.
    auto sender = [&](std::string lines) {
        return [fifo, lines] {
            // Opening a FIFO for writing waits until a reader has it open. On the test's own
            // thread that could wait forever, since delivery starts only after this function
            // returns. The thread is detached and may outlive the caller's variables, so it owns
            // copies of the path and the lines.
            std::thread([fifo, lines] {
                std::ofstream(fifo) << lines;
            }).detach();
        };
    };
    // list is the content of the -filelist file and sent is what arrives through the FIFO, in an
    // order of its own: the first case sends c, a, b for a list of a, b, c. In the second case
    // only b arrives, which leaves a and c as the 2 missing files.
    struct Case {
        const char* what;
        std::string list;
        std::string sent;
        std::string failure;
    } cases[] = {
        {"every entry sent", a + "\n" + b + "\n" + c + "\n", c + "\n" + a + "\n" + b + "\n", ""},
        {"two entries never sent", a + "\n" + b + "\n" + c + "\n", b + "\n", "pipelined linking error - 2 missing input files"},
        {"a path not in the list", a + "\n", path("zzz") + "\n", "pipelined linking error - not in file list: " + path("zzz") + "\n"},
        // A path listed twice: one line makes both entries ready.
        {"a path listed twice", a + "\n" + b + "\n" + a + "\n", b + "\n" + a + "\n", ""},
    };
    for (const Case& k : cases) {
        write("list", k.list);
        Outcome o = run({"-arch", "x86_64", "-no_arch_warnings", "-filelist", path("list")},
                        {{"KA_PIPELINE_FIFO", fifo}}, sender(k.sent));
        EXPECT_EQ(o.failure, k.failure) << k.what;
    }
    // A FIFO that cannot be opened.
    write("list", a + "\n");
    Outcome o = run({"-arch", "x86_64", "-filelist", path("list")}, {{"KA_PIPELINE_FIFO", path("nofifo/x")}});
    EXPECT_EQ(o.failure, "pipelined linking error - failed to open stream. fopen() returns No such file or "
                         "directory for \"" + path("nofifo/x") + "\"\n");
}

TEST_F(InputFilesTest, ArchiveTrace) {
    // An archive holding only a table of contents is taken whole by -all_load
    // (and traced) without any member being read.
    std::string toc = "!<arch>\n#1/12           0           0     0     644     24        `\n";
    // The size 24 in the member header covers both parts added here: the 12-byte name, which
    // "#1/12" places after the header, and 12 zero bytes of table.
    toc += std::string("__.SYMDEF\0\0\0", 12) + std::string(12, '\0');
    const std::string lib = write("libt.a", toc);
    const std::string trace = path("trace.txt");
    write("trace.txt", "earlier line\n");
    Outcome o = run({"-arch", "x86_64", "-all_load", lib},
                    {{"KA_TRACE_ARCHIVES", "1"}, {"KA_TRACE_FILE", trace}});
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(readWholeFile(trace), "earlier line\n[Logging for ZPB] Used static archive: " + lib + "\n");
    EXPECT_EQ(o.warnings, "");
    // The directory nodir is missing, so the trace file cannot be created, and that ends the link
    // even though the same archive was accepted above.
    o = run({"-arch", "x86_64", "-all_load", lib},
            {{"KA_TRACE_ARCHIVES", "1"}, {"KA_TRACE_FILE", path("nodir/trace.txt")}});
    EXPECT_EQ(o.failure, "Could not open or create trace file: " + path("nodir/trace.txt"));
}

TEST_F(InputFilesTest, ReadErrorsEndTheLink) {
    // Without workers the main thread opens each input when it reaches it,
    // after `during` has changed the file.
    ka::tool::InputFiles::setThreadStartLimitForTesting(0);
    // A file that vanished after the options found it cannot be opened.
    const std::string gone = write("gone", std::string(30, 'A'));
    // The file exists while the options are built and is removed before delivery. errno 2 is
    // ENOENT, no such file.
    Outcome o = run({"-arch", "x86_64", gone}, {}, [&] { unlink(gone.c_str()); });
    EXPECT_EQ(o.failure, "can't open file, errno=2");
    // The length is that of the opened file: one grown since it was found is
    // read whole (and skipped, as text), one shrunk below 20 bytes is too small.
    const std::string grows = write("grows", std::string(10, 'A'));
    // The file has 10 bytes when the options find it and 24 when it is opened. Had the first
    // length been kept, the result would be "file too small".
    o = run({"-arch", "x86_64", grows}, {}, [&] { write("grows", std::string(24, 'A')); });
    EXPECT_EQ(o.failure, "");
    EXPECT_NE(o.warnings.find(unsupportedFormat(16)), std::string::npos) << o.warnings;
    const std::string shrinks = write("shrinks", std::string(40, 'A'));
    // The opposite way: 40 bytes at first and 10 when opened, so the first length would have
    // passed and the current one fails.
    o = run({"-arch", "x86_64", shrinks}, {}, [&] { write("shrinks", std::string(10, 'A')); });
    EXPECT_EQ(o.failure, "file too small");
}

// The archive trace of a whole link goes to KA_TRACE_FILE, once per archive,
// whether the archive is loaded whole or supplies a member on demand.
TEST_F(InputFilesTest, ArchiveTraceOfALink) {
    const std::string trace = path("trace.txt");
    const std::string ka = std::string(KA_BINARY_DIR) + "/ka";
    // This needs the whole program, because a member is loaded on demand only when the link looks
    // for an undefined name, after the initial atoms. -u makes _baz such a name.
    katest::CommandResult r = katest::runCommand(
        {"env", "KA_TRACE_ARCHIVES=1", "KA_TRACE_FILE=" + trace, ka, "-arch", "x86_64", "-Z", "-o", path("out"),
         input("inputs_a_x86_64.o"), input("inputs_lib.a"), "-u", "_baz", "-force_load", input("inputs_lib_dup.a")},
        "2>/dev/null");
    // The trace follows the order of loading, not that of the command line: -force_load takes
    // inputs_lib_dup.a whole among the initial inputs, and inputs_lib.a comes in later to supply
    // _baz.
    EXPECT_EQ(readWholeFile(trace), "[Logging for ZPB] Used static archive: " + input("inputs_lib_dup.a") + "\n" +
                                   "[Logging for ZPB] Used static archive: " + input("inputs_lib.a") + "\n");
}

// A dylib with only what the client check reads.
class RestrictedDylib : public ka::dylib::File {
public:
    RestrictedDylib(const char* umbrella, std::vector<const char*> clients, bool hasClients)
        : ka::dylib::File("/lib/libsub.dylib", 0, ka::File::Ordinal()), _umbrella(umbrella),
          _clients(std::move(clients)), _hasClients(hasClients) {}
    bool forEachAtom(ka::File::AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }
    void processIndirectLibraries(DylibHandler*, bool) override {}
    bool providedExportAtom() const override { return false; }
    const char* parentUmbrella() const override { return _umbrella; }
    // Null and an empty list differ: null means that there is no restriction by client, an empty
    // list that no client is allowed. hasClients carries that difference, which the vector alone
    // could not.
    const std::vector<const char*>* allowableClients() const override { return _hasClients ? &_clients : nullptr; }
    bool hasWeakExternals() const override { return false; }
    bool deadStrippable() const override { return false; }
    bool hasWeakDefinition(const char*) const override { return false; }
    bool hasPublicInstallName() const override { return false; }
    bool allSymbolsAreWeakImported() const override { return false; }
    const void* codeSignatureDR() const override { return nullptr; }

private:
    const char* _umbrella;
    std::vector<const char*> _clients;
    bool _hasClients;
};

TEST_F(InputFilesTest, DylibClientRestrictions) {
    const std::string text = write("text", std::string(24, 'A'));
    const std::string umbrellaOnly = "cannot link directly with /lib/libsub.dylib.  Link against the umbrella "
                                     "framework 'foo.framework' instead.";
    const std::string notClient = "cannot link directly with /lib/libsub.dylib";
    // The name compared is cut from the install name: the part after the last '/', without "lib"
    // and without everything from the first '.' on. /usr/lib/libbar.A.dylib gives bar, and only
    // those 3 characters are compared, so the client barista is accepted. /usr/lib/libbar has no
    // '.' to cut at, so the whole name must match: bar passes and barista does not. An umbrella
    // may match through the install name or through -umbrella.
    struct Case {
        std::vector<std::string> args; // after -dylib
        const char* umbrella;
        std::vector<const char*> clients; // used when hasClients
        bool hasClients;
        std::string failure;
    } cases[] = {
        {{"-install_name", "/usr/lib/libfoo.dylib"}, "foo", {}, false, ""},
        {{"-install_name", "/usr/lib/libfoo_debug.dylib"}, "foo", {}, false, ""},
        {{"-install_name", "/usr/lib/libbar.dylib"}, "foo", {}, false, umbrellaOnly},
        {{"-install_name", "/usr/lib/libbar.dylib", "-umbrella", "foo"}, "foo", {}, false, ""},
        {{"-install_name", "libfoo.dylib"}, "foo", {}, false, umbrellaOnly}, // no '/': no umbrella match
        {{"-install_name", "/usr/lib/libbar.dylib"}, nullptr, {"bar"}, true, ""},
        {{"-install_name", "/usr/lib/libbar.A.dylib"}, nullptr, {"barista"}, true, ""}, // prefix of its length
        {{"-install_name", "/usr/lib/libbar.dylib"}, nullptr, {"baz", "qux"}, true, notClient},
        {{"-install_name", "/usr/lib/libbar.dylib", "-bundle", "-client_name", "baz"}, nullptr, {"baz"}, true, ""},
        {{"-install_name", "/usr/lib/libbar.dylib"}, nullptr, {}, true, notClient},
        {{"-install_name", "/usr/lib/libbar"}, nullptr, {"barista"}, true, notClient}, // uncut: must equal
        {{"-install_name", "/usr/lib/libbar"}, nullptr, {"bar"}, true, ""},
        {{"-install_name", "/usr/lib/libbar.dylib"}, nullptr, {}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"ka", "-Z", "-arch", "x86_64", "-tarnos_version_min", "10.6",
                                         "-no_arch_warnings", "-dylib", text};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        testing::internal::CaptureStderr();
        std::string failure;
        try {
            Options opts(int(argv.size()), argv.data());
            const char* archName = nullptr;
            ka::tool::InputFiles files(opts, &archName);
            RestrictedDylib dylib(c.umbrella, c.clients, c.hasClients);
            files.checkDylibClientRestrictions(&dylib);
        } catch (const char* msg) {
            failure = msg;
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(failure, c.failure) << c.args[1] << " " << (c.umbrella ? c.umbrella : "");
    }
}

// "@loader_path/" is replaced by the directory of the dylib that names the
// dependent, whatever the length of the result.
TEST_F(InputFilesTest, LoaderPathOfAnyLength) {
    const std::string text = write("text", std::string(24, 'A'));
    std::vector<std::string> args = {"ka", "-Z", "-arch", "x86_64", "-no_arch_warnings", text};
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    Options opts(int(argv.size()), argv.data());
    const char* archName = nullptr;
    ka::tool::InputFiles files(opts, &archName);
    // File systems commonly allow 255 characters for one name, so no such file exists. The lookup
    // has to fail, and its text shows the path that "@loader_path/" was turned into.
    const std::string longName(3000, 'n');
    // The second path has no directory part, so "@loader_path/" is replaced by nothing and the
    // result begins with "../".
    for (const char* from : {"/opt/a/lib/liby.dylib", "liby.dylib"}) {
        std::string failure;
        try {
            files.findDylib(("@loader_path/../" + longName + "/libx.dylib").c_str(), from);
        } catch (const char* msg) {
            failure = msg;
        }
        std::string dir = std::strchr(from, '/') != nullptr ? "/opt/a/lib/" : "";
        EXPECT_EQ(failure, "file not found: " + dir + "../" + longName + "/libx.dylib");
    }
}

// -bundle_loader named once, twice, twice by another path to the same file,
// and with another file (a copy: same bytes, another inode). The same file
// makes one loader, whose names bind to the main executable; both entries
// stay in the options' input list.
TEST_F(InputFilesTest, BundleLoaderNamedTwice) {
    const std::string ka = std::string(KA_BINARY_DIR) + "/ka";
    const std::string host = input("dylib_executable");
    const std::string link = path("host_link");
    ASSERT_EQ(::symlink(host.c_str(), link.c_str()), 0);
    const std::string other = write("host_copy", readWholeFile(host));
    struct Case {
        std::vector<std::string> loaders;
        std::string failure; // "" when the link succeeds
    } cases[] = {
        {{host}, ""},
        {{host, host}, ""},
        {{host, link}, ""},
        {{host, other}, "ka: -bundle_loader given twice with different files: " + host + " and " + other},
    };
    for (const Case& c : cases) {
        const std::string out = path("plug.bundle");
        // These arguments are used twice: for the ka process and, below, for an Options object in
        // this process whose input list can be examined.
        std::vector<std::string> args = {"-arch", "x86_64", "-bundle", "-tarnos_version_min", "10.8",
                                         input("dylib_plug.o"), input("dylib_stubs_basal_x86_64"), "-o", out};
        for (const std::string& loader : c.loaders)
            args.insert(args.end(), {"-bundle_loader", loader});
        std::vector<std::string> command = {ka};
        command.insert(command.end(), args.begin(), args.end());
        const katest::CommandResult r = katest::runCommand(command, "2>&1");
        const std::string what = std::to_string(c.loaders.size()) + " loader(s), last " + c.loaders.back();
        if (!c.failure.empty()) {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.output, c.failure + "\n") << what;
            // No bundle may be left behind by a failed link. The check works because each
            // successful case removes its own output.
            EXPECT_NE(::access(out.c_str(), F_OK), 0) << what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << what << ": " << r.output;
        EXPECT_EQ(r.output, "") << what;
        // The pointer and the call bind to the main executable; the loader
        // gets no load command.
        const auto objdump = [&](const char* option) {
            return katest::runCommand({KA_LLVM_OBJDUMP, "--macho", option, out}, "2>&1").output;
        };
        const std::regex toLoader(R"(main-executable +_exported_from_main)");
        EXPECT_TRUE(std::regex_search(objdump("--bind"), toLoader)) << what;
        EXPECT_TRUE(std::regex_search(objdump("--lazy-bind"), toLoader)) << what;
        EXPECT_EQ(objdump("--dylibs-used").find("dylib_executable"), std::string::npos) << what;
        std::remove(out.c_str());

        // Every -bundle_loader is an entry of the input list.
        std::vector<const char*> argv = {"ka"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        Options opts(int(argv.size()), argv.data());
        size_t loaders = 0;
        for (const Options::FileInfo& info : opts.inputFiles())
            loaders += info.bundleLoader ? 1 : 0;
        EXPECT_EQ(loaders, c.loaders.size()) << what;
        // With two paths to the same file, the first one given is kept.
        EXPECT_STREQ(opts.bundleLoader(), host.c_str()) << what;
    }
}

// The failure lines of the linker itself, for failures of the input files.
TEST_F(InputFilesTest, LinkerFailureLines) {
    const std::string ka = std::string(KA_BINARY_DIR) + "/ka";
    const std::string text = write("text", std::string(24, 'A'));
    const std::string foreign = "file was built for " + unsupportedFormat(16) +
                                " which is not the architecture being linked (x86_64): " + text;
    // The program adds the last part of these lines: "for architecture" when -arch was given, "for
    // inferred architecture" when the manager chose the name itself. The texts the manager throws,
    // as compared in the tests above, do not contain it.
    struct Case {
        std::vector<std::string> args;
        std::string firstLine; // "" when the output is only the last line
        std::string lastLine;
    } cases[] = {
        {{}, "ka: warning: -arch not specified", "ka: no object files specified for inferred architecture x86_64"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.6"}, "", "ka: no object files specified for architecture x86_64"},
        {{"-Z", "-arch_errors_fatal", text}, "ka: warning: -arch not specified",
         "ka: " + foreign + " for inferred architecture x86_64"},
        {{"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.6", "-arch_errors_fatal", text}, "",
         "ka: " + foreign + " for architecture x86_64"},
        {{"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.6", input("inputs_lib_notoc.a")}, "",
         "ka: archive has no table of contents for architecture x86_64"},
        {{"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.6", "-all_load", input("inputs_lib_text.a")}, "",
         "ka: in " + input("inputs_lib_text.a") + "(inputs_notes.txt), archive member 'inputs_notes.txt' with "
         "length 56 is not mach-o or llvm bitcode for architecture x86_64"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {ka};
        args.insert(args.end(), c.args.begin(), c.args.end());
        katest::CommandResult r = katest::runCommand(args, "2>&1 </dev/null");
        EXPECT_EQ(r.status, 1);
        // With -arch the output is one line and is compared whole. An inferred architecture brings
        // its warning first, and other lines may follow it, so there only the beginning and the
        // end are compared.
        if (c.firstLine.empty()) {
            EXPECT_EQ(r.output, c.lastLine + "\n");
        } else {
            EXPECT_EQ(r.output.rfind(c.firstLine + "\n", 0), 0u) << r.output;
            EXPECT_GE(r.output.size(), c.lastLine.size() + 1);
            EXPECT_EQ(r.output.substr(r.output.size() - c.lastLine.size() - 1), c.lastLine + "\n") << r.output;
        }
    }
}

} // namespace
