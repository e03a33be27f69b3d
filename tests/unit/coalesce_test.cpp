// Content hashes of the object reader's literal, string and pointer atoms, and
// the merging of equal ones across files through the symbol table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "InternalState.h"
#include "MachOConstants.hpp"
#include "Resolver.h"
#include "TestOptions.h"
#include "parsers/macho_relocatable_file.h"

using ka::Atom;
using katest::TestOptions;

namespace {

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/coalesce_" + name; }

// Before resolution no fixup is bound to a slot, so no slot is ever asked for.
class NoSlots : public ka::IndirectBindingTable {
public:
    const char* indirectName(uint32_t) const override { return nullptr; }
    const ka::Atom* indirectAtom(uint32_t) const override { return nullptr; }
};

class AtomCollector : public ka::File::AtomHandler {
public:
    void doAtom(const ka::Atom& atom) override { atoms.push_back(&atom); }
    void doFile(const ka::File&) override {}
    std::vector<const ka::Atom*> atoms;
};

// The atoms of one object, read with the object reader; the bytes stay alive.
struct ParsedObject {
    ParsedObject(const std::string& path, uint32_t cpuType) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        mach_o::relocatable::ParserOptions opts = {cpuType, false, false, false, 0};
        file.reset(mach_o::relocatable::parse(bytes.data(), bytes.size(), path.c_str(), 0,
                                              ka::File::Ordinal::makeArgOrdinal(1), opts));
        if (file)
            file->forEachAtom(collector);
    }
    std::vector<const Atom*> inSection(const char* sect) const {
        std::vector<const Atom*> found;
        for (const Atom* a : collector.atoms)
            if (std::strcmp(a->section().sectionName(), sect) == 0)
                found.push_back(a);
        return found;
    }
    std::vector<uint8_t> bytes;
    std::unique_ptr<ka::relocatable::File> file;
    AtomCollector collector;
};

TEST(ContentHash, KnownValuesPerKind) {
    NoSlots table;
    ParsedObject obj(input("hashes.o"), uint32_t(CPU_TYPE_X86_64));
    ASSERT_TRUE(obj.file);

    std::vector<const Atom*> cstrings = obj.inSection("__cstring");
    ASSERT_EQ(cstrings.size(), 2u);
    EXPECT_EQ(cstrings[0]->contentHash(table), 193485963ul);  // "abc"
    EXPECT_EQ(cstrings[1]->contentHash(table), 177550ul);     // one byte 0xE9, counted as -23

    std::vector<const Atom*> ustrings = obj.inSection("__ustring");
    ASSERT_EQ(ustrings.size(), 1u);
    EXPECT_EQ(ustrings[0]->contentHash(table), 5863208ul);  // u"ab"

    std::vector<const Atom*> xf = obj.inSection("__xfstring");
    ASSERT_EQ(xf.size(), 2u);
    EXPECT_EQ(xf[0]->contentHash(table), 338204262ul);     // of the C string "abc"
    EXPECT_EQ(xf[1]->contentHash(table), 428607821398ul);  // of the UTF-16 string "ab"

    ParsedObject nlp(input("nlp_hash.o"), uint32_t(CPU_TYPE_I386));
    ASSERT_TRUE(nlp.file);
    std::vector<const Atom*> pointers = nlp.inSection("__nl_symbol_ptr");
    ASSERT_EQ(pointers.size(), 1u);
    EXPECT_EQ(pointers[0]->contentHash(table), 11279265735ul);  // to _foo
}

// A relocatable link of the given objects, resolved: the files of the atoms of
// one final section.
std::vector<std::string> survivors(const char* arch, std::vector<std::string> objects, const char* seg,
                                   const char* sect, std::string* failure = nullptr) {
    std::vector<std::string> args = {"-arch", arch, "-r", "-Z", "-o", "/tmp/ka-coalesce-out.o"};
    args.insert(args.end(), objects.begin(), objects.end());
    TestOptions opts(args);
    InternalState state(*opts);
    const char* archName = nullptr;
    ka::tool::InputFiles inputs(opts.get(), &archName);
    ka::tool::Resolver resolver(*opts, inputs, state);
    try {
        resolver.resolve();
    } catch (const char* msg) {
        if (failure != nullptr)
            *failure = msg;
        else
            ADD_FAILURE() << msg;
    }
    std::vector<std::string> files;
    for (const ka::Internal::FinalSection* fs : state.sections)
        if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
            for (const Atom* a : fs->atoms)
                files.push_back(a->file() != nullptr ? a->file()->path() : "");
    return files;
}

TEST(Coalescing, LiteralPointersMergeOnlyInEquallyNamedSections) {
    EXPECT_EQ(survivors("x86_64", {input("litptr_a.o"), input("litptr_b.o")}, "__DATA", "__litptrs").size(), 1u);
    EXPECT_EQ(survivors("x86_64", {input("litptr_a.o"), input("litptr_other.o")}, "__DATA", "__litptrs").size(), 1u);
    EXPECT_EQ(survivors("x86_64", {input("litptr_a.o"), input("litptr_other.o")}, "__DATA", "__litptrs2").size(),
              1u);
}

TEST(Coalescing, ConstantStringsMergeByKindAndContent) {
    // Two objects of the same C string in different string atoms are one;
    // the UTF-16 one of the same letters stays apart.
    EXPECT_EQ(survivors("x86_64", {input("xf_a.o"), input("xf_b.o"), input("xf_utf16.o")}, "__DATA", "__xfstring")
                  .size(),
              2u);
    // The strings themselves merge too.
    EXPECT_EQ(survivors("x86_64", {input("xf_a.o"), input("xf_b.o")}, "__TEXT", "__cstring").size(), 1u);
}

TEST(Coalescing, NonLazyPointersToOneNameMergeWhetherBoundByNameOrThroughASlot) {
    // The first file's pointer is bound through a slot by the time the second
    // file's pointer, still bound by name, is compared with it.
    EXPECT_EQ(survivors("i386", {input("nlp_by_name.o"), input("nlp_second.o")}, "__DATA", "__nl_symbol_ptr"),
              std::vector<std::string>{input("nlp_by_name.o")});
}

TEST(Coalescing, PointerThatReferencesNothingRefusesItsFile) {
    std::string failure;
    survivors("x86_64", {input("litptr_a.o"), input("litptr_bare.o")}, "__DATA", "__litptrs", &failure);
    EXPECT_EQ(failure, "malformed .o file " + input("litptr_bare.o") +
                           ": pointer at 0x0 in section __DATA,__litptrs does not reference exactly one string");
}

} // namespace
