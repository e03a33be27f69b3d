// Call frames through the whole linker: an image linked from hand-written
// call frames keeps one FDE per function, and llvm-dwarfdump finds each FDE's
// address range on its function, the personality through its GOT slot and
// the LSDA in __gcc_except_tab.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ObjectReading.h"
#include "RunCommand.h"
#include "TestFiles.h"

namespace {

std::map<std::string, uint64_t> symbolsOf(const std::string& image) {
    std::map<std::string, uint64_t> result;
    const katest::CommandResult nm = katest::runCommand({KA_LLVM_NM, "-n", image}, "2>/dev/null");
    for (const std::string& line : katest::lines(nm.output)) {
        unsigned long long value;
        char type;
        char name[256];
        if (std::sscanf(line.c_str(), "%llx %c %255s", &value, &type, name) == 3)
            result[name] = value;
    }
    return result;
}

// The address of a section of the image.
uint64_t sectionAddress(const std::string& image, const std::string& name) {
    const katest::CommandResult headers =
        katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", image}, "2>/dev/null");
    for (const std::string& line : katest::lines(headers.output)) {
        unsigned index;
        char sect[64];
        unsigned long long size, address;
        if (std::sscanf(line.c_str(), "%u %63s %llx %llx", &index, sect, &size, &address) == 4 && sect == name)
            return address;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
}

TEST(UnwindImage, FDEsReachTheirFunctionsPersonalityAndLSDA) {
    katest::TempDir dir;
    const std::string image = dir / "image";
    const katest::CommandResult link = katest::runCommand(
        {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_leaf",
         "-Z", "-no_encryption", "-o", image, katest::inputPath("unwind_cfi_x86_64.o"),
         katest::inputPath("unwind_personality_x86_64.o")},
        "2>/dev/null");
    ASSERT_EQ(link.status, 0) << link.output;
    const std::map<std::string, uint64_t> symbols = symbolsOf(image);
    std::map<uint64_t, std::string> functionAt;
    for (const auto& [name, address] : symbols)
        functionAt[address] = name;

    const katest::CommandResult dump = katest::runCommand({KA_LLVM_DWARFDUMP, "--eh-frame", image}, "2>&1");
    ASSERT_EQ(dump.status, 0) << dump.output;
    std::vector<std::string> covered;
    uint64_t personality = 0, lsda = 0;
    for (const std::string& line : katest::lines(dump.output)) {
        unsigned long long offset, length, id, cie, begin, end, value;
        if (std::sscanf(line.c_str(), "%llx %llx %llx FDE cie=%llx pc=%llx...%llx", &offset, &length, &id, &cie,
                        &begin, &end) == 6) {
            SCOPED_TRACE(line);
            ASSERT_EQ(functionAt.count(begin), 1u);
            covered.push_back(functionAt[begin]);
            // The range ends where the next symbol begins.
            auto next = functionAt.upper_bound(begin);
            ASSERT_NE(next, functionAt.end());
            EXPECT_EQ(end, next->first);
        }
        else if (std::sscanf(line.c_str(), " Personality Address: %llx", &value) == 1) {
            personality = value;
        }
        else if (std::sscanf(line.c_str(), " LSDA Address: %llx", &value) == 1) {
            lsda = value;
        }
    }
    EXPECT_EQ(covered, (std::vector<std::string>{"_frame_rbx_r12", "_frame_plain", "_leaf", "_frameless_rbx_rbp",
                                                 "_big_stack", "_six_saved", "_saves_rsi", "_rbx_at_return_address",
                                                 "_rbx_saved_twice", "_with_lsda"}));
    EXPECT_EQ(lsda, sectionAddress(image, "__gcc_except_tab"));
    // The personality pointer reaches the GOT slot that holds the routine's address.
    ASSERT_EQ(personality, sectionAddress(image, "__got"));
    const katest::CommandResult got =
        katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "-s", "--section=__DATA,__got", image}, "2>/dev/null");
    uint64_t slot = 0;
    for (const std::string& line : katest::lines(got.output)) {
        unsigned long long address;
        unsigned b[8];
        if (std::sscanf(line.c_str(), "%llx %x %x %x %x %x %x %x %x", &address, &b[0], &b[1], &b[2], &b[3], &b[4],
                        &b[5], &b[6], &b[7]) == 9 && address == personality) {
            for (int i = 7; i >= 0; --i)
                slot = (slot << 8) | b[i];
        }
    }
    EXPECT_EQ(slot, symbols.at("___gxx_personality_v0"));
}

} // namespace
