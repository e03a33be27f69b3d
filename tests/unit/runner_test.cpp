// The test runner for linked x86_64 programs, proven on hand-made images
// before the linker's own output depends on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunCommand.h"

using katest::runCommand;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        {"needs a dylib", [](std::vector<uint8_t>& b) { put32(b, thread, 0xC); }, "the image needs dylibs"},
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
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
    // A position-independent image whose pointers are described by rebase
    // records runs unslid, and refuses a slide.
    const std::vector<uint8_t> pie = readBytes(kInputs + "/runner_pie.out");
    ASSERT_GE(pie.size(), 0x2008u);
    std::vector<uint8_t> rebased = pie;
    put32(rebased, 560, 0x80000022); // LC_DYSYMTAB becomes LC_VORN_INFO_ONLY with 8 bytes of rebase records
    put32(rebased, 560 + 12, 8);
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/rebased";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(rebased.data()), std::streamsize(rebased.size()));
    }
    auto r = runCommand({KA_RUNNER, path});
    EXPECT_EQ(r.output, "moved\n");
    EXPECT_EQ(r.status, 16);
    r = runCommand({KA_RUNNER, "--slide=0x1000", path});
    EXPECT_EQ(r.status, 126);
    EXPECT_NE(r.output.find("rebase records are not applied by this runner"), std::string::npos) << r.output;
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
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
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

} // namespace
