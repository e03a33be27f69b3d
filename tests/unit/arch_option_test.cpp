// The tools' one -arch parser, and each tool's own choice of names through
// it: AtomPrint and rebase take the linker's architecture names, imageprint
// takes its own names first, frameprint takes only the names of the two
// architectures it prints. The choices are the tools' own: each tool is run.
#include "Architectures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunCommand.h"

namespace {

// The parser over the linker's rows, as AtomPrint and rebase call it: the
// architecture chosen, and where the cursor is left.
TEST(ArchOption, ParserChoosesFromTheLinkersNames) {
    struct Case {
        std::vector<const char*> args; // after "-arch"
        const char* failure;           // or NULL
        ArchOption chosen;
    };
    const Case cases[] = {
        {{"x86_64"}, nullptr, {CPU_TYPE_X86_64, CPU_SUBTYPE_X86_64_ALL, false}},
        {{"armv7s", "more"}, nullptr, {CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7S, true}},
        {{"ppc"}, "unknown architecture ppc", {}},
        {{"arm"}, "unknown architecture arm", {}},
        {{}, "-arch missing architecture name", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-arch ") + (c.args.empty() ? "" : c.args[0]));
        std::vector<const char*> argv = {"tool", "a.o", "-arch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int i = 2;
        try {
            const ArchOption got = parseArchOption(int(argv.size()), argv.data(), i, nullptr, true);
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

// Each tool, run with -arch before an object: the names it refuses fail with
// its own prefix; the names it takes go on to the file.
TEST(ArchOption, EachToolsNamesAndFailures) {
    struct Tool {
        const char* program;
        const char* failed; // the tool's failure prefix
    };
    const Tool atomprint{"AtomPrint", "AtomPrint failed: "};
    const Tool rebase{"rebase", "rebase failed: "};
    const Tool imageprint{"imageprint", "imageprint failed: "};
    const Tool frameprint{"frameprint", "FramePrint failed: "};
    struct Case {
        const Tool& tool;
        const char* name; // after "-arch"; NULL: none
        const char* failure; // or NULL
    };
    const Case cases[] = {
        {atomprint, "x86_64", nullptr},
        {atomprint, "armv7s", nullptr},
        {atomprint, "ppc", "unknown architecture ppc"},
        {atomprint, "arm", "unknown architecture arm"},
        {atomprint, nullptr, "-arch missing architecture name"},
        {rebase, "i386", nullptr},
        {rebase, "armv7", nullptr},
        {rebase, "ppc", "unknown architecture ppc"},
        {rebase, nullptr, "-arch missing architecture name"},
        {imageprint, "ppc64", nullptr},
        {imageprint, "i386", nullptr},
        {imageprint, "armv7", nullptr},
        {imageprint, "arm", "unknown architecture arm"},
        {imageprint, nullptr, "-arch missing architecture name"},
        {frameprint, "x86_64", nullptr},
        {frameprint, "i386", nullptr},
        {frameprint, "armv7", "unknown architecture armv7"},
        {frameprint, "ppc", "unknown architecture ppc"},
    };
    const std::string object = std::string(KA_TEST_INPUTS_DIR) + "/core_views_x86_64.o";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool.program) + " -arch " + (c.name == nullptr ? "" : c.name));
        // The name last when it is missing.
        std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/" + c.tool.program, object, "-arch"};
        if (c.name != nullptr)
            args.push_back(c.name);
        const katest::CommandResult r = katest::runCommand(args, "2>&1");
        if (c.failure != nullptr) {
            EXPECT_EQ(r.status, 1) << r.output;
            // (AtomPrint lists the object before it reaches the option.)
            const std::string line = std::string(c.tool.failed) + c.failure + "\n";
            EXPECT_TRUE(r.output.size() >= line.size() && r.output.compare(r.output.size() - line.size(), line.size(), line) == 0)
                << r.output;
            continue;
        }
        EXPECT_EQ(r.output.find("architecture"), std::string::npos) << r.output;
    }
}

} // namespace
