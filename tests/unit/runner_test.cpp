// The test runner for linked x86_64 programs, proven on hand-made images
// before the linker's own output depends on it; the i386 and armv7
// runners' entry through a thread state; and where i386 programs run.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"

using katest::runCommand;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { std::memcpy(&b[off], &v, 8); }

TEST(Runner, EntersThroughUnixThreadWithArgumentsAndZeroFill) {
    // Prints argv[1] and a newline from __DATA; exits with argc + 41.
    auto r = runCommand({KA_RUNNER, kInputs + "/runner_thread.out", "hello"});
    EXPECT_EQ(r.output, "hello\n");
    EXPECT_EQ(r.status, 43);
    r = runCommand({KA_RUNNER, kInputs + "/runner_thread.out", "a", "b"});
    EXPECT_EQ(r.output, "a\n");
    EXPECT_EQ(r.status, 44);
}

// The 32-bit runners enter a static image with the stack pointer at argc
// and the saved program counter, in Thumb state for an armv7 entry that
// asks for it; the image lies above the lowest address the host maps. One
// case per runner, so that a missing runner skips its own case alone.
struct ThreadEntry {
    const char* arch;
    const char* versionOption;
    const char* version;
};

void PrintTo(const ThreadEntry& c, std::ostream* out) { *out << c.arch; }

class ThirtyTwoBitImages : public ::testing::TestWithParam<ThreadEntry> {};

TEST_P(ThirtyTwoBitImages, EnterThroughTheirThreadState) {
    const ThreadEntry& c = GetParam();
    const katest::ArchRunner runner = katest::runnerFor(c.arch);
    if (!runner.available())
        GTEST_SKIP() << runner.whyMissing;
    katest::TempDir dir;
    const std::string image = dir / c.arch;
    const auto link = runCommand({std::string(KA_BINARY_DIR) + "/ka", "-arch", c.arch, c.versionOption, c.version,
                                  "-static", "-e", "_start", "-pagezero_size", "0x100000",
                                  kInputs + "/runner_thread_" + c.arch + ".o", "-o", image});
    ASSERT_EQ(link.status, 0) << link.output;
    EXPECT_EQ(link.output, "");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"hello"}, {"a", "b"}}) {
        std::vector<std::string> command = runner.command;
        command.push_back(image);
        command.insert(command.end(), args.begin(), args.end());
        const auto r = runCommand(command);
        EXPECT_EQ(r.output, args.front() + "\n");
        EXPECT_EQ(r.status, int(42 + args.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Archs, ThirtyTwoBitImages,
                         ::testing::Values(ThreadEntry{"i386", "-tarnos_version_min", "10.6"},
                                           ThreadEntry{"armv7", "-pell_version_min", "4.3"}),
                         [](const ::testing::TestParamInfo<ThreadEntry>& info) { return info.param.arch; });

// An i386 program runs as the build's probe ran: directly where the kernel
// ran the probe, under the emulator it fell back to otherwise; and under
// qemu-i386 whenever KATEST_I386_UNDER_QEMU=1 asks for it. The runner, run
// through the command that the tests' i386 programs take, reports the
// machine that uname gives it: the probe's own (x86_64 where the kernel ran
// it) with the switch off, qemu-i386's i386 machine (i686) with it on.
// (Where the kernel refuses i386 programs both run under qemu-i386: the
// native path is checked only where the kernel runs them.)
TEST(Runner, I386ProgramsRunWhereTheProbeAndTheSwitchSay) {
    if (!katest::runnerFor("i386").available())
        GTEST_SKIP() << katest::runnerFor("i386").whyMissing;
    struct utsname host;
    ASSERT_EQ(uname(&host), 0);
    // The switch as the test found it, restored at its end.
    struct KeptSwitch {
        const char* value = std::getenv(katest::kI386UnderQemu);
        std::string kept = value != nullptr ? value : "";
        ~KeptSwitch() {
            if (value != nullptr)
                setenv(katest::kI386UnderQemu, kept.c_str(), 1);
            else
                unsetenv(katest::kI386UnderQemu);
        }
    } keptSwitch;
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "switch on" : "switch off");
        if (forced)
            setenv(katest::kI386UnderQemu, "1", 1);
        else
            unsetenv(katest::kI386UnderQemu);
        const katest::ArchRunner runner = katest::runnerFor("i386");
        if (forced && *KA_QEMU_I386 == '\0') {
            // Without qemu-i386 the switch gives no runner, and says why.
            EXPECT_FALSE(runner.available());
            EXPECT_NE(runner.whyMissing.find("qemu-i386"), std::string::npos) << runner.whyMissing;
            continue;
        }
        ASSERT_TRUE(runner.available()) << runner.whyMissing;
        std::vector<std::string> command = runner.command;
        command.push_back("--machine");
        const auto r = runCommand(command, "2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string machine = r.output.substr(0, r.output.find('\n'));
        if (forced) {
            EXPECT_TRUE(std::regex_match(machine, std::regex("i[3-6]86"))) << machine;
            EXPECT_NE(machine, host.machine) << "not emulated";
        } else {
            EXPECT_EQ(machine, KA_RUNNER32_PROBE_MACHINE)
                << "the probe ran " << (*KA_RUNNER32_EMULATOR ? "under " KA_RUNNER32_EMULATOR : "directly");
        }
    }
}

TEST(Runner, CallsMainWithEnvironmentAndReturnsItsResult) {
    auto r = runCommand({"env", "-i", "KA_RUNNER_TEST=yes", KA_RUNNER, kInputs + "/runner_main.out", "x", "y"});
    EXPECT_EQ(r.output, "KA_RUNNER_TEST=yes");
    EXPECT_EQ(r.status, 53);
}

// Each case damages one field of the LC_UNIXTHREAD image, or names a directory
// instead of an image, and expects the runner to refuse with status 126 and
// its text, never to crash or run it.
TEST(Runner, RefusesMalformedOrUnrunnableImages) {
    // Layout of runner_thread.out: header (32 bytes); __PAGEZERO at 32 (72 bytes),
    // __TEXT at 104 (152), __DATA at 256 (152), LC_UNIXTHREAD at 408 (184).
    const size_t text = 104, data = 256, thread = 408;
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
        const char* message;
    };
    const Case cases[] = {
        {"bad magic", [](std::vector<uint8_t>& b) { put32(b, 0, 0xfeedface); },
         "not a 64-bit little-endian Mach-O image"},
        {"i386 cpu", [](std::vector<uint8_t>& b) { put32(b, 4, 7); }, "cpu type 0x7 is not x86_64"},
        {"object file", [](std::vector<uint8_t>& b) { put32(b, 12, 1); }, "file type 1 is not an executable"},
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(20); }, "Mach-O header"},
        {"commands past the file", [](std::vector<uint8_t>& b) { put32(b, 20, 0x10000); },
         "load commands (offset 0x20, 65536 bytes) lies outside"},
        {"zero command size", [](std::vector<uint8_t>& b) { put32(b, text + 4, 0); }, "has a bad size 0"},
        {"command past the commands", [](std::vector<uint8_t>& b) { put32(b, thread + 4, 192); },
         "has a bad size 192"},
        {"too many sections", [](std::vector<uint8_t>& b) { put32(b, text + 64, 5); },
         "5 section records do not fit"},
        {"segment past the file", [](std::vector<uint8_t>& b) { put64(b, data + 40, 0x100000); },
         "segment contents"},
        {"file size over memory size", [](std::vector<uint8_t>& b) { put64(b, data + 32, 8); },
         "exceeds its memory size"},
        {"wrapping segment", [](std::vector<uint8_t>& b) { put64(b, data + 32, ~uint64_t(0) - 0x1000); },
         "wraps around"},
        {"unaligned segment", [](std::vector<uint8_t>& b) { put64(b, data + 24, 0x100001800); },
         "not page aligned"},
        {"overlapping segments", [](std::vector<uint8_t>& b) { put64(b, data + 24, 0x100000000); },
         "already in use"},
        {"entry outside code", [](std::vector<uint8_t>& b) { put64(b, thread + 16 + 8 * 16, 0x100001000); },
         "entry address 0x100001000 is not inside an executable segment"},
        {"wrong thread flavor", [](std::vector<uint8_t>& b) { put32(b, thread + 8, 1); },
         "has no x86_THREAD_STATE64"},
        {"state longer than command", [](std::vector<uint8_t>& b) { put32(b, thread + 12, 100); },
         "state of 100 words runs past the command"},
        {"dylib command without a name", [](std::vector<uint8_t>& b) { put32(b, thread, 0xC); },
         "dylib command 0xc has its name at offset 4, outside its 184 bytes"},
        {"unknown required command", [](std::vector<uint8_t>& b) { put32(b, thread, 0x80000099); },
         "load command 0x80000099 is required"},
        {"no entry", [](std::vector<uint8_t>& b) { put32(b, 16, 3); }, "no entry point command"},
        {"a directory", nullptr, "is not a regular file"}, // the runner is given the directory itself
    };
    const std::vector<uint8_t> good = readBytes(kInputs + "/runner_thread.out");
    ASSERT_GT(good.size(), thread + 184);
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        std::string path = dir;
        if (c.edit != nullptr) {
            std::vector<uint8_t> bytes = good;
            c.edit(bytes);
            path += "/image";
            writeBytes(path, bytes);
        }
        auto r = runCommand({KA_RUNNER, path});
        EXPECT_EQ(r.status, 126) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.rfind("karunner: ", 0), 0u) << c.what << ": " << r.output;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// The hand-made position-independent image writes "moved" only when its
// pointer was slid with it, and exits with bits 28-33 of its own address.
TEST(Runner, SlidesPositionIndependentImagesAndAppliesLocalRelocations) {
    struct Case {
        const char* option;
        int status; // -1: any slide the runner picks
    };
    const Case cases[] = {
        {nullptr, -1},
        {"--slide=0", 16},
        {"--slide=0x10000000", 17},
        {"--slide=-0x80000000", 8},
        {"--slide=4096", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option != nullptr ? c.option : "default slide");
        std::vector<std::string> args = {KA_RUNNER};
        if (c.option != nullptr)
            args.push_back(c.option);
        args.push_back(kInputs + "/runner_pie.out");
        auto r = runCommand(args);
        EXPECT_EQ(r.output, "moved\n");
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        } else {
            EXPECT_NE(r.status, 99);
            EXPECT_NE(r.status, 126);
        }
    }
    // With loader information the rebase stream describes the pointers to
    // slide; here it is the file's first bytes, which are no rebase opcodes.
    const std::vector<uint8_t> pie = readBytes(kInputs + "/runner_pie.out");
    ASSERT_GE(pie.size(), 0x2008u);
    std::vector<uint8_t> rebased = pie;
    put32(rebased, 560, 0x80000022); // LC_DYSYMTAB becomes LC_VORN_INFO_ONLY with 8 bytes of rebase records
    put32(rebased, 560 + 12, 8);
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/rebased";
    writeBytes(path, rebased);
    for (const char* slide : {"--slide=0", "--slide=0x1000"}) {
        auto r = runCommand({KA_RUNNER, slide, path});
        EXPECT_EQ(r.status, 126) << slide;
        EXPECT_NE(r.output.find("rebase stream of " + path + ": unknown opcode 0xcf at offset 0x0"), std::string::npos)
            << slide << ": " << r.output;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// Damaged relocation tables and slides the runner cannot honour are refused
// with status 126 before the image runs.
TEST(Runner, RefusesSlidesItCannotHonour) {
    // Layout of runner_pie.out: header flags at 24; LC_DYSYMTAB at 560 (80 bytes:
    // nextrel at +68, locreloff at +72, nlocrel at +76); the relocation record at 0x2000.
    const size_t dysymtab = 560, record = 0x2000;
    struct Case {
        const char* what;
        const char* slide;
        void (*edit)(std::vector<uint8_t>&);
        const char* message;
    };
    const Case cases[] = {
        {"slide not a number", "--slide=0x1000x", nullptr, "bad slide in --slide=0x1000x"},
        {"slide not page sized", "--slide=0x800", nullptr, "slide 0x800 is not a multiple of the page size"},
        {"slide past the address space", "--slide=0x7fff00000000", nullptr, "moves the image out of the address space"},
        {"slide below zero", "--slide=-0x200000000", nullptr, "moves the image out of the address space"},
        {"not position independent", "--slide=0x1000", [](std::vector<uint8_t>& b) { put32(b, 24, 1); },
         "the image is not position independent (no MH_PIE)"},
        {"short LC_DYSYMTAB", nullptr, [](std::vector<uint8_t>& b) { put32(b, dysymtab + 4, 72); },
         "LC_DYSYMTAB is only 72 bytes"},
        {"external relocations", nullptr, [](std::vector<uint8_t>& b) { put32(b, dysymtab + 68, 1); },
         "the image has external relocations"},
        {"table past the file", nullptr, [](std::vector<uint8_t>& b) { put32(b, dysymtab + 72, 0x100000); },
         "local relocation table"},
        {"too many records", nullptr, [](std::vector<uint8_t>& b) { put32(b, dysymtab + 76, 0x20000000); },
         "local relocation table"},
        {"external record", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x0E000001); },
         "local relocation 0 is not an 8-byte absolute pointer (extern 1"},
        {"pc-relative record", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x07000001); },
         "pcrel 1"},
        {"4-byte record", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x04000001); },
         "length 2"},
        {"other type", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x16000001); }, "type 1"},
        {"no section", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x06000000); },
         "local relocation 0 names section 0 of 3"},
        {"section past the last", nullptr, [](std::vector<uint8_t>& b) { put32(b, record + 4, 0x06000004); },
         "names section 4 of 3"},
        {"place outside the segments", nullptr, [](std::vector<uint8_t>& b) { put32(b, record, 0x3000); },
         "local relocation 0 at 0x100004000 is not inside a mapped segment"},
        {"place across a segment end", nullptr, [](std::vector<uint8_t>& b) { put32(b, record, 0xffc); },
         "at 0x100001ffc is not inside a mapped segment"},
        {"place in page zero", nullptr, [](std::vector<uint8_t>& b) { put32(b, record, 0x80000000); },
         "is not inside a mapped segment"},
    };
    const std::vector<uint8_t> good = readBytes(kInputs + "/runner_pie.out");
    ASSERT_GE(good.size(), record + 8);
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.edit != nullptr)
            c.edit(bytes);
        const std::string path = std::string(dir) + "/image";
        writeBytes(path, bytes);
        std::vector<std::string> args = {KA_RUNNER};
        if (c.slide != nullptr)
            args.push_back(c.slide);
        args.push_back(path);
        auto r = runCommand(args);
        EXPECT_EQ(r.status, 126) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find("moved"), std::string::npos) << c.what << ": " << r.output;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// The dynamic fixtures: a position-independent main executable, the dylib it
// loads (libkrtop) and the dylib that one re-exports (libkrbottom).
const std::string kDynMain = kInputs + "/runner_dyn_main.out";
const std::string kDynTop = kInputs + "/runner_dyn_top.out";
const std::string kDynBottom = kInputs + "/runner_dyn_bottom.out";
const char* const kDynOutput = "rebased ok\n"
                               "trace 1234 2 3 4 5 2.50 0.25 3.5 4.5 5.5 6.5 7.5 8.5\n"
                               "twice 42 thrice 15 flat 14 self 77\n"
                               "coalesced 5\n";

// The main executable's output shows, in order: a rebased pointer and a
// pointer bound to the host's puts; the initializers of bottom, top (its
// routine before its initializer pointers) and the main executable; a
// first call through a lazy stub that goes through the helper and the
// runner's trampoline with its argument registers intact; lazy, re-exported
// (by name and by whole dylib), flat and self bindings; weak coalescing to
// the strong definition. The absent weak dylib's import must be 0 (else 92).
TEST(Runner, LoadsDylibsBindsAndRunsInitializersAtEverySlide) {
    for (const char* slide : {"", "--slide=0", "--slide=0x20000000", "--slide=-0x80000000"}) {
        SCOPED_TRACE(slide);
        std::vector<std::string> args = {KA_RUNNER};
        if (*slide != '\0')
            args.push_back(slide);
        args.insert(args.end(), {"--dylib", "/usr/lib/libkrtop.dylib=" + kDynTop,
                                 "--dylib=/usr/lib/libkrbottom.dylib=" + kDynBottom, kDynMain});
        auto r = runCommand(args, "2>/dev/null");
        EXPECT_EQ(r.output, kDynOutput);
        EXPECT_EQ(r.status, 7);
    }
}

// Images and maps the loader must refuse with status 126 and its text: each
// case edits bytes of one fixture (0 main, 1 top, 2 bottom) or changes the
// command line.
TEST(Runner, RefusesDynamicImagesAndMapsItCannotLoad) {
    const std::string top = "/usr/lib/libkrtop.dylib=", bottom = "/usr/lib/libkrbottom.dylib=";
    struct Case {
        const char* what;
        int file;
        size_t offset;
        std::vector<uint8_t> bytes;
        std::vector<std::string> map; // empty: the fixtures' own
        const char* message;
    };
    const Case cases[] = {
        {"missing dylib", 0, 0, {}, {"--dylib", bottom + "BOTTOM"},
         "needs dylib /usr/lib/libkrtop.dylib, which is not in the runner's dylib map"},
        {"missing re-exported dylib", 0, 0, {}, {"--dylib", top + "TOP"},
         "needs dylib /usr/lib/libkrbottom.dylib, which is not in the runner's dylib map"},
        {"system library mapped", 0, 0, {}, {"--dylib", "/usr/lib/libBasal.B.dylib=TOP"},
         "/usr/lib/libBasal.B.dylib is the host's C library under this runner"},
        {"dylib mapped twice", 0, 0, {}, {"--dylib", top + "TOP", "--dylib", top + "BOTTOM"},
         "dylib /usr/lib/libkrtop.dylib is mapped twice"},
        {"mapping without a path", 0, 0, {}, {"--dylib", top}, "bad dylib mapping"},
        {"unknown option", 0, 0, {}, {"--bind-now"}, "unknown option --bind-now"},
        {"an executable as a dylib", 0, 0, {}, {"--dylib", top + "MAIN", "--dylib", bottom + "BOTTOM"},
         "file type 2 is not a dylib"},
        {"symbol not exported", 0, 0, {}, {"--dylib", top + "BOTTOM", "--dylib", bottom + "BOTTOM"},
         "MAIN binds _thrice, which BOTTOM does not export"},
        {"rebase segment index", 0, 0x2001, {0x2F}, {}, "rebase stream of MAIN names segment 15 of 4"},
        {"rebase in page zero", 0, 0x2001, {0x20}, {},
         "rebase stream of MAIN writes at 0x40, in unmapped segment __PAGEZERO"},
        {"dylibs without loader information", 0, 560, {0x22, 0x00, 0x00, 0x00}, {},
         "MAIN loads dylibs without compressed loader information"},
        {"rebase outside its segment", 0, 0x2006, {0x7F}, {},
         "rebase stream of MAIN writes at 0x100005000, outside segment __DATA"},
        {"unknown bind opcode", 0, 0x2010, {0xD0}, {}, "bind stream of MAIN: unknown opcode 0xd0 at offset 0x0"},
        {"ordinal past the dylibs", 0, 0x2030, {0x14}, {},
         "MAIN binds _gone from library ordinal 4, but loads 3 dylibs"},
        {"unknown special ordinal", 0, 0x204D, {0x3D}, {}, "binds _twice from special library ordinal -3"},
        {"weak bind of unknown type", 0, 0x2074, {0x55}, {},
         "weak-bind stream of MAIN: bind type 5 for _coalesced is not one this runner applies"},
        {"trie child outside the trie", 0, 0x20A4, {0x7F}, {}, "export trie of MAIN: offset 0x7f lies outside its 40 bytes"},
        {"export trie past the file", 0, 604, {0x00, 0x00, 0x01, 0x00}, {}, "export trie (offset 0x20a0, 65536 bytes)"},
        {"lazy record outside the stream", 0, 0x5AB, {0x00, 0x10}, {},
         "lazy binding: offset 0x1000 lies outside the 27-byte lazy-bind stream of MAIN"},
        {"lazy record that binds nothing", 0, 0x5AB, {0x0D}, {},
         "lazy binding: the record at offset 0xd of MAIN binds nothing"},
        {"re-export from no dylib", 1, 0x2063, {0x02}, {}, "TOP re-exports _thrice from library ordinal 2, but loads 1 dylibs"},
        {"routine outside code", 1, 648, {0x00, 0x10}, {},
         "TOP: LC_ROUTINES_64 initializer 0x1000 is not inside an executable segment"},
        {"initializer pointing at data", 2, 0x1100, {0x00, 0x10}, {},
         "BOTTOM: initializer pointer at 0x1100 holds"},
    };
    const std::string files[] = {kDynMain, kDynTop, kDynBottom};
    const char* const names[] = {"MAIN", "TOP", "BOTTOM"};
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        std::string paths[3];
        for (int i = 0; i < 3; ++i) {
            paths[i] = std::string(dir) + "/" + names[i];
            std::vector<uint8_t> bytes = readBytes(files[i]);
            ASSERT_GT(bytes.size(), 0x2000u);
            if (i == c.file)
                for (size_t k = 0; k < c.bytes.size(); ++k)
                    bytes.at(c.offset + k) = c.bytes[k];
            writeBytes(paths[i], bytes);
        }
        auto withPaths = [&](std::string text) {
            for (int i = 0; i < 3; ++i)
                for (size_t at; (at = text.find(names[i])) != std::string::npos &&
                                (at == 0 || text[at - 1] == '=' || text[at - 1] == ' ');)
                    text.replace(at, std::strlen(names[i]), paths[i]);
            return text;
        };
        std::vector<std::string> args = {KA_RUNNER};
        if (c.map.empty()) {
            args.insert(args.end(), {"--dylib", top + paths[1], "--dylib", bottom + paths[2]});
        } else {
            for (const std::string& a : c.map)
                args.push_back(withPaths(a));
        }
        args.push_back(paths[0]);
        auto r = runCommand(args);
        EXPECT_EQ(r.status, 126) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(withPaths(c.message)), std::string::npos) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find("coalesced 5"), std::string::npos) << c.what << ": " << r.output;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// The system library that programs link against: one llvm-mc source made into
// a dylib by ka for each architecture, declaring the lazy binder (a name
// without a leading underscore) beside the C library's names.
TEST(Runner, SystemLibraryFixtureDeclaresTheBinderForEveryArchitecture) {
    for (const char* arch : {"x86_64", "i386", "armv7"}) {
        SCOPED_TRACE(arch);
        const std::string dylib = kInputs + "/basal/" + arch + "/libBasal.dylib";
        auto r = runCommand({KA_LLVM_NM, "-g", dylib});
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* symbol : {" T vorn_stub_binder\n", " T _printf\n", " T _qsort\n", " T _strtod\n",
                                   " T ___isoc99_sscanf\n", " D _stdout\n"})
            EXPECT_NE(r.output.find(symbol), std::string::npos) << symbol << r.output;
        r = runCommand({KA_LLVM_OBJDUMP, "--macho", "--dylib-id", dylib});
        EXPECT_NE(r.output.find("/usr/lib/libBasal.B.dylib"), std::string::npos) << r.output;
    }
}

} // namespace
