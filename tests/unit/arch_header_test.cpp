// The header and initial thread state of a static program linked for each
// architecture, read back with llvm-readobj, llvm-objdump and llvm-nm.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

using katest::ProcessResult;
using katest::runProcess;

struct ArchCase {
    const char* arch;
    uint32_t magic;
    uint32_t cputype;
    uint32_t cpusubtype;
    const char* flavor; // as llvm-objdump names it; the count must be its _COUNT
    const char* entryRegister;
    const char* stackRegister;
    bool thumb;            // the entry point is Thumb code
    const char* stackAddress; // -stack_addr, above page zero
};

void PrintTo(const ArchCase& c, std::ostream* os) { *os << c.arch; }

const ArchCase kCases[] = {
    {"x86_64", 0xFEEDFACF, 0x01000007, 3, "x86_THREAD_STATE64", "rip", "rsp", false, "0x200000000"},
    {"i386", 0xFEEDFACE, 7, 3, "i386_THREAD_STATE", "eip", "esp", false, "0x30000000"},
    {"armv7", 0xFEEDFACE, 12, 9, "ARM_THREAD_STATE", "pc", "sp", true, "0x30000000"},
    {"armv7s", 0xFEEDFACE, 12, 11, "ARM_THREAD_STATE", "pc", "sp", false, "0x30000000"},
};

// The number in parentheses after "Key: Name" in llvm-readobj's header.
uint64_t readobjField(const std::string& text, const std::string& key) {
    const size_t at = text.find("  " + key + ": ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in:\n" << text;
        return 0;
    }
    const size_t open = text.find("(0x", at);
    return std::stoull(text.substr(open + 1), nullptr, 16);
}

// The words of llvm-objdump's LC_UNIXTHREAD listing, from its cmd line on.
std::vector<std::string> threadCommandWords(const std::string& text) {
    std::vector<std::string> words;
    const size_t at = text.find("cmd LC_UNIXTHREAD");
    if (at == std::string::npos)
        return words;
    std::istringstream in(text.substr(at));
    for (std::string w; in >> w;) {
        if (w == "Load" && !words.empty())
            break;
        words.push_back(w);
    }
    return words;
}

// The word after `name` among `words`.
std::string after(const std::vector<std::string>& words, const std::string& name) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name)
            return words[i + 1];
    ADD_FAILURE() << "no " << name << " in the thread state";
    return "0";
}

class ArchHeader : public testing::TestWithParam<ArchCase> {};

TEST_P(ArchHeader, MagicCpuAndThreadStateAreTheArchitectures) {
    const ArchCase& c = GetParam();
    katest::TempDir dir;
    const std::string out = dir / "image";
    const std::string object = std::string(KA_TEST_INPUTS_DIR) + "/archheader_" + c.arch + ".o";
    ProcessResult link = runProcess({katest::kaBinary(), "-arch", c.arch, "-Z", "-static", "-e", "_start",
                                     "-tarnos_version_min", "10.6", "-stack_addr", c.stackAddress,
                                     "-stack_size", "0x10000", "-o", out, object});
    ASSERT_EQ(link.status, 0) << link.err;

    const std::string header = runProcess({KA_LLVM_READOBJ, "--file-headers", out}).out;
    EXPECT_EQ(readobjField(header, "Magic"), c.magic);
    EXPECT_EQ(readobjField(header, "CpuType"), c.cputype);
    EXPECT_EQ(readobjField(header, "CpuSubType"), c.cpusubtype);

    const std::vector<std::string> thread =
        threadCommandWords(runProcess({KA_LLVM_OBJDUMP, "--macho", "--private-headers", out}).out);
    ASSERT_FALSE(thread.empty()) << "no LC_UNIXTHREAD";
    EXPECT_EQ(after(thread, "flavor"), c.flavor);
    EXPECT_EQ(after(thread, "count"), std::string(c.flavor) + "_COUNT");

    // The entry register holds _start (with the Thumb bit for Thumb code),
    // the stack register the -stack_addr value.
    const std::string symbols = runProcess({KA_LLVM_NM, out}).out;
    const size_t start = symbols.find(" T _start");
    ASSERT_NE(start, std::string::npos) << symbols;
    const uint64_t startAddress = std::stoull(symbols.substr(symbols.rfind('\n', start) + 1), nullptr, 16);
    EXPECT_EQ(std::stoull(after(thread, c.entryRegister), nullptr, 16), startAddress | (c.thumb ? 1 : 0));
    EXPECT_EQ(std::stoull(after(thread, c.stackRegister), nullptr, 16), std::stoull(c.stackAddress, nullptr, 16));
}

INSTANTIATE_TEST_SUITE_P(EachArchitecture, ArchHeader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ArchCase>& info) { return std::string(info.param.arch); });

} // namespace
