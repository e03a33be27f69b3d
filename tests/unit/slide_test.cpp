// Static images linked with -pie run slid under the test runner: the runner
// moves them and applies their local relocations, and they print what the
// same programs linked without -pie print at their preferred address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "RunCommand.h"

using katest::CommandResult;
using katest::runCommand;

namespace {

// Links the same object files twice with the built linker, once plain and once with -pie, and runs
// both images under the runner to compare output and exit status. linkStatic makes the images
// inside a Scratch directory, which has to outlive the runs, and objdump shows the relocations
// that let the -pie image move. The first test checks against fixed text, the second against a
// native build of the same programs.
const std::string kLinker = std::string(KA_BINARY_DIR) + "/ka";

std::vector<std::string> slideObjects() {
    std::vector<std::string> out;
    for (const char* unit : {"rt", "main", "table", "funcs"})
        out.push_back(std::string(KA_TEST_INPUTS_DIR) + "/slide_" + unit + ".o");
    return out;
}

// Owns one temporary directory for the length of a scope. The destructor removes the tree, so
// images linked into it are gone once the object goes out of scope.
class Scratch {
public:
    Scratch() : _path(katest::makeTempDir("slide")) {}
    ~Scratch() {
        if (!_path.empty())
            (void)std::system(("rm -rf '" + _path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Both kinds of image get the same arguments except for -pie, so a difference between them comes
// from that option. A failed EXPECT does not stop the caller, hence the bool, which callers wrap
// in ASSERT_TRUE before they run the image.
bool linkStatic(const std::vector<std::string>& objects, const std::string& out, bool pie) {
    std::vector<std::string> args = {kLinker, "-arch", "x86_64", "-static", "-tarnos_version_min", "10.7", "-o", out};
    if (pie)
        args.push_back("-pie");
    args.insert(args.end(), objects.begin(), objects.end());
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
}

std::string objdump(const std::string& option, const std::string& image) {
    return runCommand({KA_LLVM_OBJDUMP, "--macho", option, image}, "2>/dev/null").output;
}

// The search resumes one character past the start of the last match, so overlapping matches count:
// "aa" occurs twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

TEST(SlidStaticImage, RunsAsTheUnslidImageDoes) {
    Scratch dir;
    const std::string fixed = dir / "fixed", pie = dir / "pie";
    ASSERT_TRUE(linkStatic(slideObjects(), fixed, false));
    ASSERT_TRUE(linkStatic(slideObjects(), pie, true));

    // Only the -pie image is position independent, and its pointers are
    // described by local relocations: nine in the table, two in the chain.
    EXPECT_EQ(objdump("--private-headers", fixed).find(" PIE"), std::string::npos);
    EXPECT_NE(objdump("--private-headers", pie).find(" PIE"), std::string::npos);
    const std::string relocs = objdump("--reloc", pie);
    EXPECT_NE(relocs.find("Local relocation information 11 entries"), std::string::npos) << relocs;
    // The heading states a count and this counts the rows themselves, so both have to come to 9 +
    // 2 = 11.
    EXPECT_EQ(countOf(relocs, "False quad   False  UNSIGND False"), 11u) << relocs;
    EXPECT_EQ(objdump("--reloc", fixed).find("Local relocation"), std::string::npos);

    // These lines do not depend on the arguments; the last line of output does, and is added per
    // run.
    const std::string expected = "slid or not\ntwice 114\nsquare 49\nnegate -100\nchain 11\n";
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{}, {"hello"}}) {
        const std::string last = extra.empty() ? "no argument\n" : "hello\n";
        std::vector<std::string> args = {KA_RUNNER, fixed};
        args.insert(args.end(), extra.begin(), extra.end());
        CommandResult unslid = runCommand(args, "2>/dev/null");
        EXPECT_EQ(unslid.output, expected + last);
        EXPECT_EQ(unslid.status, 63);
        // The empty entry leaves the option out, so the runner uses its own default. The others
        // move the image up, move it down, and leave it at its preferred address.
        for (const char* slide : {"", "--slide=0x7000000000", "--slide=-0x10000000", "--slide=0"}) {
            SCOPED_TRACE(*slide != '\0' ? slide : "default slide");
            std::vector<std::string> slid = {KA_RUNNER};
            if (*slide != '\0')
                slid.push_back(slide);
            slid.push_back(pie);
            slid.insert(slid.end(), extra.begin(), extra.end());
            CommandResult r = runCommand(slid, "2>/dev/null");
            // The unslid run was checked against literal text and status above, so matching it
            // here means more than two runs failing alike.
            EXPECT_EQ(r.output, unslid.output);
            EXPECT_EQ(r.status, unslid.status);
        }
    }

    // Without its relocations the slid image follows pointers into its old place.
    std::vector<uint8_t> bytes = katest::readFile(pie);
    for (const auto& [cmd, offset] : katest::loadCommands(bytes)) {
        // The field lies 76 bytes into the command. Zeroing its four bytes sets the count of local
        // relocations to none, while the entries themselves stay in the file.
        if (cmd == 0xB) // LC_DYSYMTAB: nlocrel
            std::memset(&bytes[offset + 76], 0, 4);
    }
    const std::string unrelocated = dir / "unrelocated";
    katest::writeFile(unrelocated, bytes);
    // The slide has to be nonzero: at slide 0 the stored pointers are already right and the
    // missing relocations would not show.
    CommandResult r = runCommand({KA_RUNNER, "--slide=0x7000000000", unrelocated}, "2>/dev/null");
    EXPECT_NE(r.output, expected + "no argument\n");
    EXPECT_NE(r.status, 63);
}

// The multi-object test programs of the writer's linked-program tests (see
// tests/inputs/programs.cmake), linked with -pie: slid, they print and
// return what their unslid link and their native build do.
TEST(SlidStaticImage, LinkedTestProgramsRunSlidAsBefore) {
    struct Program {
        const char* name;
        std::vector<std::string> units;
    };
    const Program programs[] = {
        {"calc", {"rt", "main", "ops", "table", "data"}},
        {"shapes", {"rt", "main", "a", "b"}},
    };
    const std::vector<std::vector<std::string>> argumentSets = {{}, {"hello"}, {"one", "two", "three"}};
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        std::vector<std::string> objects;
        for (const std::string& u : p.units)
            objects.push_back(std::string(KA_TEST_INPUTS_DIR) + "/prog_" + p.name + "_" + u + ".o");
        // Each program gets a fresh directory, since the image names "fixed" and "pie" are the
        // same for all of them.
        Scratch dir;
        const std::string fixed = dir / "fixed", pie = dir / "pie";
        ASSERT_TRUE(linkStatic(objects, fixed, false));
        ASSERT_TRUE(linkStatic(objects, pie, true));
        EXPECT_NE(objdump("--reloc", pie).find("Local relocation information"), std::string::npos);

        for (const std::vector<std::string>& extra : argumentSets) {
            SCOPED_TRACE(std::to_string(extra.size()) + " arguments");
            std::vector<std::string> native = {std::string(KA_TEST_INPUTS_DIR) + "/prog_" + p.name + "_native"};
            std::vector<std::string> unslid = {KA_RUNNER, fixed};
            native.insert(native.end(), extra.begin(), extra.end());
            unslid.insert(unslid.end(), extra.begin(), extra.end());
            CommandResult expected = runCommand(native, "2>/dev/null");
            CommandResult before = runCommand(unslid, "2>/dev/null");
            // Guards the comparisons below: without it, a native program that printed nothing
            // would match an image that printed nothing.
            EXPECT_FALSE(expected.output.empty());
            EXPECT_EQ(before.output, expected.output);
            EXPECT_EQ(before.status, expected.status);
            for (const char* slide : {"", "--slide=0x7000000000", "--slide=-0x10000000"}) {
                SCOPED_TRACE(*slide != '\0' ? slide : "default slide");
                std::vector<std::string> slid = {KA_RUNNER};
                if (*slide != '\0')
                    slid.push_back(slide);
                slid.push_back(pie);
                slid.insert(slid.end(), extra.begin(), extra.end());
                CommandResult r = runCommand(slid, "2>/dev/null");
                EXPECT_EQ(r.output, expected.output);
                EXPECT_EQ(r.status, expected.status);
            }
        }
    }
}

} // namespace
