// C++ exceptions through images linked by ka: a main executable and its
// dylib libeh (tests/inputs/eh) throw across object files and across the
// boundary between the two images, catch by type, rethrow, and run
// destructors while unwinding. The test runner registers each image's
// __eh_frame with the host's unwinder and binds the C++ runtime to the
// host's, so the programs must print what their g++-built Linux versions
// print.
//
// The programs are x86_64 only. The 32-bit runners run i386 and armv7 C and
// C++ programs, but not C++ that catches: the host's unwinders cannot walk
// those images' frames. On i386 this target's call-frame records number esp
// and ebp the other way round from the host's 32-bit unwinder, which would
// misread every frame (and clang writes no landing pads for these targets, so
// catching code is hand-written x86_64 assembly only); on armv7 the host's ARM
// C++ runtime unwinds through ARM exception-index tables with its own
// personality routine, not through __eh_frame. The 32-bit runners therefore
// register no call-frame information.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ObjectReading.h"
#include "RunCommand.h"
#include "TestFiles.h"

using namespace katest;

namespace {

const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";
const std::string kBasalDir = std::string(KA_TEST_INPUTS_DIR) + "/basal/x86_64";
const std::string kNative = std::string(KA_TEST_INPUTS_DIR) + "/eh_native/ehmain";
const char* const kLibehInstallName = "/opt/eh/libeh.dylib";

CommandResult link(std::vector<std::string> args, const std::string& out) {
    std::vector<std::string> all = {kKa, "-arch", "x86_64", "-tarnos_version_min", "10.8", "-L" + kBasalDir, "-lBasal",
                                    "-Z"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", out});
    return runCommand(all, "2>&1");
}

// libeh and the main executable, with `extra` objects added to the latter;
// with `merged`, each image is linked from one object that ka -r made of its
// objects.
struct EhProgram {
    TempDir dir;
    std::string libeh = dir / "libeh.dylib";
    std::string main = dir / "ehmain";
    bool linked = false;

    explicit EhProgram(const std::vector<std::string>& extra = {}, bool merged = false) {
        std::vector<std::string> libObjects = {inputPath("eh_errors.o"), inputPath("eh_guard.o")};
        std::vector<std::string> mainObjects = {inputPath("eh_main.o"), inputPath("eh_deep.o")};
        if (merged) {
            for (auto [objects, name] : {std::pair{&libObjects, "libeh.o"}, std::pair{&mainObjects, "ehmain.o"}}) {
                std::vector<std::string> args = {kKa, "-r", "-arch", "x86_64", "-o", dir / name};
                args.insert(args.end(), objects->begin(), objects->end());
                const CommandResult r = runCommand(args, "2>&1");
                EXPECT_EQ(r.status, 0) << r.output;
                *objects = {dir / name};
            }
        }
        libObjects.insert(libObjects.begin(), {"-dylib", "-install_name", kLibehInstallName});
        const CommandResult lib = link(libObjects, libeh);
        EXPECT_EQ(lib.status, 0) << lib.output;
        EXPECT_EQ(lib.output, "");
        std::vector<std::string> inputs = mainObjects;
        inputs.push_back(libeh);
        inputs.insert(inputs.end(), extra.begin(), extra.end());
        const CommandResult exe = link(inputs, main);
        EXPECT_EQ(exe.status, 0) << exe.output;
        EXPECT_EQ(exe.output, "");
        linked = lib.status == 0 && exe.status == 0;
    }

    CommandResult run(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = {KA_RUNNER};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--dylib", std::string(kLibehInstallName) + "=" + libeh, main});
        return runCommand(args, "2>&1");
    }
};

// The address and size of the image's __eh_frame; 0 and 0 when it has none.
std::pair<uint64_t, uint64_t> ehFrameOf(const std::string& image) {
    for (const std::string& line :
         lines(runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", image}, "2>/dev/null").output)) {
        unsigned index;
        char name[64];
        unsigned long long size, address;
        if (std::sscanf(line.c_str(), "%u %63s %llx %llx", &index, name, &size, &address) == 4 &&
            std::string(name) == "__eh_frame")
            return {address, size};
    }
    return {0, 0};
}

// The address just past __TEXT,__eh_frame and the end of the __TEXT segment.
void textEnds(const std::string& image, uint64_t& ehFrameEnd, uint64_t& segmentEnd) {
    const auto [address, size] = ehFrameOf(image);
    ehFrameEnd = address + size;
    segmentEnd = 0;
    const std::vector<std::string> headers =
        lines(runCommand({KA_LLVM_OBJDUMP, "--macho", "--private-headers", image}, "2>/dev/null").output);
    for (size_t i = 0; i + 2 < headers.size(); ++i) {
        unsigned long long address, size;
        if (headers[i].find("segname __TEXT") != std::string::npos &&
            std::sscanf(headers[i + 1].c_str(), " vmaddr %llx", &address) == 1 &&
            std::sscanf(headers[i + 2].c_str(), " vmsize %llx", &size) == 1)
            segmentEnd = address + size;
    }
}

// What the native build prints, once.
const CommandResult& nativeRun() {
    static const CommandResult result = runCommand({kNative}, "2>&1");
    return result;
}

// The program at the runner's choice of address and at two chosen slides
// prints what the native build prints: every case of the native run, in
// order, the destructors' lines included.
TEST(CxxExceptions, ProgramsPrintWhatTheirNativeBuildsPrint) {
    const EhProgram p;
    ASSERT_TRUE(p.linked);
    const CommandResult& native = nativeRun();
    ASSERT_EQ(native.status, 0) << native.output;
    // The native run shows each way through: handled in libeh, rethrown from
    // it, caught by base class, by pointer type, by catch-all, thrown from a
    // callback in the main executable, and rethrown within one function.
    for (const char* line : {"guarded: int 42 handled\n", "case 2: ParseError 20 at line 107\n",
                             "case 3: Error 30 (Error)\n", "case 5: text \"text\"\n", "case 6: something else\n",
                             "case 7: IoError 70 (IoError)\n", "leave step 7\nleave deep 0\n",
                             "outer: IoError 10\n"})
        EXPECT_NE(native.output.find(line), std::string::npos) << line;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--slide=0x10000000"}, {"--slide=0x7f0000000"}}) {
        const CommandResult ours = p.run(options);
        EXPECT_EQ(ours.output, native.output) << (options.empty() ? "" : options[0]);
        EXPECT_EQ(ours.status, native.status);
    }
}

// Images linked from ka -r output throw and catch as well: the merged
// objects keep the call frames, LSDAs and personalities.
TEST(CxxExceptions, ProgramsLinkedFromRelocatableOutputPrintTheSame) {
    const EhProgram p({}, true);
    ASSERT_TRUE(p.linked);
    const CommandResult ours = p.run();
    EXPECT_EQ(ours.output, nativeRun().output);
    EXPECT_EQ(ours.status, 0);
}

// The unwinder walks registered call frames up to a zero length word, which
// a Mach-O __eh_frame does not end with; the runner must make sure one
// follows even when the section ends exactly at the end of its segment,
// where the next bytes belong to the next segment or to nothing. A few bytes
// of __TEXT,__const push the section there.
TEST(CxxExceptions, CallFramesEndingTheirSegmentStillUnwind) {
    TempDir dir;
    bool found = false;
    for (unsigned pad = 1; pad <= 16 && !found; ++pad) {
        const std::string source = dir / "pad.s";
        std::ofstream(source) << "\t.section\t__TEXT,__const\n\t.globl\t_pad\n_pad:\n\t.space\t" << pad
                              << "\n\t.subsections_via_symbols\n";
        const std::string object = dir / "pad.o";
        ASSERT_EQ(runCommand({KA_LLVM_MC, "-triple=x86_64-none-macho", "-filetype=obj", source, "-o", object}).status,
                  0);
        const EhProgram p({object});
        ASSERT_TRUE(p.linked);
        uint64_t ehFrameEnd, segmentEnd;
        textEnds(p.main, ehFrameEnd, segmentEnd);
        ASSERT_GT(ehFrameEnd, 0x100000000u);
        if (ehFrameEnd != segmentEnd)
            continue;
        found = true;
        const CommandResult ours = p.run();
        EXPECT_EQ(ours.output, nativeRun().output) << "padded by " << pad;
        EXPECT_EQ(ours.status, 0);
    }
    EXPECT_TRUE(found) << "no padding put __eh_frame at the end of __TEXT";
}

// Call frames the runner cannot copy are a failure of the runner (status
// 126) naming what it met, never a copy that points elsewhere. Each case
// patches the first CIE (augmentation "zPLR", personality pointer encoded
// 0x9B) or the FDE after it.
TEST(CxxExceptions, RunnerRefusesCallFramesItCannotCopy) {
    const EhProgram p;
    ASSERT_TRUE(p.linked);
    // __TEXT maps the file from its start.
    const uint64_t ehFrame = ehFrameOf(p.main).first - 0x100000000;
    ASSERT_LT(ehFrame, 0x100000u);
    const std::string original = readWholeFile(p.main);
    ASSERT_EQ(original.substr(ehFrame + 8, 7), std::string("\x01zPLR\0\x01", 7));
    ASSERT_EQ(uint8_t(original[ehFrame + 18]), 0x9B);
    struct Case {
        const char* what;
        uint64_t offset;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"record past the section", 0, std::string("\xF0\xFF\x00\x00", 4), "the record at offset 0x0 does not fit"},
        {"CIE version", 8, "\x02", "the CIE at offset 0x0 has version 2"},
        {"unknown augmentation", 10, "Q", "has augmentation \"zQLR\""},
        {"unknown pointer format", 18, "\x9F", "pointer encoding 0x9f has an unknown format"},
        {"pointer relative to data", 18, "\x3B", "pointer encoding 0x3b at offset 0x13 is not one this runner moves"},
        {"FDE naming no CIE", 0x24, std::string("\x10\x00\x00\x00", 4), "an FDE points at offset 0x14, which holds no CIE"},
    };
    for (const Case& c : cases) {
        std::string bytes = original;
        bytes.replace(ehFrame + c.offset, c.bytes.size(), c.bytes);
        std::ofstream(p.main, std::ios::binary | std::ios::trunc) << bytes;
        const CommandResult r = p.run();
        EXPECT_EQ(r.status, 126) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
    }
}

} // namespace
