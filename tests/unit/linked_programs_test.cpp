// Whole links of x86_64 test programs: each is linked statically from several
// objects, run under the test runner and compared with the same sources built
// natively by gcc; the images are checked with llvm-objdump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "RunCommand.h"
#include "TestFiles.h"

using katest::CommandResult;
using katest::runCommand;
using katest::TempDir;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;
const std::string kLinker = std::string(KA_BINARY_DIR) + "/ka";

struct Program {
    const char* name;
    std::vector<std::string> units; // object base names, in link order
};

const Program kPrograms[] = {
    {"calc", {"rt", "main", "ops", "table", "data"}},
    {"shapes", {"rt", "main", "a", "b"}},
};

std::vector<std::string> objectsOf(const Program& p) {
    std::vector<std::string> out;
    for (const std::string& u : p.units)
        out.push_back(kInputs + "/prog_" + p.name + "_" + u + ".o");
    return out;
}

CommandResult link(std::vector<std::string> args, const std::vector<std::string>& objects) {
    args.insert(args.begin(), kLinker);
    args.insert(args.end(), objects.begin(), objects.end());
    return runCommand(args);
}

// Links statically into `out`, with any further options; fails the test with
// the linker's report otherwise.
bool linkStatic(const std::vector<std::string>& objects, const std::string& out,
                const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"-arch", "x86_64", "-static", "-tarnos_version_min", "10.7", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    CommandResult r = link(args, objects);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
}

bool linkRelocatable(const std::vector<std::string>& objects, const std::string& out) {
    CommandResult r = link({"-arch", "x86_64", "-r", "-o", out}, objects);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
}

const std::vector<std::vector<std::string>> kArgumentSets = {{}, {"hello"}, {"one", "two", "three"}};

// Runs the linked image and the native build with the same arguments.
void expectSameAsNative(const Program& p, const std::string& image) {
    for (const std::vector<std::string>& extra : kArgumentSets) {
        std::vector<std::string> ours = {KA_RUNNER, image};
        std::vector<std::string> native = {kInputs + "/prog_" + p.name + "_native"};
        ours.insert(ours.end(), extra.begin(), extra.end());
        native.insert(native.end(), extra.begin(), extra.end());
        CommandResult a = runCommand(ours, "2>/dev/null");
        CommandResult b = runCommand(native, "2>/dev/null");
        EXPECT_FALSE(b.output.empty()) << p.name;
        EXPECT_EQ(a.output, b.output) << p.name << " with " << extra.size() << " arguments";
        EXPECT_EQ(a.status, b.status) << p.name << " with " << extra.size() << " arguments";
    }
}

TEST(LinkedPrograms, RunAsTheirNativeBuildsDo) {
    TempDir tmp;
    for (const Program& p : kPrograms) {
        const std::string image = tmp / p.name;
        if (linkStatic(objectsOf(p), image))
            expectSameAsNative(p, image);
    }
}

// The same programs with bitcode units, optimised at link time: some units
// bitcode (one archive of bitcode members among the inputs) with the others
// ordinary objects, or every unit bitcode; each also with -dead_strip.
TEST(LinkedPrograms, BitcodeUnitsRunAsTheNativeBuildsDo) {
    TempDir tmp;
    auto inputs = [](const Program& p, std::vector<std::string> names) {
        for (std::string& n : names)
            n = kInputs + "/prog_" + p.name + "_" + n;
        return names;
    };
    for (const Program& p : kPrograms) {
        std::vector<std::string> allBitcode;
        for (const std::string& u : p.units)
            allBitcode.push_back(kInputs + "/prog_" + p.name + "_" + u + "_bc.o");
        // The archive holds the last units of the program as bitcode.
        const std::vector<std::string> mixed =
            std::string(p.name) == "calc" ? inputs(p, {"rt.o", "main_bc.o", "ops.o", "bc.a"})
                                          : inputs(p, {"rt.o", "main_bc.o", "a.o", "bc.a"});
        const struct {
            const char* name;
            std::vector<std::string> objects;
        } variants[] = {{"mixed", mixed}, {"bitcode", allBitcode}};
        for (const auto& v : variants) {
            for (const std::vector<std::string>& options :
                 std::vector<std::vector<std::string>>{{}, {"-dead_strip"}}) {
                SCOPED_TRACE(std::string(p.name) + " " + v.name + (options.empty() ? "" : " -dead_strip"));
                const std::string image = tmp / (std::string(p.name) + "_" + v.name);
                if (linkStatic(v.objects, image, options))
                    expectSameAsNative(p, image);
            }
        }
    }
}

// A bitcode archive with a member the program loads and one that defines a
// name of the program's own and is never loaded. -ObjC reads every member;
// still only the loaded one is optimised with the program, whose own
// definition is the one its bitcode calls.
TEST(LinkedPrograms, BitcodeArchiveMembersNeverLoadedTakeNoPart) {
    TempDir tmp;
    const Program members = {"members", {"rt", "main"}};
    std::vector<std::string> objects = objectsOf(members);
    objects.push_back(kInputs + "/prog_members_bc.a");
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-ObjC"}, {"-ObjC", "-dead_strip"}}) {
        std::string what;
        for (const std::string& o : options)
            what += " " + o;
        SCOPED_TRACE(what);
        const std::string image = tmp / "members";
        if (!linkStatic(objects, image, options))
            continue;
        expectSameAsNative(members, image);
        EXPECT_EQ(runCommand({KA_RUNNER, image}, "2>/dev/null").output, "used_fn 2002\n");
    }
}

TEST(LinkedPrograms, RelocatableLinkFirstRunsTheSame) {
    TempDir tmp;
    for (const Program& p : kPrograms) {
        const std::string combined = tmp / (std::string(p.name) + ".o");
        const std::string image = tmp / p.name;
        if (linkRelocatable(objectsOf(p), combined) && linkStatic({combined}, image))
            expectSameAsNative(p, image);
    }
}

std::string objdump(std::vector<std::string> args) {
    args.insert(args.begin(), KA_LLVM_OBJDUMP);
    CommandResult r = runCommand(args, "2>/dev/null");
    EXPECT_EQ(r.status, 0) << args.back();
    return r.output;
}

// Symbol name -> address, from --syms.
std::map<std::string, uint64_t> symbolsOf(const std::string& image) {
    std::map<std::string, uint64_t> out;
    for (const std::string& line : katest::lines(objdump({"--macho", "--syms", image}))) {
        // "0000000100000cd0  w    F __TEXT,__text __ZNK6Square4areaEv"
        if (line.size() < 17 || line[16] != ' ')
            continue;
        std::istringstream in(line);
        std::string addr, word, name;
        in >> addr;
        while (in >> word)
            name = word;
        if (line.find("*UND*") == std::string::npos)
            out[name] = std::stoull(addr, nullptr, 16);
    }
    return out;
}

struct Instruction {
    uint64_t address;
    std::string text; // mnemonic and operands
};

std::vector<Instruction> disassemble(const std::string& image, bool symbolic) {
    std::vector<std::string> args = {"--macho", "-d", "--no-show-raw-insn"};
    if (!symbolic)
        args.push_back("--no-symbolic-operands");
    args.push_back(image);
    std::vector<Instruction> out;
    for (const std::string& line : katest::lines(objdump(args))) {
        size_t colon = line.find(":\t");
        if (colon == std::string::npos || colon == 0)
            continue;
        char* end = nullptr;
        uint64_t addr = std::strtoull(line.c_str(), &end, 16);
        if (end != line.c_str() + colon)
            continue;
        out.push_back({addr, line.substr(colon + 2)});
    }
    return out;
}

// The address ranges of the image's sections, from --section-headers.
std::vector<std::pair<uint64_t, uint64_t>> sectionRanges(const std::string& image) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const std::string& line : katest::lines(objdump({"--macho", "--section-headers", image}))) {
        // "  1 __cstring     00000045 0000000100000f90 DATA"
        std::istringstream in(line);
        std::string idx, name, size, vma;
        if (!(in >> idx >> name >> size >> vma) || idx.empty() || !std::isdigit((unsigned char)idx[0]))
            continue;
        const uint64_t start = std::stoull(vma, nullptr, 16);
        out.emplace_back(start, start + std::stoull(size, nullptr, 16));
    }
    return out;
}

// The operand text just before "(%rip)", or "" when there is none.
std::string ripOperand(const std::string& text) {
    const size_t rip = text.find("(%rip)");
    if (rip == std::string::npos)
        return "";
    size_t start = rip;
    while (start > 0 && std::string(" \t,*$").find(text[start - 1]) == std::string::npos)
        --start;
    return text.substr(start, rip - start);
}

// Every direct call and every RIP-relative operand that the disassembler
// names by symbol goes exactly to the address the symbol table gives, and
// the ones it cannot name (literals) still land inside a section.
TEST(LinkedPrograms, CallAndRipRelativeTargetsMatchTheSymbolTable) {
    TempDir tmp;
    for (const Program& p : kPrograms) {
        const std::string image = tmp / p.name;
        if (!linkStatic(objectsOf(p), image))
            continue;
        const std::map<std::string, uint64_t> syms = symbolsOf(image);
        const std::vector<std::pair<uint64_t, uint64_t>> sections = sectionRanges(image);
        const std::vector<Instruction> named = disassemble(image, true);
        const std::vector<Instruction> raw = disassemble(image, false);
        ASSERT_EQ(named.size(), raw.size()) << p.name;
        ASSERT_FALSE(named.empty()) << p.name;
        unsigned calls = 0, ripNamed = 0, ripOther = 0;
        for (size_t i = 0; i + 1 < named.size(); ++i) {
            ASSERT_EQ(named[i].address, raw[i].address);
            std::istringstream nin(named[i].text), rin(raw[i].text);
            std::string mnemonic, operand, rawMnemonic, rawOperand;
            nin >> mnemonic >> operand;
            rin >> rawMnemonic >> rawOperand;
            if (mnemonic.rfind("call", 0) == 0 && operand[0] == '_') {
                const uint64_t target = std::stoull(rawOperand, nullptr, 16);
                auto sym = syms.find(operand);
                ASSERT_NE(sym, syms.end()) << operand;
                EXPECT_EQ(target, sym->second) << p.name << ": " << named[i].text;
                ++calls;
                continue;
            }
            const std::string rawDisp = ripOperand(raw[i].text);
            if (rawDisp.empty())
                continue;
            // The displacement counts from the next instruction.
            const uint64_t target = named[i + 1].address + uint64_t(std::stoll(rawDisp));
            const std::string shown = ripOperand(named[i].text);
            if (!shown.empty() && shown[0] == '_') {
                const size_t plus = shown.find_first_of("+-");
                const std::string name = shown.substr(0, plus);
                const int64_t offset = plus == std::string::npos ? 0 : std::stoll(shown.substr(plus));
                auto sym = syms.find(name);
                ASSERT_NE(sym, syms.end()) << name;
                EXPECT_EQ(target, sym->second + uint64_t(offset)) << p.name << ": " << named[i].text;
                ++ripNamed;
            } else {
                bool inside = false;
                for (const auto& range : sections)
                    inside = inside || (range.first <= target && target < range.second);
                EXPECT_TRUE(inside) << p.name << ": " << raw[i].text << " reaches 0x" << std::hex << target;
                ++ripOther;
            }
        }
        EXPECT_GT(calls, 10u) << p.name;
        EXPECT_GT(ripNamed + ripOther, 5u) << p.name;
    }
}

// Relocations as (place section, type, pcrel, length, target), the target
// named by symbol where the reader shows a name that is not a local label,
// else by the section that holds it.
typedef std::tuple<std::string, std::string, std::string, std::string, std::string> RelocKey;

std::set<RelocKey> referencesOf(const std::string& object) {
    // Local labels (assembler temporaries and the names generated for
    // anonymous atoms) stand for the section that holds them.
    std::map<std::string, std::string> labelSection;
    for (const std::string& line : katest::lines(objdump({"--macho", "--syms", object}))) {
        std::istringstream in(line);
        std::vector<std::string> words;
        std::string w;
        while (in >> w)
            words.push_back(w);
        if (words.size() >= 3 && (words.back()[0] == 'L' || words.back()[0] == 'l'))
            labelSection[words.back()] = words[words.size() - 2];
    }
    std::set<RelocKey> out;
    std::string section;
    for (const std::string& line : katest::lines(objdump({"--macho", "-r", object}))) {
        if (line.rfind("Relocation information (", 0) == 0) {
            section = line.substr(24, line.find(')') - 24);
            continue;
        }
        std::istringstream in(line);
        std::string address, pcrel, length, external, type, scattered, target;
        if (!(in >> address >> pcrel >> length >> external >> type >> scattered) || address == "address")
            continue;
        std::getline(in, target);
        target = target.substr(target.find_first_not_of(' '));
        if (external == "False") {
            // "3 (__TEXT,__cstring)"
            target = target.substr(target.find('(') + 1);
            target = target.substr(0, target.find(')'));
        } else if (labelSection.count(target)) {
            target = labelSection[target];
        }
        out.insert(RelocKey(section, type, pcrel, length, target));
    }
    return out;
}

std::string show(const std::set<RelocKey>& keys) {
    std::string out;
    for (const RelocKey& k : keys)
        out += std::get<0>(k) + " " + std::get<1>(k) + " " + std::get<2>(k) + " " + std::get<3>(k) + " " +
               std::get<4>(k) + "\n";
    return out;
}

// A relocatable link keeps every kind of reference of its inputs and adds none.
TEST(LinkedPrograms, RelocatableOutputKeepsTheReferencesOfTheInputs) {
    TempDir tmp;
    for (const Program& p : kPrograms) {
        const std::string combined = tmp / (std::string(p.name) + ".o");
        if (!linkRelocatable(objectsOf(p), combined))
            continue;
        std::set<RelocKey> inputs;
        for (const std::string& object : objectsOf(p)) {
            std::set<RelocKey> refs = referencesOf(object);
            inputs.insert(refs.begin(), refs.end());
        }
        const std::set<RelocKey> output = referencesOf(combined);
        EXPECT_GT(output.size(), 10u) << p.name;
        EXPECT_EQ(show(output), show(inputs)) << p.name;
    }
}

// The objects load data of other objects through the global offset table;
// linked statically every such load becomes an address computation, and
// the image has no __got section.
TEST(LinkedPrograms, GotLoadsOfImageSymbolsBecomeLeas) {
    TempDir tmp;
    const Program& calc = kPrograms[0];
    std::map<std::string, unsigned> gotLoads;
    for (const std::string& object : objectsOf(calc)) {
        for (const RelocKey& k : referencesOf(object))
            if (std::get<1>(k) == "GOT_LD")
                gotLoads[std::get<4>(k)] = 0;
    }
    ASSERT_TRUE(gotLoads.count("_counter")) << "the inputs no longer load _counter through the GOT";
    const std::string image = tmp / "calc";
    if (!linkStatic(objectsOf(calc), image))
        return;
    EXPECT_EQ(objdump({"--macho", "--section-headers", image}).find("__got"), std::string::npos);
    for (const Instruction& insn : disassemble(image, true)) {
        const std::string operand = ripOperand(insn.text);
        if (gotLoads.count(operand) == 0)
            continue;
        // Only address computations refer to these symbols now: no load of
        // the symbol's own value remains where a pointer load was.
        if (insn.text.rfind("leaq", 0) == 0)
            ++gotLoads[operand];
    }
    for (const auto& entry : gotLoads)
        EXPECT_GT(entry.second, 0u) << entry.first << " is never reached with leaq";
}

// A RIP-relative reference to data placed more than 2 GiB away fails with
// the range text, after the final section layout.
TEST(LinkedPrograms, RipRelativeReferenceBeyondTwoGigabytes) {
    TempDir tmp;
    const std::string image = tmp / "far";
    CommandResult r = link({"-arch", "x86_64", "-static", "-tarnos_version_min", "10.7", "-segaddr", "__DATA",
                            "0x300000000", "-o", image},
                           {kInputs + "/programs_far.o"});
    EXPECT_EQ(r.status, 1);
    const size_t layout = r.output.find("final section layout:\n");
    const size_t text = r.output.find("    __TEXT/__text addr=0x");
    const size_t data = r.output.find("    __DATA/__data addr=0x300000000");
    const size_t message = r.output.find(
        "ka: 32-bit RIP relative reference out of range (8589930505 max is +/-4GB): from start (0x");
    EXPECT_NE(layout, std::string::npos) << r.output;
    EXPECT_NE(message, std::string::npos) << r.output;
    EXPECT_LT(layout, text);
    EXPECT_LT(text, message);
    EXPECT_LT(data, message);
    EXPECT_NE(r.output.find("to _far (0x300000000)"), std::string::npos) << r.output;
    EXPECT_NE(access(image.c_str(), F_OK), 0) << "a failed link leaves no output";
}

} // namespace
