// Content hashes of the object reader's literal, string and pointer atoms, and
// the merging of equal ones across files through the symbol table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "InternalState.h"
#include "MachOConstants.hpp"
#include "Resolver.h"
#include "RunCommand.h"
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

// An i386 relocatable link of non-lazy pointers, resolved.
class PointerLink {
public:
    explicit PointerLink(const std::vector<std::string>& objects)
        : _opts(arguments(objects)), _state(*_opts), _inputs(_opts.get(), &_archName),
          _resolver(*_opts, _inputs, _state) {
        try {
            _resolver.resolve();
        } catch (const char* msg) {
            ADD_FAILURE() << msg;
        }
    }
    // The files of the pointers that survive in one final section.
    std::vector<std::string> pointerFiles(const char* seg, const char* sect) const {
        std::vector<std::string> files;
        for (const Atom* a : pointers(seg, sect))
            files.push_back(a->file() != nullptr ? a->file()->path() : "");
        return files;
    }
    std::vector<const Atom*> pointers(const char* seg, const char* sect) const {
        for (const ka::Internal::FinalSection* fs : _state.sections)
            if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
                return fs->atoms;
        return {};
    }
    // The pointers that the code atom `user` loads from, through their slots.
    std::vector<const Atom*> pointersUsedBy(const char* user) const {
        std::vector<const Atom*> used;
        for (const ka::Internal::FinalSection* fs : _state.sections)
            for (const Atom* a : fs->atoms)
                if (a->name() != nullptr && std::strcmp(a->name(), user) == 0)
                    for (const ka::Fixup* f = a->fixupsBegin(); f != a->fixupsEnd(); ++f)
                        if (f->binding == ka::Fixup::bindingsIndirectlyBound) {
                            const Atom* target = _state.indirectBindingTable.at(f->u.bindingIndex);
                            if (target != nullptr && target->contentType() == Atom::typeNonLazyPointer)
                                used.push_back(target);
                        }
        return used;
    }

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& objects) {
        std::vector<std::string> args = {"-arch", "i386", "-r", "-Z", "-o", "/tmp/ka-coalesce-out.o"};
        for (const std::string& o : objects)
            args.push_back(input(o));
        return args;
    }
    TestOptions _opts;
    InternalState _state;
    const char* _archName = nullptr;
    ka::tool::InputFiles _inputs;
    ka::tool::Resolver _resolver;
};

// Pointers to one name from several files become one atom when they lie in
// equally named sections, whether the code reaches them by an absolute
// address or position-independently (a reference bound by content); pointers
// in sections of other names, and pointers to local data, stay apart.
TEST(Coalescing, NonLazyPointersToOneNameMergeWhetherBoundByNameOrThroughASlot) {
    struct Case {
        std::vector<std::string> objects;
        std::vector<std::string> dataPointers;   // files of the survivors in __DATA,__nl_symbol_ptr
        std::vector<std::string> importPointers; // and in __IMPORT,__pointers
    };
    const Case cases[] = {
        // The first file's pointer is bound through a slot by the time the
        // second file's pointer, still bound by name, is compared with it.
        {{"nlp_by_name.o", "nlp_second.o"}, {"nlp_by_name.o"}, {}},
        {{"nlp_by_name.o", "nlp_pic.o"}, {"nlp_by_name.o"}, {}},
        {{"nlp_pic.o", "nlp_by_name.o", "nlp_second.o"}, {"nlp_pic.o"}, {}},
        {{"nlp_by_name.o", "nlp_import.o"}, {"nlp_by_name.o"}, {"nlp_import.o"}},
        {{"nlp_local.o", "nlp_local_b.o"}, {"nlp_local.o", "nlp_local_b.o"}, {}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& o : c.objects)
            what += o + " ";
        SCOPED_TRACE(what);
        PointerLink link(c.objects);
        std::vector<std::string> data, import;
        for (const std::string& o : c.dataPointers)
            data.push_back(input(o));
        for (const std::string& o : c.importPointers)
            import.push_back(input(o));
        EXPECT_EQ(link.pointerFiles("__DATA", "__nl_symbol_ptr"), data);
        EXPECT_EQ(link.pointerFiles("__IMPORT", "__pointers"), import);
    }

    // Every user loads from the one surviving pointer.
    PointerLink link({"nlp_by_name.o", "nlp_second.o", "nlp_pic.o", "nlp_import.o"});
    const std::vector<const Atom*> shared = link.pointers("__DATA", "__nl_symbol_ptr");
    ASSERT_EQ(shared.size(), 1u);
    for (const char* user : {"_main", "_second", "_third"})
        EXPECT_EQ(link.pointersUsedBy(user), shared) << user;
    EXPECT_EQ(link.pointersUsedBy("_fourth"), link.pointers("__IMPORT", "__pointers"));
}

// The same merging in a linked i386 image, read with llvm-objdump and llvm-nm:
// one pointer to _foo for the three users of __DATA,__nl_symbol_ptr, one for
// the user of __IMPORT,__pointers, and one per file for local data.
TEST(Coalescing, NonLazyPointersInALinkedImage) {
    char dir[] = "/tmp/ka-coalesce-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/image";
    katest::CommandResult link = katest::runCommand(
        {std::string(KA_BINARY_DIR) + "/ka", "-arch", "i386", "-tarnos_version_min", "10.6", "-static", "-e", "_start",
         "-Z", "-o", image, input("nlp_by_name.o"), input("nlp_second.o"), input("nlp_pic.o"), input("nlp_import.o"),
         input("nlp_local.o"), input("nlp_local_b.o"), input("nlp_foo.o")});
    ASSERT_EQ(link.status, 0) << link.output;

    // Addresses of the symbols, from llvm-nm.
    std::map<std::string, std::vector<uint32_t>> symbols;
    {
        std::istringstream nm(katest::runCommand({KA_LLVM_NM, image}).output);
        for (std::string line; std::getline(nm, line);) {
            std::istringstream fields(line);
            std::string address, type, name;
            if (fields >> address >> type >> name)
                symbols[name].push_back(uint32_t(std::stoul(address, nullptr, 16)));
        }
        std::sort(symbols["_own"].begin(), symbols["_own"].end()); // the data of the files in link order
    }
    ASSERT_EQ(symbols["_foo"].size(), 1u);
    ASSERT_EQ(symbols["_own"].size(), 2u);
    const uint32_t foo = symbols["_foo"][0];

    // The pointer section's address and words, from llvm-objdump: lines of an
    // address and then the bytes in file order.
    std::istringstream dump(
        katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--section=__DATA,__nl_symbol_ptr", image}).output);
    std::vector<uint8_t> bytes;
    uint32_t pointers = 0;
    for (std::string line; std::getline(dump, line);) {
        std::istringstream fields(line);
        std::string address;
        if (line.find('\t') != 8 || !(fields >> address))
            continue;
        if (bytes.empty())
            pointers = uint32_t(std::stoul(address, nullptr, 16));
        for (std::string byte; fields >> byte;)
            bytes.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
    }
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    EXPECT_EQ(words, (std::vector<uint32_t>{foo, foo, symbols["_own"][0], symbols["_own"][1]}));

    // The absolute loads of the two users read the one shared pointer.
    const std::string code = katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "-d", image}).output;
    const std::string load = "movl\t" + std::to_string(pointers) + ", %eax";
    for (const char* user : {"_main:", "_second:"}) {
        size_t at = code.find(std::string("\n") + user + "\n");
        ASSERT_NE(at, std::string::npos) << user << code;
        EXPECT_NE(code.substr(at, code.find("retl", at) - at).find(load), std::string::npos) << user << code;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(Coalescing, PointerThatReferencesNothingRefusesItsFile) {
    std::string failure;
    survivors("x86_64", {input("litptr_a.o"), input("litptr_bare.o")}, "__DATA", "__litptrs", &failure);
    EXPECT_EQ(failure, "malformed .o file " + input("litptr_bare.o") +
                           ": pointer at 0x0 in section __DATA,__litptrs does not reference exactly one string");
}

} // namespace
