// The tools' one -arch parser, as each tool calls it: AtomPrint and rebase
// take the linker's architecture names, imageprint takes its own names
// first, frameprint takes only the names of the two architectures it prints.
#include "Architectures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool imageprintNames(const ToolArchitectureName& row) { return row.imageprintArch; }
bool frameprintNames(const ToolArchitectureName& row) {
    return row.cpuType == CPU_TYPE_I386 || row.cpuType == CPU_TYPE_X86_64;
}

struct Tool {
    const char* name;
    bool (*toolNames)(const ToolArchitectureName&);
    bool linkerRows;
};
const Tool kAtomPrintOrRebase{"AtomPrint, rebase", nullptr, true};
const Tool kImageprint{"imageprint", imageprintNames, true};
const Tool kFrameprint{"frameprint", frameprintNames, false};

TEST(ArchOption, EachToolsNamesAndFailures) {
    struct Case {
        const Tool& tool;
        std::vector<const char*> args; // after "-arch"
        const char* failure;           // or NULL
        ArchOption chosen;
    };
    const Case cases[] = {
        {kAtomPrintOrRebase, {"x86_64"}, nullptr, {CPU_TYPE_X86_64, CPU_SUBTYPE_X86_64_ALL, false}},
        {kAtomPrintOrRebase, {"armv7s", "more"}, nullptr, {CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7S, true}},
        {kAtomPrintOrRebase, {"ppc"}, "unknown architecture ppc", {}},
        {kAtomPrintOrRebase, {"arm"}, "unknown architecture arm", {}},
        {kAtomPrintOrRebase, {}, "-arch missing architecture name", {}},
        {kImageprint, {"ppc64"}, nullptr, {CPU_TYPE_POWERPC64, 0, false}},
        {kImageprint, {"i386"}, nullptr, {CPU_TYPE_I386, 0, false}},
        {kImageprint, {"armv7"}, nullptr, {CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7, true}},
        {kImageprint, {"arm"}, "unknown architecture arm", {}},
        {kImageprint, {}, "-arch missing architecture name", {}},
        {kFrameprint, {"x86_64"}, nullptr, {CPU_TYPE_X86_64, 0, false}},
        {kFrameprint, {"i386"}, nullptr, {CPU_TYPE_I386, 0, false}},
        {kFrameprint, {"armv7"}, "unknown architecture armv7", {}},
        {kFrameprint, {"ppc"}, "unknown architecture ppc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool.name) + " -arch " + (c.args.empty() ? "" : c.args[0]));
        std::vector<const char*> argv = {"tool", "a.o", "-arch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int i = 2;
        try {
            const ArchOption got = parseArchOption(int(argv.size()), argv.data(), i, c.tool.toolNames, c.tool.linkerRows);
            ASSERT_EQ(c.failure, nullptr);
            EXPECT_EQ(got.cpuType, c.chosen.cpuType);
            EXPECT_EQ(got.subTypeMustMatch, c.chosen.subTypeMustMatch);
            if (c.chosen.subTypeMustMatch) {
                EXPECT_EQ(got.cpuSubType, c.chosen.cpuSubType);
            }
            EXPECT_EQ(i, 3); // on the name
        } catch (const char* text) {
            ASSERT_NE(c.failure, nullptr) << text;
            EXPECT_STREQ(text, c.failure);
        }
    }
}

} // namespace
