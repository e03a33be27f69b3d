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

// Each case damages one field of the LC_UNIXTHREAD image and expects the
// runner to refuse with status 126 and its text, never to crash or run it.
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
    };
    const std::vector<uint8_t> good = readBytes(kInputs + "/runner_thread.out");
    ASSERT_GT(good.size(), thread + 184);
    char dir[] = "/tmp/ka-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        const std::string path = std::string(dir) + "/image";
        {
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

} // namespace
