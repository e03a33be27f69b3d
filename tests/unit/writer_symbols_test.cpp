// The string pool, the symbol table and the indirect symbol table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "LinkEditClassic.hpp"
#include "LinkEditRelocations.hpp"
#include "MachOConstants.hpp"
#include "OutputFile.h"
#include "RunCommand.h"

using namespace katest;

namespace {

// Strings are laid end to end, each with its terminating NUL. The first "abc" takes offsets 2 to
// 5, the second 6 to 9 and "x" 10 and 11, so the content ends at 12. size() reports that rounded
// up to the alignment given to the constructor, here 8: first 2 becomes 8, later 12 becomes 16.
TEST(StringPool, OffsetsSharingAndPadding) {
    TestOptions opts({"-arch", "x86_64", "-static"});
    TestLinkState state;
    ka::tool::OutputFile writer(*opts);
    ka::tool::StringPoolAtom pool(*opts, state, writer, 8);
    // Offset 0 is " ", offset 1 the empty string.
    EXPECT_EQ(pool.currentOffset(), 2);
    EXPECT_STREQ(pool.stringForIndex(0), " ");
    EXPECT_STREQ(pool.stringForIndex(1), "");
    EXPECT_EQ(pool.size(), 8u);
    EXPECT_EQ(pool.add("abc"), 2);
    EXPECT_EQ(pool.add("abc"), 6) << "add does not share";
    // Unlike add, addUnique hands back the offset of an equal string it has already stored, so the
    // second call adds no bytes.
    EXPECT_EQ(pool.addUnique("x"), 10);
    EXPECT_EQ(pool.addUnique("x"), 10);
    EXPECT_STREQ(pool.stringForIndex(6), "abc");
    // An offset past the content reads as the empty string rather than failing.
    EXPECT_STREQ(pool.stringForIndex(100), "");
    ASSERT_EQ(pool.size(), 16u);
    // The buffer starts as 0xFF so that the four zeros at its end prove the padding is written and
    // not merely left alone.
    std::vector<uint8_t> bytes(16, 0xFF);
    pool.copyRawContent(bytes.data());
    const std::vector<uint8_t> expected = {' ', 0, 'a', 'b', 'c', 0, 'a', 'b', 'c', 0, 'x', 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

// The filler starts at 2 and takes chunk - 12 characters plus a NUL, so the next string starts at
// chunk - 9. The crossing string is 34 characters long: 9 of them lie before the boundary and 25
// after it. Reading it by index, copying it out and adding another string behind it must all work
// as if there were no boundary.
TEST(StringPool, StringAcrossTheChunkBoundary) {
    TestOptions opts({"-arch", "i386", "-static"});
    TestLinkState state;
    ka::tool::OutputFile writer(*opts);
    ka::tool::StringPoolAtom pool(*opts, state, writer, 4);
    const int32_t chunk = ka::tool::StringPoolAtom::kBufferSize;
    const std::string filler(size_t(chunk - 12), 'f');
    EXPECT_EQ(pool.add(filler.c_str()), 2);
    const std::string crossing = "a string that crosses the boundary";
    const int32_t offset = pool.add(crossing.c_str());
    EXPECT_EQ(offset, chunk - 9);
    EXPECT_LT(offset, chunk);
    EXPECT_GT(offset + int32_t(crossing.size()), chunk);
    EXPECT_EQ(pool.stringForIndex(offset), crossing);
    // The offset goes on counting from the start of the pool: one past the NUL of the crossing
    // string, which is chunk + 26.
    EXPECT_EQ(pool.addUnique("after"), offset + int32_t(crossing.size()) + 1);
    std::vector<uint8_t> bytes(size_t(pool.size()));
    pool.copyRawContent(bytes.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[size_t(offset)])), crossing);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[size_t(offset) + crossing.size() + 1])), "after");
    EXPECT_EQ(bytes.size() % 4, 0u);
}

// One nlist entry read back.
struct Symbol {
    std::string name;
    uint8_t type;
    uint8_t sect;
    uint16_t desc;
    uint64_t value;
};

struct SymbolTable {
    std::vector<uint8_t> image;
    std::vector<Symbol> symbols;
    // The words of the LC_DYSYMTAB command that follow cmd and cmdsize, in file order. Words 0 to
    // 5 are the start and count of the local, defined external and undefined groups; 12 and 13 are
    // the file offset and count of the indirect symbol table.
    uint32_t dysymtab[18] = {};
    std::vector<uint32_t> indirect;
    uint32_t flags = 0;
};

// Reads the file back by raw offsets rather than through the writer's own types, so a layout
// mistake there can't hide itself. It expects a 64-bit little-endian image: the flags at byte 24
// of the header and 16-byte nlist entries. If a command is absent, its part of the result stays
// empty or zero.
SymbolTable readSymbols(const std::string& path) {
    SymbolTable t;
    t.image = readFile(path);
    t.flags = get32(t.image, 24);
    for (const auto& c : loadCommands(t.image)) {
        if (c.first == LC_SYMTAB) {
            const uint32_t symoff = get32(t.image, c.second + 8), nsyms = get32(t.image, c.second + 12);
            const uint32_t stroff = get32(t.image, c.second + 16);
            for (uint32_t i = 0; i < nsyms; ++i) {
                // An entry holds a 4-byte string offset, one byte each of type and section, a
                // 2-byte desc and an 8-byte value. The string offset counts from stroff, not from
                // the start of the file.
                const size_t e = symoff + i * 16;
                Symbol s;
                s.name = reinterpret_cast<const char*>(&t.image[stroff + get32(t.image, e)]);
                s.type = t.image[e + 4];
                s.sect = t.image[e + 5];
                s.desc = uint16_t(t.image[e + 6] | (t.image[e + 7] << 8));
                s.value = get64(t.image, e + 8);
                t.symbols.push_back(s);
            }
        } else if (c.first == LC_DYSYMTAB) {
            for (int i = 0; i < 18; ++i)
                t.dysymtab[i] = get32(t.image, c.second + 8 + 4 * size_t(i));
            // The count and offset come from the words just read, so this loop has to follow the
            // one above.
            for (uint32_t i = 0; i < t.dysymtab[13]; ++i)
                t.indirect.push_back(get32(t.image, t.dysymtab[12] + 4 * i));
        }
    }
    return t;
}

// A dynamic program with symbols of every group and three non-lazy pointers.
struct DynamicProgram {
    // The atoms point at sections in img and at libc, so the object must stay in place and outlive
    // every use of img.state.
    TestImage img;
    TestDylib libc{"/usr/lib/libc.dylib", 3};

    DynamicProgram() {
        // One spec is reused for several atoms, and what is set for one carries over to the next
        // until it is reset. All four functions share the single-byte content, for example, and
        // combine has to go back to combineNever after _weak.
        ImageAtomSpec a;
        a.section = &img.s.header;
        a.name = "__mh_execute_header";
        a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.text;
        a.content = {0xC3};
        a.name = "_main";
        img.state.entryPoint = img.add(a);
        a.name = "_weak";
        a.combine = ka::Atom::combineByName;
        img.add(a);
        a.combine = ka::Atom::combineNever;
        // Linkage unit scope puts this symbol among the locals, marked N_PEXT, while _static with
        // translation unit scope is a plain local.
        a.name = "_hidden";
        a.scope = ka::Atom::scopeLinkageUnit;
        img.add(a);
        a.name = "_static";
        a.scope = ka::Atom::scopeTranslationUnit;
        ka::Atom* localFunction = img.add(a);

        // Imports from libc, one weakly.
        a = ImageAtomSpec();
        a.section = &img.s.proxies;
        a.definition = ka::Atom::definitionProxy;
        a.scope = ka::Atom::scopeLinkageUnit;
        a.file = &libc;
        // Added before _puts on purpose: the import group must come out sorted by name, not in the
        // order of adding.
        a.name = "_weakImport";
        ka::Atom* weakImport = img.add(a);
        weakImport->setWeakImportState(true);
        a.name = "_puts";
        ka::Atom* puts = img.add(a);
        puts->setWeakImportState(false);
        img.state.dylibs.push_back(&libc);

        a = ImageAtomSpec();
        a.section = &img.s.nlPointers;
        a.size = 8;
        a.alignment = 3;
        a.contentType = ka::Atom::typeNonLazyPointer;
        a.scope = ka::Atom::scopeLinkageUnit;
        // The pointers get no symbols of their own; they show up only through their entries in the
        // indirect symbol table.
        a.inclusion = ka::Atom::symbolTableNotIn;
        a.name = "toPuts";
        img.add(a)->_fixups = {
            ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindStoreTargetAddressLittleEndian64, puts)};
        a.name = "toStatic";
        img.add(a)->_fixups = {
            ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindStoreTargetAddressLittleEndian64, localFunction)};
        // With no fixup there is no target, which is the case that gives INDIRECT_SYMBOL_ABS.
        a.name = "empty";
        img.add(a);
    }
};

class WriterSymbols : public testing::Test {
protected:
    // gtest makes a new fixture object for each test and calls this before its body, so dir is set
    // by the time a test builds its output path.
    void SetUp() override { dir = makeTempDir("writer_symbols"); }
    std::string dir;
};

// Writes the dynamic program and checks the grouping, the type and desc fields and the indirect
// entries, then writes it again with -x to see how the indexes move.
TEST_F(WriterSymbols, GroupsFieldsAndIndirectEntries) {
    const std::string out = dir + "/program";
    {
        TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
        DynamicProgram prog;
        ka::tool::OutputFile writer(*opts);
        writer.write(prog.img.state);
    }
    const SymbolTable t = readSymbols(out);

    std::vector<std::string> names;
    for (const Symbol& s : t.symbols)
        names.push_back(s.name);
    // Locals in layout order, then globals and imports each sorted by name.
    const std::vector<std::string> expected = {"_hidden", "_static", "__mh_execute_header", "_main",
                                               "_weak", "_puts", "_weakImport"};
    ASSERT_EQ(names, expected);
    EXPECT_EQ(t.dysymtab[0], 0u);  // ilocalsym
    EXPECT_EQ(t.dysymtab[1], 2u);  // nlocalsym
    EXPECT_EQ(t.dysymtab[2], 2u);  // iextdefsym
    EXPECT_EQ(t.dysymtab[3], 3u);  // nextdefsym
    EXPECT_EQ(t.dysymtab[4], 5u);  // iundefsym
    EXPECT_EQ(t.dysymtab[5], 2u);  // nundefsym

    EXPECT_EQ(t.symbols[0].type, N_SECT | N_PEXT);
    EXPECT_EQ(t.symbols[1].type, N_SECT);
    EXPECT_EQ(t.symbols[1].sect, 1);
    EXPECT_EQ(t.symbols[2].type, N_ABS | N_EXT) << "the header symbol of an image that does not slide";
    EXPECT_EQ(t.symbols[2].desc, REFERENCED_DYNAMICALLY);
    EXPECT_EQ(t.symbols[3].type, N_SECT | N_EXT);
    EXPECT_EQ(t.symbols[4].desc, N_WEAK_DEF);
    EXPECT_EQ(t.symbols[5].type, N_UNDF | N_EXT);
    // For an import the high byte of desc holds the library ordinal. libc is the only dylib, so
    // its ordinal is 1 and desc is 0x100; a weak import has N_WEAK_REF added in the low byte.
    EXPECT_EQ(t.symbols[5].desc, 1 << 8) << "library ordinal 1";
    EXPECT_EQ(t.symbols[6].desc, (1 << 8) | N_WEAK_REF);
    // Only these two flags are compared; the mask leaves the others out of the check.
    EXPECT_EQ(t.flags & (MH_WEAK_DEFINES | MH_BINDS_TO_WEAK), MH_WEAK_DEFINES | MH_BINDS_TO_WEAK);

    // A pointer to an import names it; one to a local is local; an empty one absolute.
    EXPECT_EQ(t.indirect, (std::vector<uint32_t>{5, INDIRECT_SYMBOL_LOCAL, INDIRECT_SYMBOL_ABS}));
    // A second reader, llvm-objdump, must understand the same table. Its error output is merged in
    // so that a failed check prints it too.
    const std::string listing =
        runCommand({KA_LLVM_OBJDUMP, "--macho", "--indirect-symbols", out}, "2>&1").output;
    EXPECT_NE(listing.find("_puts"), std::string::npos) << listing;
    EXPECT_NE(listing.find("LOCAL"), std::string::npos) << listing;
    EXPECT_NE(listing.find("ABSOLUTE"), std::string::npos) << listing;

    // Without local symbols (-x) the two locals are gone.
    TestOptions stripped({"-arch", "x86_64", "-no_encryption", "-x", "-o", out});
    DynamicProgram again;
    ka::tool::OutputFile writer2(*stripped);
    writer2.write(again.img.state);
    const SymbolTable s = readSymbols(out);
    // Seven symbols less _hidden and _static.
    ASSERT_EQ(s.symbols.size(), 5u);
    EXPECT_EQ(s.symbols[0].name, "__mh_execute_header");
    // _puts moves from index 5 to 3, as two entries before it are gone. The pointer to _static
    // still reads as local although its target no longer has an entry.
    EXPECT_EQ(s.indirect, (std::vector<uint32_t>{3, INDIRECT_SYMBOL_LOCAL, INDIRECT_SYMBOL_ABS}));
}

// With -pie the header symbol is tied to a section (N_SECT), where the image in the test above,
// which does not slide, has it as N_ABS.
TEST_F(WriterSymbols, HeaderSymbolOfASlidingImage) {
    const std::string out = dir + "/pie";
    TestOptions opts({"-arch", "x86_64", "-static", "-pie", "-no_encryption", "-o", out});
    TestImage img;
    ImageAtomSpec a;
    a.section = &img.s.header;
    a.name = "__mh_execute_header";
    a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
    img.add(a);
    a = ImageAtomSpec();
    a.section = &img.s.text;
    a.name = "start";
    a.content = {0xC3};
    // Keeps the entry point out of the table, so the header symbol is the only one and sits at
    // index 0.
    a.inclusion = ka::Atom::symbolTableNotIn;
    img.state.entryPoint = img.add(a);
    ka::tool::OutputFile writer(*opts);
    writer.write(img.state);
    const SymbolTable t = readSymbols(out);
    ASSERT_EQ(t.symbols.size(), 1u);
    EXPECT_EQ(t.symbols[0].type, N_SECT | N_EXT);
    // Here the whole flags word is compared, so any additional flag fails the test.
    EXPECT_EQ(t.flags, MH_NOUNDEFS | MH_PIE);
}

// With -r, atoms marked as not in the symbol table can still get an entry under a generated name.
// Each case writes the same four nameable atoms (a local function, a C string and two CFI atoms)
// and differs only in the extra options.
TEST_F(WriterSymbols, RelocatableOutputNamesAnonymousAtoms) {
    // Expected names; "l+N" is the label N after the first generated one,
    // "LC+N" the literal label likewise, as one counter numbers both.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // "LC" without a number is a literal label that is itself the first generated one. In the -x
    // case the function, the string and the two CFI atoms take four consecutive numbers in that
    // order, so the string's label is one past the first.
    const Case cases[] = {
        {"locals kept", {}, {"_local", "LC", "EH_Frame1", "func.eh"}},
        {"-no_eh_labels", {"-no_eh_labels"}, {"_local", "LC"}},
        {"-x turns every local into a label", {"-x"}, {"l+0", "LC+1", "l+2", "l+3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir + "/relocatable.o";
        std::vector<std::string> args = {"-arch", "x86_64", "-r", "-no_encryption", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TestOptions opts(args);
        TestImage img;
        ImageAtomSpec a;
        a.section = &img.s.header;
        a.name = "__mh_object_header";
        a.inclusion = ka::Atom::symbolTableNotIn;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.text;
        a.content = {0xC3};
        a.name = "_local";
        a.scope = ka::Atom::scopeTranslationUnit;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.cstring;
        a.content = {'h', 'i', 0};
        a.name = "cstring=hi";
        a.contentType = ka::Atom::typeCString;
        a.combine = ka::Atom::combineByNameAndContent;
        a.scope = ka::Atom::scopeLinkageUnit;
        a.inclusion = ka::Atom::symbolTableNotIn;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.ehFrame;
        a.size = 16;
        a.contentType = ka::Atom::typeCFI;
        a.scope = ka::Atom::scopeTranslationUnit;
        // Neither "CIE" nor "FDE" may appear in the output: they become EH_Frame1 and func.eh,
        // generated labels under -x, or nothing with -no_eh_labels.
        a.inclusion = ka::Atom::symbolTableNotIn;
        a.name = "CIE";
        img.add(a);
        a.name = "FDE";
        img.add(a);
        ka::tool::OutputFile writer(*opts);
        writer.write(img.state);
        const SymbolTable t = readSymbols(out);
        // Must stop the test on a mismatch, because the loops below index t.symbols by positions
        // in c.names.
        ASSERT_EQ(t.symbols.size(), c.names.size());
        // The counter is shared by the whole process: find where it stood.
        unsigned base = 0;
        for (size_t i = 0; i < c.names.size(); ++i) {
            unsigned n = 0;
            // The literal label gives the starting number. If "LC+1" was written as LC7, base is 7
            // - 1 = 6, and the four names must be l006, LC7, l008 and l009. If the symbol doesn't
            // parse as a label, base stays 0 and the comparison below reports the difference.
            if (c.names[i].rfind("LC", 0) == 0 && std::sscanf(t.symbols[i].name.c_str(), "LC%u", &n) == 1)
                base = n - (c.names[i] == "LC" ? 0 : unsigned(std::stoul(c.names[i].substr(3))));
        }
        for (size_t i = 0; i < c.names.size(); ++i) {
            std::string want = c.names[i];
            char generated[16];
            if (want == "LC") {
                std::snprintf(generated, sizeof(generated), "LC%u", base);
                want = generated;
            } else if (want.rfind("LC+", 0) == 0) {
                std::snprintf(generated, sizeof(generated), "LC%u", base + unsigned(std::stoul(want.substr(3))));
                want = generated;
            } else if (want.rfind("l+", 0) == 0) {
                // Labels starting with l are padded to three digits, while LC labels are not.
                std::snprintf(generated, sizeof(generated), "l%03u", base + unsigned(std::stoul(want.substr(2))));
                want = generated;
            }
            EXPECT_EQ(t.symbols[i].name, want) << i;
        }
    }
}

// Globals come sorted by name in byte order, equal names in layout order,
// in a small table and in a large one alike. The names mix short ones, ones
// alike in their first eight bytes or longer, ones with bytes above 0x7F,
// and repeated ones.
TEST_F(WriterSymbols, GlobalsSortedByNameInByteOrder) {
    // Both sizes run the same checks, so a sort that treats small and large tables differently is
    // covered on both sides.
    for (size_t count : {size_t(12), size_t(600)}) {
        SCOPED_TRACE("globals: " + std::to_string(count));
        std::vector<std::string> names;
        // Each pass adds exactly one name, so i runs from 0 to count - 1. "_shared_" is exactly
        // eight bytes long and returns every sixth pass, so even the table of 12 holds it twice (i
        // = 4 and 10). Case 1 gives "_shared_prefix_433" for i = 7, since 7 * 7919 = 55433.
        for (size_t i = 0; names.size() < count; ++i) {
            switch (i % 6) {
            case 0: names.push_back("_u" + std::to_string(i) + "_f" + std::to_string(i % 41)); break;
            case 1: names.push_back("_shared_prefix_" + std::to_string(i * 7919 % 1000)); break;
            case 2: names.push_back("_\xC3\xA9t\xC3\xA9_" + std::to_string(i % 97)); break;
            case 3: names.push_back("_" + std::string(1, char('a' + i % 26))); break;
            case 4: names.push_back("_shared_"); break;
            case 5: names.push_back("_shared_\x80" + std::to_string(i % 7)); break;
            }
        }
        // The fixed seed makes a run repeatable. Shuffling keeps the layout order from matching
        // the name order by accident.
        std::mt19937 random(7);
        std::shuffle(names.begin(), names.end(), random);

        const std::string out = dir + "/many";
        TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-o", out});
        TestImage img;
        ImageAtomSpec a;
        a.section = &img.s.header;
        a.name = "__mh_execute_header";
        a.inclusion = ka::Atom::symbolTableNotIn;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.text;
        a.content = {0xC3};
        for (const std::string& name : names) {
            // The names must not change from here on, as their positions serve below as the
            // expected layout order.
            a.name = name.c_str();
            ka::Atom* atom = img.add(a);
            if (img.state.entryPoint == NULL)
                img.state.entryPoint = atom;
        }
        ka::tool::OutputFile writer(*opts);
        writer.write(img.state);
        const SymbolTable t = readSymbols(out);

        // Layout order is the order the atoms were added.
        std::vector<size_t> order(names.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // order[k] becomes the layout position of the k-th name in sorted order. std::string
        // compares its bytes as unsigned, so 0x80 sorts after all ASCII, and the stable sort keeps
        // equal names in layout order. For the names b, a, a the result is 1, 2, 0.
        std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) { return names[l] < names[r]; });
        ASSERT_EQ(t.symbols.size(), count) << "every name is a global";
        uint64_t firstAddress = ~uint64_t(0);
        for (const Symbol& s : t.symbols)
            firstAddress = std::min(firstAddress, s.value);
        for (size_t i = 0; i < count; ++i) {
            const Symbol& s = t.symbols[i];
            EXPECT_EQ(s.name, names[order[i]]) << "entry " << i;
            // Every function is one byte long, so an atom's distance from the lowest address
            // equals its layout position. This is what tells apart entries with equal names, which
            // the name check alone can't do.
            EXPECT_EQ(s.value - firstAddress, order[i]) << "entry " << i << " (" << s.name << ")";
        }
    }
}

// The relocation records' view of the symbol indexes, opened up.
struct IndexProbe : ka::tool::ExternalRelocationsAtom<x86_64> {
    using ka::tool::ExternalRelocationsAtom<x86_64>::ExternalRelocationsAtom;
    using ka::tool::ExternalRelocationsAtom<x86_64>::symbolIndex;
};

// Atoms with an entry answer their index; an atom without one fails, after
// every atom with an index is listed in index order.
TEST_F(WriterSymbols, MissingSymbolIndexListsTheIndexes) {
    const std::string out = dir + "/program";
    TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
    DynamicProgram prog;
    ka::tool::OutputFile writer(*opts);
    // Must come before any lookup, since the probe is asked for the indexes this write gives to
    // the atoms.
    writer.write(prog.img.state);
    IndexProbe probe(*opts, prog.img.state, writer);

    std::vector<std::string> expected = {"_atomToSymbolIndex content:"};
    // Ends up as the last atom in the list that has no symbol, one of the three non-lazy pointers.
    const ka::Atom* unnamed = NULL;
    for (const auto& atom : prog.img.atoms) {
        const std::string name = atom->name();
        const std::vector<std::string> order = {"_hidden", "_static", "__mh_execute_header", "_main",
                                                "_weak", "_puts", "_weakImport"};
        const auto pos = std::find(order.begin(), order.end(), name);
        if (pos == order.end()) {
            unnamed = atom.get();
            continue;
        }
        // The list above is in symbol table order, so a name's position in it is the index
        // expected.
        EXPECT_EQ(probe.symbolIndex(atom.get()), uint32_t(pos - order.begin())) << name;
    }
    ASSERT_NE(unnamed, nullptr);
    // The outer loop runs over the names in index order and the inner one finds the matching atom,
    // so the expected lines come out by index whatever the order of img.atoms.
    for (const char* name : {"_hidden", "_static", "__mh_execute_header", "_main", "_weak", "_puts", "_weakImport"}) {
        for (const auto& atom : prog.img.atoms) {
            if (name == std::string(atom->name())) {
                char line[256];
                std::snprintf(line, sizeof(line), "%p(%s) => %d", (const void*)atom.get(), name,
                              int(atom->symbolTableIndex()));
                expected.push_back(line);
            }
        }
    }

    // The listing goes to stderr before the exception is thrown, so capturing has to start ahead
    // of the call.
    testing::internal::CaptureStderr();
    std::string failure;
    try {
        probe.symbolIndex(unnamed);
    } catch (const char* msg) {
        // If nothing is thrown, failure stays empty and the comparison below fails.
        failure = msg;
    }
    const std::string listing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, std::string("internal error: atom not found in symbolIndex(") + unnamed->name() + ")");
    std::vector<std::string> lines;
    // Splits at newlines; text after the last newline would not be counted as a line.
    for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(listing.substr(start, end - start));
    EXPECT_EQ(lines, expected);
}

} // namespace
