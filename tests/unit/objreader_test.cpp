// The object reader: entry points, the atom split of clang- and llvm-mc-made
// objects of every architecture (checked against llvm-objdump and llvm-nm),
// the per-kind atom rules, and the fixups of relocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MachOViews.hpp"
#include "FixupText.h"
#include "ObjectReading.h"
#include "RunCommand.h"
#include "TestFiles.h"

using katest::Bytes;
using katest::ParsedObject;
using katest::parseInput;
using katest::readInput;
using katest::findSection;
using namespace katest::fixuptext;

namespace {

std::string run(const std::string& command) { return katest::runShell(command).output; }

//
// What the independent readers say about an object's symbols and sections.
//
struct ReaderSymbol {
    std::string name;
    uint64_t value = 0;
    std::string segment, section; // empty for *UND*, *COM*, *ABS*
    bool local = false;
    bool common = false, absolute = false, undefined = false;
    uint64_t commonAlignment = 0; // from llvm-objdump's *COM* line
    std::string nmLine;           // the llvm-nm -m line
};

struct ReaderSection {
    std::string segment, section;
    uint64_t addr = 0, size = 0;
    uint32_t align = 0;
    uint32_t type = 0; // low 8 bits of the flags
};

struct ReaderView {
    std::vector<ReaderSymbol> symbols;
    std::vector<ReaderSection> sections;
    uint32_t headerFlags = 0;

    const ReaderSection* sectionOf(const ReaderSymbol& s) const {
        for (const ReaderSection& sect : sections)
            if (sect.segment == s.segment && sect.section == s.section)
                return &sect;
        return nullptr;
    }
};

ReaderView readWithTools(const std::string& path) {
    ReaderView view;
    // llvm-objdump --syms: "<value> <flags> <section or *COM*> [<alignment>] <name>".
    for (const std::string& line : katest::lines(run(std::string(KA_LLVM_OBJDUMP) + " --syms " + path))) {
        const size_t valueEnd = line.find(' ');
        if (valueEnd == std::string::npos || valueEnd < 8 || line.size() < valueEnd + 10 ||
            !isxdigit((unsigned char)line[0]))
            continue;
        ReaderSymbol s;
        s.value = std::stoull(line.substr(0, valueEnd), nullptr, 16);
        s.local = line[valueEnd + 1] == 'l';
        std::istringstream rest(line.substr(valueEnd + 9));
        std::string where;
        rest >> where;
        if (where == "*COM*") {
            s.common = true;
            std::string align;
            rest >> align;
            s.commonAlignment = std::stoull(align, nullptr, 16);
        }
        else if (where == "*ABS*")
            s.absolute = true;
        else if (where == "*UND*")
            s.undefined = true;
        else {
            size_t comma = where.find(',');
            s.segment = where.substr(0, comma);
            s.section = where.substr(comma + 1);
        }
        rest >> s.name;
        view.symbols.push_back(s);
    }
    // llvm-nm -m: the Mach-O attributes ("weak external", "[no dead strip]" ...).
    for (const std::string& line : katest::lines(run(std::string(KA_LLVM_NM) + " -m " + path))) {
        size_t space = line.rfind(' ');
        std::string name = line.substr(space + 1);
        for (ReaderSymbol& s : view.symbols)
            if (s.name == name)
                s.nmLine = line;
    }
    // llvm-objdump --macho --private-headers: section records.
    ReaderSection* cur = nullptr;
    for (const std::string& line : katest::lines(run(std::string(KA_LLVM_OBJDUMP) + " --macho --private-headers " + path))) {
        std::istringstream in(line);
        std::string key, value;
        in >> key >> value;
        if (key == "sectname") {
            view.sections.emplace_back();
            cur = &view.sections.back();
            cur->section = value;
        }
        else if (cur != nullptr && key == "segname")
            cur->segment = value;
        else if (cur != nullptr && key == "addr")
            cur->addr = std::stoull(value, nullptr, 16);
        else if (cur != nullptr && key == "size")
            cur->size = std::stoull(value, nullptr, 16);
        else if (cur != nullptr && key == "align")
            cur->align = uint32_t(std::stoul(value.substr(2)));
        else if (cur != nullptr && key == "type") {
            static const std::map<std::string, uint32_t> types = {
                {"S_REGULAR", 0x0}, {"S_ZEROFILL", 0x1}, {"S_CSTRING_LITERALS", 0x2}, {"S_4BYTE_LITERALS", 0x3},
                {"S_8BYTE_LITERALS", 0x4}, {"S_LITERAL_POINTERS", 0x5}, {"S_NON_LAZY_SYMBOL_POINTERS", 0x6},
                {"S_LAZY_SYMBOL_POINTERS", 0x7}, {"S_SYMBOL_STUBS", 0x8}, {"S_MOD_INIT_FUNC_POINTERS", 0x9},
                {"S_MOD_TERM_FUNC_POINTERS", 0xa}, {"S_COALESCED", 0xb}, {"S_16BYTE_LITERALS", 0xe},
                {"S_THREAD_LOCAL_REGULAR", 0x11}, {"S_THREAD_LOCAL_ZEROFILL", 0x12},
                {"S_THREAD_LOCAL_VARIABLES", 0x13}};
            auto it = types.find(value);
            cur->type = it != types.end() ? it->second : 0xff;
        }
    }
    return view;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Every label, common and absolute symbol the readers list is an atom with the
// address, section, scope, combine rule, alignment and attributes the tools
// give it; labels of symboled sections get the size up to the next label or
// the section end, and of several labels at one address all but one are
// zero-size aliases.
void checkAgainstTools(const std::string& input) {
    SCOPED_TRACE(input);
    ParsedObject obj = parseInput(input);
    ASSERT_TRUE(obj.file);
    ReaderView view = readWithTools(obj.path);
    ASSERT_FALSE(view.symbols.empty());
    ASSERT_FALSE(view.sections.empty());

    int labelsChecked = 0;
    for (const ReaderSymbol& s : view.symbols) {
        SCOPED_TRACE(s.name);
        if (s.undefined || s.name.empty() || s.name[0] == 'L')
            continue;
        const ka::Atom* atom = obj.atom(s.name.c_str());
        // Objective-C class and category markers and ".eh" symbols make no atoms.
        if (s.absolute && (s.name.rfind(".objc_class_name_", 0) == 0 || s.name.rfind(".objc_category_name_", 0) == 0 ||
                           (s.name.size() > 3 && s.name.compare(s.name.size() - 3, 3, ".eh") == 0))) {
            EXPECT_EQ(atom, nullptr);
            continue;
        }
        const ReaderSection* sect = s.common || s.absolute ? nullptr : view.sectionOf(s);
        const bool ignoredInSection = sect != nullptr && (sect->type == 2 /*S_CSTRING_LITERALS*/) && s.name[0] == 'l';
        if (ignoredInSection) {
            EXPECT_EQ(atom, nullptr);
            continue;
        }
        ASSERT_NE(atom, nullptr);
        const bool external = contains(s.nmLine, "external") && !contains(s.nmLine, "non-external");
        const bool privateExtern = contains(s.nmLine, "private external");
        // Scope.
        ka::Atom::Scope scope = ka::Atom::scopeGlobal;
        if (!external)
            scope = ka::Atom::scopeTranslationUnit;
        else if (privateExtern || s.name[0] == 'l')
            scope = ka::Atom::scopeLinkageUnit;
        EXPECT_EQ(atom->scope(), scope);
        // Combine, auto-hide, dead-strip root.
        if (!s.common) {
            EXPECT_EQ(atom->combine() == ka::Atom::combineByName, contains(s.nmLine, " weak "));
        }
        EXPECT_EQ(atom->autoHide(), contains(s.nmLine, "automatically hidden"));
        if (contains(s.nmLine, "[no dead strip]")) {
            EXPECT_TRUE(atom->dontDeadStrip());
        }
        EXPECT_EQ(atom->isThumb(), contains(s.nmLine, "[Thumb]"));

        if (s.common) {
            EXPECT_EQ(atom->definition(), ka::Atom::definitionTentative);
            EXPECT_STREQ(atom->section().sectionName(), "__comm/tent");
            EXPECT_EQ(atom->size(), s.value);
            // The alignment in the symbol, else the size's power of two (at most 2^15).
            uint32_t power = 0;
            size_t at = s.nmLine.find("(alignment 2^");
            if (at != std::string::npos)
                power = uint32_t(std::stoul(s.nmLine.substr(at + 13)));
            else
                while (power < 15 && (uint64_t(1) << power) < s.value)
                    ++power;
            EXPECT_EQ(atom->alignment().powerOf2, power);
            EXPECT_EQ(atom->contentType(), ka::Atom::typeZeroFill);
            continue;
        }
        if (s.absolute) {
            EXPECT_EQ(atom->definition(), ka::Atom::definitionAbsolute);
            EXPECT_TRUE(atom->section().isHidden());
            EXPECT_STREQ(atom->section().sectionName(), "__abs");
            EXPECT_EQ(atom->objectAddress(), s.value);
            EXPECT_EQ(atom->size(), 0u);
            continue;
        }
        ASSERT_NE(sect, nullptr);
        EXPECT_EQ(atom->definition(), ka::Atom::definitionRegular);
        EXPECT_EQ(atom->objectAddress(), s.value);
        EXPECT_EQ(atom->section().segmentName(), sect->segment);
        EXPECT_EQ(atom->section().sectionName(), sect->section);
        ++labelsChecked;

        // Size and alignment in sections cut at labels.
        const bool symboled = sect->type == 0 || sect->type == 1 || sect->type == 9 || sect->type == 0xa || (sect->type >= 0x11 && sect->type != 0xff);
        if (!symboled)
            continue;
        EXPECT_EQ(atom->alignment().powerOf2, sect->align);
        EXPECT_EQ(atom->alignment().modulus, s.value % (uint64_t(1) << sect->align));
        uint64_t next = sect->addr + sect->size;
        int sameAddress = 0;
        for (const ReaderSymbol& o : view.symbols) {
            if (o.undefined || o.common || o.absolute || o.name.empty() || o.name[0] == 'L' || o.name == s.name)
                continue;
            if (o.segment != s.segment || o.section != s.section)
                continue;
            if (o.value > s.value && o.value < next)
                next = o.value;
            if (o.value == s.value)
                ++sameAddress;
        }
        if (atom->isAlias()) {
            EXPECT_EQ(atom->size(), 0u);
        }
        else {
            EXPECT_EQ(atom->size(), next - s.value);
        }
        if (sameAddress == 0) {
            EXPECT_FALSE(atom->isAlias());
        }
    }
    EXPECT_GT(labelsChecked, 0);

    // Of the labels at one address, exactly one is not an alias.
    std::map<std::pair<std::string, uint64_t>, std::pair<int, int>> byAddress; // (aliases, others)
    for (const ka::Atom* a : obj.atoms) {
        if (a->definition() != ka::Atom::definitionRegular || a->name() == nullptr)
            continue;
        auto key = std::make_pair(std::string(a->section().sectionName()), a->objectAddress());
        if (a->isAlias())
            byAddress[key].first++;
        else
            byAddress[key].second++;
    }
    for (const auto& entry : byAddress) {
        if (entry.second.first != 0) {
            EXPECT_EQ(entry.second.second, 1) << entry.first.first << " 0x" << std::hex << entry.first.second;
        }
    }

    // Sections are cut without gaps: in each symboled section the atoms cover
    // it from its start to its end, in address order.
    for (const ReaderSection& sect : view.sections) {
        const bool symboled = sect.type == 0 || sect.type == 1 || sect.type == 9 || sect.type == 0xa || (sect.type >= 0x11 && sect.type != 0xff);
        if (!symboled || sect.segment == "__DWARF" || sect.section == "__eh_frame" || sect.size == 0)
            continue;
        SCOPED_TRACE(sect.section);
        uint64_t at = sect.addr;
        for (const ka::Atom* a : obj.inSection(sect.segment.c_str(), sect.section.c_str())) {
            EXPECT_EQ(a->objectAddress(), at);
            at = a->objectAddress() + a->size();
        }
        EXPECT_EQ(at, sect.addr + sect.size);
    }
}

TEST(ObjReader, AtomsMatchTheIndependentReaders) {
    for (const char* arch : {"x86_64", "i386", "armv7", "armv7s"}) {
        checkAgainstTools(std::string("objreader_labels_") + arch + ".o");
        checkAgainstTools(std::string("objreader_atoms_") + arch + ".o");
    }
    checkAgainstTools("objreader_arm_align_armv7.o");
    checkAgainstTools("objreader_reloc_x86_64.o");
    checkAgainstTools("objreader_reloc_clang_x86_64.o");
    checkAgainstTools("objreader_nosubs_x86_64.o");
    checkAgainstTools("objreader_pointers_i386.o");
}

//
// The atoms of labels.s, on every architecture.
//
struct ExpectedAtom {
    const char* name;
    const char* section;
    uint64_t size;
    bool alias;
    ka::Atom::Scope scope;
    ka::Atom::Combine combine;
    ka::Atom::ContentType type;
    uint32_t alignPower;
};

TEST(ObjReader, LabelsAndElements) {
    const ka::Atom::Scope tu = ka::Atom::scopeTranslationUnit, lu = ka::Atom::scopeLinkageUnit,
                          gl = ka::Atom::scopeGlobal;
    const ka::Atom::Combine never = ka::Atom::combineNever, byName = ka::Atom::combineByName,
                            content = ka::Atom::combineByNameAndContent;
    const ka::Atom::ContentType plain = ka::Atom::typeUnclassified;
    const ExpectedAtom expected[] = {
        // Two global labels at one address: the one sorting first is an alias.
        {"_alias_b", "__text", 0, true, gl, never, plain, 2},
        {"_alias_a", "__text", 8, false, gl, never, plain, 2},
        // A local and a global label at one address: the local one first.
        {"_local_one", "__text", 0, true, tu, never, plain, 2},
        {"_global_one", "__text", 4, false, gl, never, plain, 2},
        {"_weak_fn", "__text", 4, false, gl, byName, plain, 2},
        {"_hidden_weak", "__text", 4, false, gl, byName, plain, 2},
        {"_kept", "__text", 4, false, gl, never, plain, 2},
        {"_pext", "__text", 4, false, lu, never, plain, 2},
        // An 'l' label cuts; the 'L' label after it does not.
        {"lprivate_label", "__text", 8, false, tu, never, plain, 2},
        // An external 'l' label is visible to the linkage unit only.
        {"lglobal_l", "__text", 4, false, lu, never, plain, 2},
        {"lrefdyn", "__text", 4, false, lu, never, plain, 2},
        {"_pext_weak", "__text", 4, false, lu, byName, plain, 2},
        // A label 16 bytes into a section.
        {"anon", "__data", 16, false, tu, never, plain, 3},
        {"_sixteen_in", "__data", 8, false, gl, never, plain, 3},
        // C strings, one atom per string; a global label names its string, an
        // 'l' label is ignored.
        {"cstring", "__cstring", 3, false, lu, content, ka::Atom::typeCString, 0},
        {"cstring", "__cstring", 1, false, lu, content, ka::Atom::typeCString, 0},
        {"_named_string", "__cstring", 3, false, gl, never, ka::Atom::typeCString, 0},
        {"cstring", "__cstring", 4, false, lu, content, ka::Atom::typeCString, 0},
        {"8-byte-literal", "__literal8", 8, false, lu, content, plain, 3},
        {"_named_double", "__literal8", 8, false, gl, never, plain, 3},
        {"4-byte-literal", "__literal4", 4, false, lu, content, plain, 2},
        // Two labels on one element: an atom each, of the element's size.
        {"_k_twin", "__literal4", 4, false, tu, never, plain, 2},
        {"_k", "__literal4", 4, false, tu, never, plain, 2},
        {"16-byte-literal", "__literal16", 16, false, lu, content, plain, 4},
        {"16-byte-literal", "__literal16", 16, false, lu, content, plain, 4},
        {"_lcomm_thing", "__bss", 16, false, tu, never, ka::Atom::typeZeroFill, 4},
        // Tentative definitions, then absolute symbols.
        {"_common_aligned", "__comm/tent", 8, false, gl, byName, ka::Atom::typeZeroFill, 4},
        {"_common_big", "__comm/tent", 24, false, gl, byName, ka::Atom::typeZeroFill, 5},
        {"_common_huge", "__comm/tent", 1048576, false, gl, byName, ka::Atom::typeZeroFill, 15},
        {"_common_one", "__comm/tent", 1, false, gl, byName, ka::Atom::typeZeroFill, 0},
        {"_abs_sym", "__abs", 0, false, gl, never, plain, 0},
    };
    for (const char* arch : {"x86_64", "i386", "armv7", "armv7s"}) {
        SCOPED_TRACE(arch);
        ParsedObject obj = parseInput(std::string("objreader_labels_") + arch + ".o");
        ASSERT_EQ(obj.atoms.size(), sizeof(expected) / sizeof(expected[0]));
        for (size_t i = 0; i < obj.atoms.size(); ++i) {
            const ka::Atom* a = obj.atoms[i];
            const ExpectedAtom& e = expected[i];
            SCOPED_TRACE(e.name);
            EXPECT_STREQ(a->name(), e.name);
            EXPECT_STREQ(a->section().sectionName(), e.section);
            EXPECT_EQ(a->size(), e.size);
            EXPECT_EQ(a->isAlias(), e.alias);
            EXPECT_EQ(a->scope(), e.scope);
            EXPECT_EQ(a->combine(), e.combine);
            EXPECT_EQ(a->contentType(), e.type);
            EXPECT_EQ(a->alignment().powerOf2, e.alignPower);
        }
        // Attributes from the symbol's description.
        EXPECT_TRUE(obj.atom("_hidden_weak")->autoHide());
        EXPECT_FALSE(obj.atom("_weak_fn")->autoHide());
        EXPECT_FALSE(obj.atom("_pext_weak")->autoHide());
        EXPECT_EQ(obj.atom("lglobal_l")->symbolTableInclusion(), ka::Atom::symbolTableNotInFinalLinkedImages);
        // Referenced dynamically wins over the name rules.
        EXPECT_EQ(obj.atom("lrefdyn")->symbolTableInclusion(), ka::Atom::symbolTableInAndNeverStrip);
        EXPECT_TRUE(obj.atom("lrefdyn")->dontDeadStrip());
        EXPECT_TRUE(obj.atom("_kept")->dontDeadStrip());
        EXPECT_FALSE(obj.atom("_global_one")->dontDeadStrip());
        EXPECT_EQ(obj.atom("lprivate_label")->symbolTableInclusion(), ka::Atom::symbolTableNotInFinalLinkedImages);
        EXPECT_EQ(obj.atom("_alias_a")->symbolTableInclusion(), ka::Atom::symbolTableIn);
        EXPECT_EQ(obj.atom("_abs_sym")->objectAddress(), 0x1234u);
        EXPECT_EQ(obj.atom("_abs_sym")->definition(), ka::Atom::definitionAbsolute);
        EXPECT_TRUE(obj.atom("_abs_sym")->section().isHidden());
        EXPECT_EQ(obj.atom("_common_big")->definition(), ka::Atom::definitionTentative);
        // Element contents come from the object; zero-fill and tentative contents are zeros.
        uint8_t buffer[32];
        const std::vector<const ka::Atom*> strings = obj.inSection("__TEXT", "__cstring");
        strings[3]->copyRawContent(buffer);
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "xyz");
        std::memset(buffer, 0xAA, sizeof buffer);
        obj.atom("_common_big")->copyRawContent(buffer);
        EXPECT_EQ(buffer[23], 0);
        EXPECT_EQ(obj.atom("_common_big")->rawContentPointer(), nullptr);
        EXPECT_EQ(obj.atom("_lcomm_thing")->rawContentPointer(), nullptr);
        // The file.
        EXPECT_TRUE(obj.file->canScatterAtoms());
        EXPECT_EQ(obj.file->debugInfo(), ka::relocatable::File::debugInfoNone);
        EXPECT_EQ(obj.file->objCConstraint(), ka::File::objcConstraintNone);
        ASSERT_NE(obj.file->stabs(), nullptr);
        for (const ka::Atom* a : obj.atoms)
            EXPECT_EQ(a->file(), obj.file.get());
    }
}

TEST(ObjReader, ClangObjects) {
    for (const char* arch : {"x86_64", "i386", "armv7", "armv7s"}) {
        SCOPED_TRACE(arch);
        ParsedObject obj = parseInput(std::string("objreader_atoms_") + arch + ".o");
        ASSERT_TRUE(obj.file);
        // Tentative definitions from -fcommon.
        const ka::Atom* array = obj.atom("_tentative_array");
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->definition(), ka::Atom::definitionTentative);
        EXPECT_EQ(array->size(), 6u * (std::string(arch) == "x86_64" ? 8 : 4));
        EXPECT_EQ(obj.atom("_weak_function")->combine(), ka::Atom::combineByName);
        EXPECT_EQ(obj.atom("_hidden_function")->scope(), ka::Atom::scopeLinkageUnit);
        EXPECT_EQ(obj.atom("_kept_static")->scope(), ka::Atom::scopeTranslationUnit);
        EXPECT_TRUE(obj.atom("_kept_static")->dontDeadStrip());
        // The strings, one atom each, merged by content.
        std::set<std::string> strings;
        for (const ka::Atom* a : obj.inSection("__TEXT", "__cstring")) {
            EXPECT_EQ(a->combine(), ka::Atom::combineByNameAndContent);
            strings.insert(reinterpret_cast<const char*>(a->rawContentPointer()));
        }
        EXPECT_EQ(strings, (std::set<std::string>{"ab", "", "abc", "hello, world"}));
    }
}

// A misaligned ARM function is a warning; Thumb functions need only 2 bytes.
TEST(ObjReader, ArmFunctionAlignmentWarning) {
    testing::internal::CaptureStderr();
    ParsedObject obj = parseInput("objreader_arm_align_armv7.o");
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings, "ka: warning: ARM function not 4-byte aligned: _arm_fn from " + obj.path + "\n");
    EXPECT_TRUE(obj.atom("_thumb_fn2")->isThumb());
    EXPECT_FALSE(obj.atom("_arm_fn")->isThumb());
}

//
// Entry points
//

TEST(ObjReader, EntryPoints) {
    const Bytes x64 = readInput("objreader_labels_x86_64.o");
    const Bytes i386 = readInput("objreader_labels_i386.o");
    const Bytes v7 = readInput("objreader_labels_armv7.o");
    const Bytes v7s = readInput("objreader_labels_armv7s.o");
    using namespace mach_o::relocatable;

    EXPECT_STREQ(archName(x64.data.get()), "x86_64");
    EXPECT_STREQ(archName(i386.data.get()), "i386");
    EXPECT_STREQ(archName(v7.data.get()), "armv7");
    EXPECT_STREQ(archName(v7s.data.get()), "armv7s");

    int32_t type = 0, subtype = 0;
    EXPECT_TRUE(isObjectFile(x64.data.get(), &type, &subtype));
    EXPECT_EQ(type, 0x01000007);
    EXPECT_EQ(subtype, 3);
    EXPECT_TRUE(isObjectFile(v7s.data.get(), &type, &subtype));
    EXPECT_EQ(type, 12);
    EXPECT_EQ(subtype, 11);

    // An object of another architecture is declined, not refused.
    const ParserOptions forI386 = katest::optionsFor(7);
    EXPECT_FALSE(isObjectFile(x64.data.get(), x64.size, forI386));
    EXPECT_EQ(parse(x64.data.get(), x64.size, "x.o", 0, ka::File::Ordinal(), forI386), nullptr);
    EXPECT_TRUE(isObjectFile(i386.data.get(), i386.size, forI386));
    EXPECT_EQ(parse(x64.data.get(), x64.size, "x.o", 0, ka::File::Ordinal(), katest::optionsFor(99)), nullptr);

    // arm subtypes: must match when asked, subtype 0 always matches.
    ParserOptions armv7Only = katest::optionsFor(12, 9);
    armv7Only.objSubtypeMustMatch = true;
    EXPECT_TRUE(isObjectFile(v7.data.get(), v7.size, armv7Only));
    EXPECT_FALSE(isObjectFile(v7s.data.get(), v7s.size, armv7Only));
    Bytes anyArm = v7s.copy(v7s.size);
    anyArm.set32(8, 0);
    EXPECT_TRUE(isObjectFile(anyArm.data.get(), anyArm.size, armv7Only));
    Bytes unknownArm = v7s.copy(v7s.size);
    unknownArm.set32(8, 42);
    EXPECT_STREQ(archName(unknownArm.data.get()), "arm???");

    // Not an object: a dylib-typed header, and text.
    Bytes dylib = x64.copy(x64.size);
    dylib.set32(12, 6);
    EXPECT_EQ(parse(dylib.data.get(), dylib.size, "x.o", 0, ka::File::Ordinal(), katest::optionsFor(0x01000007)),
              nullptr);
    EXPECT_EQ(archName(dylib.data.get()), nullptr);
    const char text[] = "this is not an object file at all";
    EXPECT_FALSE(isObjectFile(reinterpret_cast<const uint8_t*>(text), &type, &subtype));

    // The ordinal and path reach the file.
    std::unique_ptr<ka::relocatable::File> f(
        parse(x64.data.get(), x64.size, "a.o", 77, ka::File::Ordinal(0, 3, 0, 0), katest::optionsFor(0x01000007)));
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->path(), "a.o");
    EXPECT_EQ(f->modificationTime(), 77);
    EXPECT_EQ(f->ordinal(), ka::File::Ordinal(0, 3, 0, 0));
    EXPECT_EQ(f->type(), ka::File::typeRelocatable);
    katest::AtomCollector collector;
    EXPECT_TRUE(f->forEachAtom(collector));
    EXPECT_EQ(collector.files, 1);
    EXPECT_FALSE(f->justInTimeforEachAtom("_alias_a", collector));
}

TEST(ObjReader, LogAllFiles) {
    const Bytes x64 = readInput("objreader_labels_x86_64.o");
    mach_o::relocatable::ParserOptions opts = katest::optionsFor(0x01000007);
    opts.logAllFiles = true;
    testing::internal::CaptureStdout();
    std::unique_ptr<ka::relocatable::File> f(
        mach_o::relocatable::parse(x64.data.get(), x64.size, "logged.o", 0, ka::File::Ordinal(), opts));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "logged.o\n");
}

TEST(ObjReader, CategoryTests) {
    using mach_o::relocatable::hasObjC1Categories;
    using mach_o::relocatable::hasObjC2Categories;
    const Bytes cat64 = readInput("objreader_catlist_x86_64.o");
    const Bytes cat32 = readInput("objreader_catlist_i386.o");
    const Bytes one64 = readInput("objreader_category1_x86_64.o");
    const Bytes one32 = readInput("objreader_category1_i386.o");
    EXPECT_TRUE(hasObjC2Categories(cat64.data.get(), cat64.size));
    EXPECT_TRUE(hasObjC2Categories(cat32.data.get(), cat32.size));
    // An empty category list does not count; "__category" counts for i386 only.
    EXPECT_FALSE(hasObjC2Categories(one64.data.get(), one64.size));
    EXPECT_FALSE(hasObjC1Categories(one64.data.get(), one64.size));
    EXPECT_TRUE(hasObjC1Categories(one32.data.get(), one32.size));
    EXPECT_FALSE(hasObjC1Categories(cat32.data.get(), cat32.size));
    // The walk stays inside the bytes it is given.
    const Bytes cut = cat64.copy(40);
    bool threw = false;
    try {
        hasObjC2Categories(cut.data.get(), cut.size);
    }
    catch (const char* msg) {
        threw = true;
        EXPECT_STREQ(msg, "malformed mach-o file, load command #0 is outside size of load commands");
    }
    EXPECT_TRUE(threw);
    // The image info gives the Objective-C constraint and makes no atom.
    ParsedObject obj = parseInput("objreader_catlist_x86_64.o");
    EXPECT_EQ(obj.file->objCConstraint(), ka::File::objcConstraintRetainReleaseOrGC);
    EXPECT_TRUE(obj.inSection("__DATA", "__objc_imageinfo").empty());
    const std::vector<const ka::Atom*> cats = obj.inSection("__DATA", "__objc_catlist");
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(cats[0]->size(), 8u);
    EXPECT_STREQ(cats[0]->name(), "objc-cat-list");
    EXPECT_EQ(cats[0]->scope(), ka::Atom::scopeTranslationUnit);
}

// i386 pointer sections: one atom per element, named and combined by kind.
TEST(ObjReader, PointerSections) {
    ParsedObject obj = parseInput("objreader_pointers_i386.o");
    const std::vector<const ka::Atom*> nlp = obj.inSection("__IMPORT", "__pointers");
    ASSERT_EQ(nlp.size(), 3u);
    for (const ka::Atom* a : nlp) {
        EXPECT_STREQ(a->name(), "non_lazy_ptr");
        EXPECT_EQ(a->contentType(), ka::Atom::typeNonLazyPointer);
        EXPECT_EQ(a->size(), 4u);
    }
    // Undefined and global targets combine by reference; the local one never.
    EXPECT_EQ(nlp[0]->combine(), ka::Atom::combineByNameAndReferences);
    EXPECT_EQ(nlp[0]->scope(), ka::Atom::scopeLinkageUnit);
    EXPECT_EQ(nlp[1]->combine(), ka::Atom::combineByNameAndReferences);
    EXPECT_EQ(nlp[2]->combine(), ka::Atom::combineNever);
    EXPECT_EQ(nlp[2]->scope(), ka::Atom::scopeTranslationUnit);
    // Their fixups: by name for the two symbols, directly to the local function.
    ASSERT_EQ(nlp[0]->fixupsEnd() - nlp[0]->fixupsBegin(), 1);
    EXPECT_EQ(nlp[0]->fixupsBegin()->kind, ka::Fixup::kindStoreTargetAddressLittleEndian32);
    EXPECT_EQ(nlp[0]->fixupsBegin()->binding, ka::Fixup::bindingByNameUnbound);
    EXPECT_STREQ(nlp[0]->fixupsBegin()->u.name, "_undefined_thing");
    EXPECT_STREQ(nlp[1]->fixupsBegin()->u.name, "_global_fn");
    ASSERT_EQ(nlp[2]->fixupsEnd() - nlp[2]->fixupsBegin(), 1);
    EXPECT_EQ(nlp[2]->fixupsBegin()->binding, ka::Fixup::bindingDirectlyBound);
    EXPECT_EQ(nlp[2]->fixupsBegin()->u.target, obj.atom("_local_fn"));

    const std::vector<const ka::Atom*> ptrs = obj.inSection("__DATA", "__const_ptrs");
    ASSERT_EQ(ptrs.size(), 2u);
    EXPECT_STREQ(ptrs[0]->name(), "pointer-to-literal-cstring");
    EXPECT_EQ(ptrs[0]->combine(), ka::Atom::combineByNameAndReferences);
    EXPECT_EQ(ptrs[0]->alignment().powerOf2, 2);
    // Constant-string objects of four pointers.
    const std::vector<const ka::Atom*> xf = obj.inSection("__DATA", "__xfstring");
    ASSERT_EQ(xf.size(), 2u);
    EXPECT_STREQ(xf[0]->name(), "XFString");
    EXPECT_EQ(xf[0]->size(), 16u);
    EXPECT_EQ(xf[0]->section().type(), ka::Section::typeXFString);
    const std::vector<const ka::Atom*> refs = obj.inSection("__DATA", "__objc_classrefs");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_STREQ(refs[0]->name(), "objc-class-ref");
    EXPECT_EQ(refs[0]->section().type(), ka::Section::typeObjCClassRefs);
}

//
// Fixups
//

// Every x86_64 relocation type, as clusters: kind, binding, target, addend.
TEST(ObjReaderFixups, EveryX86_64RelocationType) {
    ParsedObject obj = parseInput("objreader_reloc_x86_64.o");
    ASSERT_TRUE(obj.file);
    // Relocations are listed in descending address order, so an atom's
    // clusters come out from its end to its start, then the markers.
    const std::string str = "cstring@0x81";
    EXPECT_EQ(fixupsOf(obj.atom("_func")),
              (std::vector<std::string>{
                  // is-enabled and probe sites, each with its provider link, and no branch
                  fx(0x66, kIsEnabledSite, "name", "___dtrace_isenabled$myprov$fire$v1"),
                  fx(0x66, kDtraceProbe, "name", "___dtrace_stability$myprov$v1$1_0_0"),
                  fx(0x61, kProbeSite, "name", "___dtrace_probe$myprov$fire$v1$696e74"),
                  fx(0x61, kDtraceProbe, "name", "___dtrace_stability$myprov$v1$1_0_0"),
                  // extern SIGNED_2 by an 'L' symbol: bound by address, by content
                  // to the anonymous string; the stored -2 and the form's 2 cancel
                  fx(0x58, kSetTarget, "content", str), fx(0x58, kPCRel32_2, "none"),
                  fx(0x50, kSetTarget, "content", str), fx(0x50, kPCRel32_2, "none"),
                  // non-extern SIGNED into the string section: the stored displacement
                  // counts from the end of the field
                  fx(0x48, kTAPCRel32, "content", str), fx(0x42, kTAPCRel32, "content", str),
                  // TLV
                  fx(0x3b, kTATLVLoad, "name", "_tlv_var"),
                  // SIGNED_4, SIGNED_2, SIGNED_1 to a global: stored -4, -2, -1
                  fx(0x30, kSetTarget, "name", "_global_data"), fx(0x30, kPCRel32_4, "none"),
                  fx(0x28, kSetTarget, "name", "_global_data"), fx(0x28, kPCRel32_2, "none"),
                  fx(0x20, kSetTarget, "name", "_global_data"), fx(0x20, kPCRel32_1, "none"),
                  // SIGNED with addend 4, and without
                  fx(0x1a, kSetTarget, "name", "_global_data"), fx(0x1a, kAddAddend, "none", "4"),
                  fx(0x1a, kPCRel32, "none"), fx(0x14, kTAPCRel32, "name", "_global_data"),
                  // GOT (not a load) has no combined form; GOT load; branch
                  fx(0xe, kSetTarget, "name", "_external_data"), fx(0xe, kGOT, "none"),
                  fx(0x8, kTAGOTLoad, "name", "_external_data"), fx(0x1, kTABranch, "name", "_external_fn"),
                  // the jump table in text
                  fx(0x6c, kDicStartJT32, "none"), fx(0x74, kDicEnd, "none"),
              }));
    // A call to another global of the file binds by name.
    EXPECT_EQ(fixupsOf(obj.atom("_other")), (std::vector<std::string>{fx(0x6, kTABranch, "name", "_func")}));
    EXPECT_EQ(fixupsOf(obj.atom("_ptrs")),
              (std::vector<std::string>{
                  // 32-bit GOT reference in data
                  fx(0x34, kSetTarget, "name", "_external_data"), fx(0x34, kGOT, "none"),
                  // 64-bit unsigned to an undefined symbol
                  fx(0x2c, kTALE64, "name", "___dtrace_stability$myprov$v1$1_0_0"),
                  // 32-bit unsigned with addend, 64-bit without, to a string by its 'L' symbol
                  fx(0x28, kSetTarget, "content", str), fx(0x28, kAddAddend, "none", "3"), fx(0x28, kLE32, "none"),
                  fx(0x20, kTALE64, "content", str),
                  // 32- and 64-bit differences: minuend, its addend, subtrahend, store
                  fx(0x1c, kSetTarget, "name", "_func"), fx(0x1c, kAddAddend, "none", "0"),
                  fx(0x1c, kSubTarget, "name", "_other"), fx(0x1c, kLE32, "none"),
                  fx(0x14, kSetTarget, "name", "_func"), fx(0x14, kAddAddend, "none", "0"),
                  fx(0x14, kSubTarget, "name", "_other"), fx(0x14, kLE64, "none"),
                  // 32-bit unsigned; 64-bit with and without addend
                  fx(0x10, kTALE32, "name", "_global_data"),
                  fx(0x8, kSetTarget, "name", "_external_fn"), fx(0x8, kAddAddend, "none", "8"),
                  fx(0x8, kLE64, "none"), fx(0x0, kTALE64, "name", "_external_fn"),
              }));
    // Thread-local variable descriptor: its initial value is a local symbol, bound directly.
    EXPECT_EQ(fixupsOf(obj.atom("_tlv_var")),
              (std::vector<std::string>{fx(0x10, kTALE64, "direct", "_tlv_var$tlv$init@0xe8"),
                                        fx(0x0, kTALE64, "name", "__tlv_bootstrap")}));
    EXPECT_EQ(obj.atom("_tlv_var")->contentType(), ka::Atom::typeTLV);
    EXPECT_EQ(obj.atom("_tlv_var$tlv$init")->contentType(), ka::Atom::typeTLVInitialValue);
    // Every cluster is well formed and lies inside its atom, and the reader
    // marked every atom as checked.
    for (const ka::Atom* a : obj.atoms) {
        ka::checkFixupClusters(*a);
        EXPECT_TRUE(a->fixupClustersChecked()) << a->name();
    }
}

// clang's x86_64 code: a call, a GOT load, a GOT reference and a pc-relative
// reference, and the jump table's data-in-code markers.
TEST(ObjReaderFixups, ClangX86_64) {
    ParsedObject obj = parseInput("objreader_reloc_clang_x86_64.o");
    ASSERT_TRUE(obj.file);
    EXPECT_EQ(fixupsOf(obj.atom("_table")),
              (std::vector<std::string>{fx(0x32, kTAGOTLoad, "name", "_ext_data"),
                                        fx(0x27, kTABranch, "name", "_ext_fn"), fx(0x48, kDicStartJT32, "none"),
                                        fx(0x60, kDicEnd, "none"), fx(0x0, kGroupFDE, "direct", "FDE@0x90")}));
    EXPECT_EQ(fixupsOf(obj.atom("_diff")),
              (std::vector<std::string>{fx(0xe, kSetTarget, "name", "_ext_fn"), fx(0xe, kGOT, "none"),
                                        fx(0x7, kTAPCRel32, "name", "_table"),
                                        fx(0x0, kGroupFDE, "direct", "FDE@0xd8")}));
    for (const ka::Atom* a : obj.atoms) {
        ka::checkFixupClusters(*a);
        EXPECT_TRUE(a->fixupClustersChecked()) << a->name();
    }
}

// Without .subsections_via_symbols every atom of a section is chained to the
// next, the last to none; everything is a dead-strip root.
TEST(ObjReaderFixups, FollowOnsWithoutSubsections) {
    ParsedObject obj = parseInput("objreader_nosubs_x86_64.o");
    ASSERT_TRUE(obj.file);
    EXPECT_FALSE(obj.file->canScatterAtoms());
    EXPECT_EQ(fixupsOf(obj.atom("_first")),
              (std::vector<std::string>{fx(0x0, kFollowOn, "direct", "_second@0x1a"), fx(0x10, kDicStartJT32, "none"),
                                        fx(0x18, kDicEnd, "none")}));
    EXPECT_EQ(fixupsOf(obj.atom("_second")),
              (std::vector<std::string>{fx(0x1, kTABranch, "name", "_first"),
                                        fx(0x0, kFollowOn, "direct", "_third@0x20")}));
    EXPECT_TRUE(fixupsOf(obj.atom("_third")).empty());
    EXPECT_EQ(fixupsOf(obj.atom("_data_one")),
              (std::vector<std::string>{fx(0x0, kTALE64, "name", "_second"),
                                        fx(0x0, kFollowOn, "direct", "_data_two@0x29")}));
    EXPECT_TRUE(fixupsOf(obj.atom("_data_two")).empty());
    for (const ka::Atom* a : obj.atoms)
        EXPECT_TRUE(a->dontDeadStrip()) << a->name();
}

// In a scatterable object, a named code atom keeps an unnamed one after it.
TEST(ObjReaderFixups, AliasesFollowTheirAtom) {
    ParsedObject obj = parseInput("objreader_labels_x86_64.o");
    EXPECT_EQ(fixupsOf(obj.atom("_alias_b")), (std::vector<std::string>{fx(0x0, kFollowOn, "direct", "_alias_a@0x0")}));
    EXPECT_EQ(fixupsOf(obj.atom("_local_one")),
              (std::vector<std::string>{fx(0x0, kFollowOn, "direct", "_global_one@0x8")}));
    EXPECT_TRUE(fixupsOf(obj.atom("_alias_a")).empty());
}

// A difference whose minuend is a string named by its section: the string is
// bound by content, so that the symbol table can fold it into an equal one,
// never by its display name.
TEST(ObjReaderFixups, DifferenceToAStringIsBoundByContent) {
    ParsedObject obj = parseInput("objreader_reloc_literal_difference_x86_64.o");
    ASSERT_TRUE(obj.file);
    const std::string table = "_strings_table@0x10";
    EXPECT_EQ(fixupsOf(obj.atom("_strings_table")),
              (std::vector<std::string>{
                  fx(0x8, kSetTarget, "content", "cstring@0xc"), fx(0x8, kAddAddend, "none", "1"),
                  fx(0x8, kSubTarget, "direct", table), fx(0x8, kLE64, "none"),
                  fx(0x4, kSetTarget, "content", "cstring@0xc"), fx(0x4, kAddAddend, "none", "0"),
                  fx(0x4, kSubTarget, "direct", table), fx(0x4, kLE32, "none"),
                  fx(0x0, kSetTarget, "content", "cstring@0x8"), fx(0x0, kAddAddend, "none", "0"),
                  fx(0x0, kSubTarget, "direct", table), fx(0x0, kLE32, "none"),
              }));
    for (const ka::Atom* a : obj.atoms)
        ka::checkFixupClusters(*a);
}

// Targets outside their section: before it relative to its first atom,
// at its end relative to its last.
TEST(ObjReaderFixups, TargetsOutsideTheirSection) {
    ParsedObject before = parseInput("objreader_reloc_before_section.o");
    ParsedObject atEnd = parseInput("objreader_reloc_at_section_end.o");
    ASSERT_TRUE(before.file);
    ASSERT_TRUE(atEnd.file);
    const std::vector<std::string> b = fixupsOf(before.atom("_main"));
    const std::vector<std::string> e = fixupsOf(atEnd.atom("_main"));
    const std::vector<std::string> leaBefore = {fx(0x8, kSetTarget, "content", "cstring@0x13"),
                                                fx(0x8, kAddAddend, "none", "-8"), fx(0x8, kPCRel32, "none")};
    const std::vector<std::string> leaAtEnd = {fx(0x8, kSetTarget, "content", "cstring@0x13"),
                                               fx(0x8, kAddAddend, "none", "3"), fx(0x8, kPCRel32, "none")};
    EXPECT_NE(std::search(b.begin(), b.end(), leaBefore.begin(), leaBefore.end()), b.end()) << testing::PrintToString(b);
    EXPECT_NE(std::search(e.begin(), e.end(), leaAtEnd.begin(), leaAtEnd.end()), e.end()) << testing::PrintToString(e);
}

// A non-extern branch displacement counts from the end of its field.
TEST(ObjReaderFixups, NonExternBranch) {
    ParsedObject obj = parseInput("objreader_reloc_branch_local.o");
    ASSERT_TRUE(obj.file);
    const std::vector<std::string> got = fixupsOf(obj.atom("_main"));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
              (std::vector<std::string>{fx(0x1, kSetTarget, "name", "_main"), fx(0x1, kAddAddend, "none", "5"),
                                        fx(0x1, ka::Fixup::kindStoreX86BranchPCRel32, "none")}));
}

// "L$start$" labels mark data in code by their names; four characters of the
// jump-table names are compared.
TEST(ObjReaderFixups, DataInCodeLabels) {
    testing::internal::CaptureStderr();
    ParsedObject obj = parseInput("objreader_data_in_code_labels.o");
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(obj.file);
    EXPECT_EQ(warnings, "ka: warning: unknown L$start$ label L$start$other$0 in file " + obj.path + "\n");
    const std::vector<std::string> got = fixupsOf(obj.atom("_main"));
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()),
              (std::vector<std::string>{fx(0x4, ka::Fixup::kindDataInCodeStartJT16, "none"),
                                        fx(0xc, ka::Fixup::kindDataInCodeStartJT16, "none")}));
    // Labels beginning with 'L' cut no atoms.
    EXPECT_EQ(obj.inSection("__TEXT", "__text").size(), 1u);
}

// An LC_DATA_IN_CODE entry of an unknown kind is taken as data, with a warning.
TEST(ObjReaderFixups, DataInCodeUnknownKind) {
    Bytes b = readInput("objreader_nosubs_x86_64.o");
    typedef Pointer64<LittleEndian> P;
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(b.data.get());
    uint64_t offset = sizeof(macho_header<P>);
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        const macho_load_command<P>* cmd = reinterpret_cast<const macho_load_command<P>*>(b.data.get() + offset);
        if (cmd->cmd() == LC_DATA_IN_CODE) {
            uint32_t dataoff = reinterpret_cast<const macho_linkedit_data_command<P>*>(cmd)->dataoff();
            reinterpret_cast<macho_data_in_code_entry<P>*>(b.data.get() + dataoff)->set_kind(7);
        }
        offset += cmd->cmdsize();
    }
    testing::internal::CaptureStderr();
    std::unique_ptr<ka::relocatable::File> f(mach_o::relocatable::parse(
        b.data.get(), b.size, "dic.o", 0, ka::File::Ordinal(), katest::optionsFor(0x01000007)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ka: warning: uknown LC_DATA_IN_CODE kind (7) at offset 0x00000010\n");
    katest::AtomCollector atoms;
    f->forEachAtom(atoms);
    EXPECT_EQ(fixupsOf(atoms.atoms[0]), (std::vector<std::string>{fx(0x0, kFollowOn, "direct", "_second@0x1a"),
                                                                   fx(0x10, ka::Fixup::kindDataInCodeStartData, "none"),
                                                                   fx(0x18, kDicEnd, "none")}));
}

// In a constant-string object the class pointer binds by name, the string
// pointer directly to the string found by its address.
TEST(ObjReaderFixups, ConstantStringObject) {
    ParsedObject obj = parseInput("objreader_xfstring_x86_64.o");
    const std::vector<const ka::Atom*> xf = obj.inSection("__DATA", "__xfstring");
    ASSERT_EQ(xf.size(), 1u);
    EXPECT_EQ(xf[0]->size(), 32u);
    EXPECT_EQ(fixupsOf(xf[0]), (std::vector<std::string>{fx(0x10, kTALE64, "direct", "_text@0x0"),
                                                          fx(0x0, kTALE64, "name", "___ConstantStringClass")}));
}


std::unique_ptr<ka::relocatable::File> parseBytes(const Bytes& b, const char* path, katest::AtomCollector& atoms) {
    std::unique_ptr<ka::relocatable::File> f;
    try {
        f.reset(mach_o::relocatable::parse(b.data.get(), b.size, path, 0, ka::File::Ordinal(),
                                           katest::optionsFor(katest::cpuTypeOf(b))));
    }
    catch (const char* msg) {
        ADD_FAILURE() << path << ": " << msg;
    }
    if (f)
        f->forEachAtom(atoms);
    return f;
}

// Debugging sections make no atoms; without the debug attribute they are
// sections like any other.
TEST(ObjReader, DebugAttributeSections) {
    typedef Pointer64<LittleEndian> P;
    const Bytes whole = readInput("objreader_unwind_sections_x86_64.o");
    {
        katest::AtomCollector atoms;
        Bytes b = whole.copy(whole.size);
        auto f = parseBytes(b, "u.o", atoms);
        ASSERT_TRUE(f);
        ASSERT_EQ(atoms.atoms.size(), 1u);
        EXPECT_STREQ(atoms.atoms[0]->name(), "_fn");
        EXPECT_EQ(f->debugInfo(), ka::relocatable::File::debugInfoDwarf);
    }
    {
        katest::AtomCollector atoms;
        Bytes b = whole.copy(whole.size);
        macho_section<P>* cu = findSection<P>(b, "__KA", "__compact_unwind");
        macho_section<P>* str = findSection<P>(b, "__DWARF", "__debug_str");
        ASSERT_TRUE(cu && str);
        cu->set_flags(cu->flags() & ~S_ATTR_DEBUG);
        str->set_flags(str->flags() & ~S_ATTR_DEBUG);
        auto f = parseBytes(b, "u.o", atoms);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->debugInfo(), ka::relocatable::File::debugInfoNone);
        ASSERT_EQ(atoms.atoms.size(), 3u);
        EXPECT_STREQ(atoms.atoms[1]->section().sectionName(), "__compact_unwind");
        EXPECT_EQ(atoms.atoms[1]->size(), 32u);
        // Its relocation to the function is an ordinary fixup now.
        EXPECT_EQ(fixupsOf(atoms.atoms[1]), (std::vector<std::string>{fx(0x0, kTALE64, "name", "_fn")}));
        EXPECT_STREQ(atoms.atoms[2]->section().sectionName(), "__debug_str");
    }
}

// The Objective-C image info: its flags give the constraint; damaged or
// oversized records are warnings.
TEST(ObjReader, ObjCImageInfo) {
    typedef Pointer64<LittleEndian> P;
    const Bytes whole = readInput("objreader_catlist_x86_64.o");
    const struct {
        uint32_t firstWord, flags, size;
        ka::File::ObjcConstraint constraint;
        const char* warning; // after "ka: warning: ", with %s for the path
    } cases[] = {
        {0, 6, 8, ka::File::objcConstraintGC, ""},
        {0, 2, 8, ka::File::objcConstraintRetainReleaseOrGC, ""},
        {0, 0, 8, ka::File::objcConstraintRetainRelease, ""},
        {1, 2, 8, ka::File::objcConstraintNone, "can't parse __DATA/__objc_imageinfo section in %s"},
        {0, 2, 12, ka::File::objcConstraintRetainReleaseOrGC,
         "section __DATA/__objc_imageinfo has unexpectedly large size 12 in %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Bytes b = whole.copy(whole.size);
        macho_section<P>* info = findSection<P>(b, "__DATA", "__objc_imageinfo");
        ASSERT_NE(info, nullptr);
        b.set32(info->offset(), c.firstWord);
        b.set32(info->offset() + 4, c.flags);
        info->set_size(c.size);
        katest::AtomCollector atoms;
        testing::internal::CaptureStderr();
        auto f = parseBytes(b, "info.o", atoms);
        const std::string warnings = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->objCConstraint(), c.constraint);
        std::string expected = c.warning;
        if (!expected.empty()) {
            expected.replace(expected.find("%s"), 2, "info.o");
            expected = "ka: warning: " + expected + "\n";
        }
        EXPECT_EQ(warnings, expected);
    }
}

// No load commands: a file without sections or atoms. A 64-bit segment
// command in an i386 object is no segment of its own.
TEST(ObjReader, LoadCommandEdges) {
    Bytes x64 = readInput("objreader_labels_x86_64.o");
    x64.set32(16, 0); // ncmds
    katest::AtomCollector atoms;
    auto f = parseBytes(x64, "empty.o", atoms);
    ASSERT_TRUE(f);
    EXPECT_TRUE(atoms.atoms.empty());
    EXPECT_FALSE(f->forEachAtom(atoms));

    Bytes i386 = readInput("objreader_labels_i386.o");
    const uint64_t firstCommand = 28;
    ASSERT_EQ(i386.get32(firstCommand), LC_SEGMENT);
    i386.set32(firstCommand, LC_SEGMENT_64);
    EXPECT_EQ(katest::parseFailure(i386), "missing LC_SEGMENT");
}

} // namespace
