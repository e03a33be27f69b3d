// Objects taken through -r output and linked again: the references of the
// -r output (on x86_64, a table of offsets to string literals, written as
// relocations against the output's own labels) must follow the literals that
// win coalescing in the next link, whichever object comes first. Each image
// passes imagelint (the command runner checks it); each executable prints
// what the native build prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Objdump.h"
#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"

using namespace katest;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;
const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";

struct Arch {
    const char* arch;
    const char* suffix; // of the object files
    std::vector<std::string> target; // the minimum version, and what the architecture's links add
};

const Arch kArchs[] = {
    {"x86_64", "", {"-tarnos_version_min", "10.8"}},
    // i386 code is absolute: dylibs and PIEs hold text relocations.
    {"i386", "_i386", {"-tarnos_version_min", "10.8", "-read_only_relocs", "suppress"}},
    {"armv7", "_armv7", {"-pell_version_min", "6.0"}},
};

void PrintTo(const Arch& arch, std::ostream* os) { *os << arch.arch; }

// Runs `program` under `runner`: it ends with status 0, printing `expected`.
void expectPrints(const ArchRunner& runner, const std::string& program, const std::string& expected) {
    std::vector<std::string> run = runner.command;
    run.push_back(program);
    const CommandResult ran = runCommand(run);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, expected);
}

class RelocatableRoundTrip : public ::testing::TestWithParam<Arch> {
protected:
    std::string object(const std::string& unit) const {
        return kInputs + "/roundtrip_" + unit + GetParam().suffix + ".o";
    }

    CommandResult ka(std::vector<std::string> args) const {
        args.insert(args.begin(), {kKa, "-arch", GetParam().arch});
        return runCommand(args);
    }

    // ka -r of the inputs into `out`.
    bool relocatable(const std::vector<std::string>& inputs, const std::string& out) const {
        std::vector<std::string> args = {"-r"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-o", out});
        const CommandResult r = ka(args);
        EXPECT_EQ(r.status, 0) << "-r " << out << ": " << r.output;
        return r.status == 0;
    }

    // A dylib or a main executable of the inputs, against the system library.
    CommandResult link(bool dylib, const std::vector<std::string>& inputs, const std::vector<std::string>& options,
                       const std::string& out) const {
        std::vector<std::string> args = GetParam().target;
        args.insert(args.end(), {"-L" + kInputs + "/basal/" + GetParam().arch, "-lBasal", "-Z"});
        if (dylib)
            args.insert(args.end(), {"-dylib", "-install_name", "/opt/rt/libstrings.dylib"});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-o", out});
        return ka(args);
    }
};

// b.o after one and after two -r links, linked after and before a.o (whose
// "beta" wins coalescing when it comes first), with and without dead
// stripping; as a dylib, and as an executable run beside its native build.
TEST_P(RelocatableRoundTrip, LiteralsReachedThroughTheOutputsLabelsFollowTheCopyThatStays) {
    TempDir tmp;
    const std::string rb = tmp / "rb.o";        // -r b.o
    const std::string rrb = tmp / "rrb.o";      // -r of rb.o again
    const std::string arb = tmp / "arb.o";      // -r a.o rb.o
    const std::string rba = tmp / "rba.o";      // -r rb.o a.o
    ASSERT_TRUE(relocatable({object("b")}, rb));
    ASSERT_TRUE(relocatable({rb}, rrb));
    ASSERT_TRUE(relocatable({object("a"), rb}, arb));
    ASSERT_TRUE(relocatable({rb, object("a")}, rba));

    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::vector<std::string> options;
    } cases[] = {
        {"a.o rb.o", {object("a"), rb}, {}},
        {"rb.o a.o", {rb, object("a")}, {}},
        {"a.o rrb.o", {object("a"), rrb}, {}},
        {"arb.o", {arb}, {}},
        {"rba.o", {rba}, {}},
        {"a.o rb.o -dead_strip", {object("a"), rb}, {"-dead_strip"}},
        {"rb.o a.o -dead_strip", {rb, object("a")}, {"-dead_strip"}},
    };
    const ArchRunner runner = runnerFor(GetParam().arch);
    const CommandResult native = runCommand({kInputs + "/roundtrip_native"});
    ASSERT_EQ(native.status, 0);
    ASSERT_NE(native.output.find("name(1): beta\n"), std::string::npos) << native.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult dylib = link(true, c.inputs, c.options, tmp / "libstrings.dylib");
        EXPECT_EQ(dylib.status, 0) << dylib.output;

        std::vector<std::string> inputs = {object("main")};
        inputs.insert(inputs.end(), c.inputs.begin(), c.inputs.end());
        const std::string program = tmp / "strings";
        const CommandResult exe = link(false, inputs, c.options, program);
        ASSERT_EQ(exe.status, 0) << exe.output;
        if (runner.available())
            expectPrints(runner, program, native.output);
    }
    if (!runner.available())
        GTEST_SKIP() << "the images linked; not run: " << runner.whyMissing;
}

// The address of the one "beta" left in the __cstring of `path`; 0 (with a
// failure) when there is none or more than one.
uint64_t onlyBeta(const std::string& path) {
    std::vector<uint64_t> found;
    // The reader lists a C-string section string by string: "0000000100000f1e  beta".
    for (const std::string& line : lines(objdumpMachO({"-s", "--section=__TEXT,__cstring"}, path))) {
        const size_t gap = line.find("  ");
        if (gap != std::string::npos && gap > 0 && line.find_first_not_of("0123456789abcdef") == gap &&
            line.substr(gap + 2) == "beta")
            found.push_back(hexNumber(line.substr(0, gap)));
    }
    EXPECT_EQ(found.size(), 1u) << path << ": \"beta\" should stay once in __cstring";
    return found.size() == 1 ? found[0] : 0;
}

// Expects the word of `width` bytes at _d of `path` to hold _g's address
// minus that of the one "beta" left.
void expectDistanceFromTheBetaThatStays(const std::string& path, size_t width) {
    const uint64_t beta = onlyBeta(path);
    std::map<std::string, uint64_t> symbols = definedSymbols(path);
    uint64_t dataAddress = 0;
    for (const SectionHeader& s : sectionHeaders(path))
        if (s.name == "__data")
            dataAddress = s.address;
    const std::vector<uint8_t> data = sectionBytes(path, "__DATA,__data");
    ASSERT_TRUE(symbols.count("_g") == 1 && symbols.count("_d") == 1) << path;
    const uint64_t d = symbols["_d"];
    ASSERT_TRUE(d >= dataAddress && d - dataAddress + width <= data.size()) << path << ": no word at _d";
    uint64_t word = 0;
    std::memcpy(&word, &data[d - dataAddress], width);
    const uint64_t distance = symbols["_g"] - beta;
    EXPECT_EQ(word, width == 8 ? distance : uint32_t(distance)) << path;
}

// A word at _d holding g minus a "beta" literal, and an instruction of
// distance() holding the same (on armv7 split over movw and movt), with the
// literal's copy losing coalescing to a.o's when a.o comes first (and winning
// when it comes after): the subtracted half follows the copy that stays, in a
// final link and through -r output, the difference being g's address minus
// that copy's.
TEST_P(RelocatableRoundTrip, DifferenceFromALiteralFollowsTheCopyThatStays) {
    TempDir tmp;
    const bool wide = std::strcmp(GetParam().arch, "x86_64") == 0;
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        bool relocatableFirst; // the inputs go through one -r output first
        std::vector<std::string> options;
    } cases[] = {
        {"a.o difference.o", {object("a"), object("difference")}, false, {}},
        {"difference.o a.o", {object("difference"), object("a")}, false, {}},
        // Nothing else keeps a.o's copy, whose function is dead.
        {"a.o difference.o -dead_strip", {object("a"), object("difference")}, false, {"-dead_strip"}},
        {"-r a.o difference.o", {object("a"), object("difference")}, true, {}},
        {"-r difference.o a.o", {object("difference"), object("a")}, true, {}},
    };
    const ArchRunner runner = runnerFor(GetParam().arch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> inputs = {object("difference_main")};
        if (c.relocatableFirst) {
            const std::string merged = tmp / "merged.o";
            if (!relocatable(c.inputs, merged))
                continue;
            // A section difference keeps its value in the word; x86_64 keeps
            // it in the relocations, which the final link below reads.
            if (wide)
                onlyBeta(merged);
            else
                expectDistanceFromTheBetaThatStays(merged, 4);
            inputs.push_back(merged);
        } else {
            inputs.insert(inputs.end(), c.inputs.begin(), c.inputs.end());
        }
        const std::string program = tmp / "difference";
        const CommandResult exe = link(false, inputs, c.options, program);
        if (exe.status != 0) {
            ADD_FAILURE() << exe.output;
            continue;
        }
        expectDistanceFromTheBetaThatStays(program, wide ? 8 : 4);
        if (runner.available())
            expectPrints(runner, program, "beta beta\n");
    }
    if (!runner.available())
        GTEST_SKIP() << "the images linked; not run: " << runner.whyMissing;
}

INSTANTIATE_TEST_SUITE_P(Archs, RelocatableRoundTrip, ::testing::ValuesIn(kArchs),
                         [](const ::testing::TestParamInfo<Arch>& info) { return std::string(info.param.arch); });

} // namespace
