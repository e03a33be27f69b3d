// ARM branch islands and ARM/Thumb branch shims through the whole linker.
// Each case writes a small armv7 assembly file whose __text is made large by
// .space fillers, assembles it with llvm-mc, links a static image and checks
// the branches with llvm-objdump: every call lands on an island or shim, and
// following islands and shims from there ends at the intended function.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

using katest::ProcessResult;
using katest::runProcess;

struct Image {
    ProcessResult link;
    std::string path;
    std::map<std::string, uint64_t> symbols; // name -> address (bit 0 clear)
    std::map<uint64_t, std::string> names;   // address -> name

    bool has(const std::string& name) const { return symbols.count(name) != 0; }
    uint64_t at(const std::string& name) const {
        auto pos = symbols.find(name);
        EXPECT_NE(pos, symbols.end()) << "no symbol " << name;
        return pos == symbols.end() ? 0 : pos->second;
    }
    bool anyIsland() const {
        for (const auto& s : symbols)
            if (s.first.find(".island") != std::string::npos)
                return true;
        return false;
    }
};

// Assembles each source and links them with `libraries` into an image in `dir`.
Image build(const katest::TempDir& dir, const std::vector<std::string>& sources,
            const std::vector<std::string>& libraries = {}) {
    Image image;
    image.path = dir / "image";
    std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/ka", "-arch", "armv7", "-Z",
                                     "-tarnos_version_min", "10.6", "-e", "_main", "-o", image.path};
    // A program that calls into libraries is dynamic; the others are static.
    if (libraries.empty())
        args.push_back("-static");
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string src = dir / ("in" + std::to_string(i) + ".s"), obj = dir / ("in" + std::to_string(i) + ".o");
        std::ofstream(src) << "\t.syntax unified\n\t.section __TEXT,__text,regular,pure_instructions\n" << sources[i];
        ProcessResult as = runProcess({KA_LLVM_MC, "-triple=armv7-none-macho", "-filetype=obj", src, "-o", obj});
        EXPECT_EQ(as.status, 0) << as.err;
        args.push_back(obj);
    }
    for (const std::string& lib : libraries)
        args.push_back(std::string(KA_TEST_INPUTS_DIR) + "/" + lib);
    image.link = runProcess(args);
    if (image.link.status != 0)
        return image;
    ProcessResult nm = runProcess({KA_LLVM_NM, "-n", image.path});
    std::istringstream in(nm.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        if (!(fields >> addr >> type >> name)) // undefined symbols have no address
            continue;
        const uint64_t a = std::stoull(addr, nullptr, 16) & ~uint64_t(1);
        image.symbols[name] = a;
        image.names[a] = name;
    }
    return image;
}

// The one instruction at `addr`, disassembled as `triple` code.
std::string instructionAt(const Image& image, uint64_t addr, const char* triple) {
    char start[32], stop[32];
    std::snprintf(start, sizeof start, "--start-address=0x%llx", (unsigned long long)addr);
    std::snprintf(stop, sizeof stop, "--stop-address=0x%llx", (unsigned long long)addr + 4);
    ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "-d", std::string("--triple=") + triple, "--no-show-raw-insn",
                                  start, stop, image.path});
    std::istringstream in(r.out);
    std::string line;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%llx:", (unsigned long long)addr);
    while (std::getline(in, line)) {
        const size_t p = line.find_first_not_of(' ');
        if (p != std::string::npos && line.compare(p, std::strlen(prefix), prefix) == 0)
            return line.substr(p + std::strlen(prefix));
    }
    return "";
}

// The 32-bit word at `addr` (word aligned), read back from llvm-objdump's
// dump of __text.
uint32_t wordAt(const Image& image, uint64_t addr) {
    ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "-s", "--section=__text", image.path});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string base;
        if (!(fields >> base) || base.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        uint64_t at = std::stoull(base, nullptr, 16);
        std::string group;
        for (int i = 0; i < 4 && fields >> group && group.size() == 8; ++i, at += 4) {
            if (at != addr)
                continue;
            const uint32_t be = uint32_t(std::stoul(group, nullptr, 16));
            return (be >> 24) | ((be >> 8) & 0xFF00) | ((be << 8) & 0xFF0000) | (be << 24);
        }
    }
    ADD_FAILURE() << "no word at " << addr;
    return 0;
}

// The destination of the branch at `addr` ("bl 0x1234 <_x>" and the like).
uint64_t branchDestination(const Image& image, uint64_t addr, const char* triple, std::string* text = nullptr) {
    const std::string insn = instructionAt(image, addr, triple);
    if (text != nullptr)
        *text = insn;
    std::smatch m;
    if (!std::regex_search(insn, m, std::regex("\\b(b|bl|blx|b\\.w)\\s+0x([0-9a-f]+)")))
        return 0;
    return std::stoull(m[2].str(), nullptr, 16);
}

// Follows islands from the branch at `from` and returns the names passed
// through, ending with the name of the final destination.
std::vector<std::string> followBranch(const Image& image, uint64_t from, const char* triple) {
    std::vector<std::string> path;
    uint64_t at = from;
    const char* mode = triple;
    for (int hop = 0; hop < 8; ++hop) {
        std::string text;
        const uint64_t dest = branchDestination(image, at, mode, &text);
        auto pos = image.names.find(dest);
        if (dest == 0 || pos == image.names.end()) {
            path.push_back("?" + text);
            return path;
        }
        path.push_back(pos->second);
        if (pos->second.find(".island") == std::string::npos)
            return path;
        // A blx switches mode; an island's own mode follows from its branch.
        if (text.find("blx") != std::string::npos)
            mode = std::string(mode) == "thumbv7" ? "armv7" : "thumbv7";
        at = dest;
    }
    path.push_back("(loop)");
    return path;
}

const char* const kArmMain = "\t.globl _main\n\t.p2align 2\n\t.code 32\n_main:\n";
const char* const kThumbMain = "\t.globl _main\n\t.p2align 1\n\t.code 16\n\t.thumb_func _main\n_main:\n";

std::string armFunction(const std::string& name, const std::string& body) {
    return "\t.globl " + name + "\n\t.p2align 2\n\t.code 32\n" + name + ":\n" + body + "\tbx lr\n";
}
std::string thumbFunction(const std::string& name, const std::string& body) {
    return "\t.globl " + name + "\n\t.p2align 1\n\t.code 16\n\t.thumb_func " + name + "\n" + name + ":\n" + body +
           "\tbx lr\n";
}
std::string filler(const std::string& name, uint64_t bytes) {
    return "\t.p2align 2\n" + name + ":\n\t.space " + std::to_string(bytes) + "\n";
}

// ARM code: an ARM call just beyond the island distance, and a filler that
// brings the code to exactly `textSize` bytes.
TEST(BranchIslands, ArmThresholdsAndThumbBranches) {
    const struct {
        uint64_t textSize;
        bool thumbBl;
        bool islands;
    } cases[] = {
        {31999999, false, false},
        {32000000, false, true},
        // One Thumb bl anywhere lowers both thresholds on armv7.
        {17000000, false, false},
        {17000000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.textSize) + (c.thumbBl ? " with a Thumb bl" : ""));
        katest::TempDir dir;
        const uint64_t gap = c.thumbBl || c.textSize < 20000000 ? 0xE00000 + 20 : 0x1E00000 + 20;
        // _main (8) + gap + _far (4) + _thumb (4 or 0) + tail.
        const uint64_t thumbSize = c.thumbBl ? 4 : 0;
        const uint64_t tail = c.textSize - 12 - gap - thumbSize;
        const std::string thumb = "\t.p2align 1\n\t.code 16\n\t.thumb_func _thumb\n_thumb:\n\tbl _main\n";
        const std::string src = std::string(kArmMain) + "\tbl _far\n\tbx lr\n" + filler("_gap", gap) +
                                armFunction("_far", "") + (c.thumbBl ? thumb : "") + "_tail:\n\t.space " +
                                std::to_string(tail) + "\n\t.subsections_via_symbols\n";
        Image image = build(dir, {src});
        ASSERT_EQ(image.link.status, 0) << image.link.err;
        EXPECT_EQ(image.anyIsland(), c.islands);
        const std::vector<std::string> path = followBranch(image, image.at("_main"), "armv7");
        if (c.islands)
            EXPECT_EQ(path, (std::vector<std::string>{"_far.island", "_far"}));
        else
            EXPECT_EQ(path, (std::vector<std::string>{"_far"}));
    }
}

// Calls both ways across more than 32,000,000 bytes of ARM code: the same
// target and offset share an island, another offset gets its own, and every
// island reaches its target plus the offset.
TEST(BranchIslands, ArmCallsBothWaysShareIslands) {
    katest::TempDir dir;
    const std::string src = std::string(kArmMain) + "\tbl _far\n\tbl _far\n\tbl _far+4\n\tbx lr\n" +
                            filler("_gap", 32000000) + armFunction("_far", "\tbl _main\n\tbx lr\n") +
                            "\t.subsections_via_symbols\n";
    Image image = build(dir, {src});
    ASSERT_EQ(image.link.status, 0) << image.link.err;
    const uint64_t main = image.at("_main"), far = image.at("_far");
    EXPECT_EQ(followBranch(image, main, "armv7"), (std::vector<std::string>{"_far.island", "_far"}));
    EXPECT_EQ(branchDestination(image, main + 4, "armv7"), image.at("_far.island"));
    ASSERT_TRUE(image.has("_far_plus_4.island.0"));
    EXPECT_EQ(branchDestination(image, main + 8, "armv7"), image.at("_far_plus_4.island.0"));
    EXPECT_EQ(branchDestination(image, image.at("_far_plus_4.island.0"), "armv7"), far + 4);
    EXPECT_EQ(followBranch(image, far, "armv7"), (std::vector<std::string>{"_main.island", "_main"}));
}

// Thumb-2 code over three island distances: the forward call goes through
// three chained islands, the backward one too, and each ends at its function.
TEST(BranchIslands, ThumbChainsOfIslands) {
    katest::TempDir dir;
    // The far function is in a second object: a branch to another file's
    // symbol holds no displacement the assembler would have to range check.
    std::string src = std::string(kThumbMain) + "\tbl _far\n\tbx lr\n";
    for (int i = 0; i < 4; ++i)
        src += filler("_gap" + std::to_string(i), 0xE00000 - 64) + thumbFunction("_f" + std::to_string(i), "");
    src += "\t.subsections_via_symbols\n";
    Image image = build(dir, {src, thumbFunction("_far", "\tbl _main\n") + "\t.subsections_via_symbols\n"});
    ASSERT_EQ(image.link.status, 0) << image.link.err;
    const std::vector<std::string> forward = followBranch(image, image.at("_main"), "thumbv7");
    ASSERT_FALSE(forward.empty());
    EXPECT_EQ(forward.back(), "_far");
    EXPECT_EQ(forward.front(), "_far.island");
    EXPECT_TRUE(image.has("_far.island.2"));
    EXPECT_TRUE(image.has("_far.island.3"));
    const std::vector<std::string> backward = followBranch(image, image.at("_far"), "thumbv7");
    ASSERT_FALSE(backward.empty());
    EXPECT_EQ(backward.back(), "_main");
    EXPECT_GE(backward.size(), 2u);
}

// A call to a dylib function reaches its stub, which lies after __text, through
// an island: stubs count as lying at the end of __text.
TEST(BranchIslands, CallsToStubsFromTheEndOfText) {
    katest::TempDir dir;
    const std::string src = std::string(kArmMain) + "\tbl _puts\n\tbx lr\n" + filler("_gap", 32000000) +
                            "\t.subsections_via_symbols\n";
    Image image = build(dir, {src}, {"dylib_stubs_basal_armv7"});
    ASSERT_EQ(image.link.status, 0) << image.link.err;
    ASSERT_TRUE(image.has("_puts.island"));
    EXPECT_EQ(branchDestination(image, image.at("_main"), "armv7"), image.at("_puts.island"));
    ProcessResult headers = runProcess({KA_LLVM_OBJDUMP, "-h", image.path});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(headers.out, m, std::regex("__symbol_stub4\\s+([0-9a-f]+)\\s+([0-9a-f]+)")))
        << headers.out;
    EXPECT_EQ(m[1].str(), "0000000c"); // one stub
    EXPECT_EQ(branchDestination(image, image.at("_puts.island"), "armv7"), std::stoull(m[2].str(), nullptr, 16));
}

// Without .subsections_via_symbols every atom follows the one before it, so
// nothing can be put between them.
TEST(BranchIslands, NoInsertionPoint) {
    katest::TempDir dir;
    const std::string src = std::string(kArmMain) + "\tbl _far\n\tbx lr\n" + filler("_gap", 32000000) +
                            armFunction("_far", "");
    Image image = build(dir, {src});
    EXPECT_EQ(image.link.status, 1);
    EXPECT_NE(image.link.err.find("Unable to insert branch island. No insertion point available."),
              std::string::npos)
        << image.link.err;
}

// Plain branches across instruction sets go through shims that load the
// target's address (bit 0 set for Thumb) and switch with bx.
TEST(BranchShims, PlainBranchesAcrossInstructionSets) {
    katest::TempDir dir;
    const std::string src = armFunction("_main", "\tb _thumb\n\tbl _thumb\n") + thumbFunction("_thumb", "\tb.w _arm\n") +
                            armFunction("_arm", "") + thumbFunction("_thumb2", "\tb.w _arm\n") +
                            "\t.subsections_via_symbols\n";
    Image image = build(dir, {src});
    ASSERT_EQ(image.link.status, 0) << image.link.err;
    const uint64_t main = image.at("_main");
    // The ARM b goes through the ARM-to-Thumb shim; the bl becomes a blx.
    ASSERT_TRUE(image.has("_thumb$shim"));
    const uint64_t toThumb = image.at("_thumb$shim");
    EXPECT_EQ(branchDestination(image, main, "armv7"), toThumb);
    EXPECT_NE(instructionAt(image, main + 4, "armv7").find("blx"), std::string::npos);
    EXPECT_NE(instructionAt(image, toThumb + 8, "armv7").find("bx\tr12"), std::string::npos);
    EXPECT_EQ(wordAt(image, toThumb + 12), uint32_t(image.at("_thumb") + 1 - toThumb - 12));
    // Both Thumb b.w share one Thumb-to-ARM shim.
    ASSERT_TRUE(image.has("_arm$shim"));
    const uint64_t toArm = image.at("_arm$shim");
    EXPECT_EQ(branchDestination(image, image.at("_thumb"), "thumbv7"), toArm);
    EXPECT_EQ(branchDestination(image, image.at("_thumb2"), "thumbv7"), toArm);
    EXPECT_NE(instructionAt(image, toArm, "thumbv7").find("ldr.w\tr12, [pc, #4]"), std::string::npos);
    EXPECT_EQ(wordAt(image, toArm + 8), uint32_t(image.at("_arm") - toArm - 8));
}

// A kernel extension's ARM branch to a name it imports goes through a shim
// whose pointer the loader fills from an external relocation; the proxy has
// no instruction set to check.
TEST(BranchShims, KernelExtensionBranchToAnImport) {
    katest::TempDir dir;
    const std::string src = dir / "k.s", obj = dir / "k.o", out = dir / "kext";
    std::ofstream(src) << "\t.section __TEXT,__text,regular,pure_instructions\n"
                       << armFunction("_start", "\tb _imported\n") << "\t.subsections_via_symbols\n";
    ProcessResult as = runProcess({KA_LLVM_MC, "-triple=armv7-none-macho", "-filetype=obj", src, "-o", obj});
    ASSERT_EQ(as.status, 0) << as.err;
    ProcessResult link = runProcess({std::string(KA_BINARY_DIR) + "/ka", "-arch", "armv7", "-Z", "-kext",
                                     "-pell_version_min", "5.0", "-o", out, obj});
    ASSERT_EQ(link.status, 0) << link.err;
    ProcessResult nm = runProcess({KA_LLVM_NM, "-n", out});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(nm.out, m, std::regex(R"(([0-9a-f]+) t _imported\$shim)"))) << nm.out;
    const uint64_t shim = std::stoull(m[1], nullptr, 16);
    ProcessResult dis = runProcess({KA_LLVM_OBJDUMP, "--macho", "-d", out});
    EXPECT_NE(dis.out.find("b\t_imported$shim"), std::string::npos) << dis.out;
    // The shim loads its pointer and jumps; the pointer is the loader's to fill.
    ProcessResult relocs = runProcess({KA_LLVM_OBJDUMP, "--macho", "-r", out});
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%08llx False long   True   VANILLA False     _imported",
                  (unsigned long long)(shim + 8));
    EXPECT_NE(relocs.out.find(expected), std::string::npos) << relocs.out;
}

} // namespace
