// The symbol table: name slots, coalescing by content and by references, the
// collision rules between definitions, and the duplicate report.
#include <gtest/gtest.h>

#include <string>

#include "SymbolTable.h"
#include "TestAtoms.h"
#include "TestFiles.h"
#include "TestOptions.h"

using ka::Atom;
using ka::Fixup;
using ka::Section;
using ka::tool::NameCollisionResolution;
using ka::tool::SymbolTable;
using katest::TestAtom;
using katest::TestFile;
using katest::TestOptions;

namespace {

// Builds small atoms by hand, adds them to a symbol table and checks which of two matching atoms
// stays bound to the slot and which is marked coalesced away. The fixture holds the options, slot
// vector and table of one test; the table writes bindings into that vector, so a slot can be read
// through either. The order of add() calls matters, since the atom added first is the existing one
// in a later clash. Collision rules also run without a table, on pairs of Def values turned into
// atoms, and the duplicate report is read from captured stderr and the thrown text.
const Section kLiteral8("__TEXT", "__literal8", Section::typeLiteral8);
const Section kCString("__TEXT", "__cstring", Section::typeCString);
const Section kOtherCStringA("__TEXT", "__objc_methname", Section::typeNonStdCString);
// A second object with the same names and type as the one above. A lookup keyed on the address of
// the Section would tell the two apart, while one keyed on the names must treat them as one.
const Section kOtherCStringA2("__TEXT", "__objc_methname", Section::typeNonStdCString);
const Section kOtherCStringB("__TEXT", "__objc_classname", Section::typeNonStdCString);
const Section kUString("__TEXT", "__ustring", Section::typeUTF16Strings);
const Section kPointers("__DATA", "__nl_symbol_ptr", Section::typeNonLazyPointer);
const Section kTentative("__DATA", "__common", Section::typeTentativeDefs);
const Section kImport("__TEXT", "__import", Section::typeImportProxies, true);
const Section kHeader("__TEXT", "__mach_header", Section::typeMachHeader, true);

// The numbers are the file ordinals that break ties in the collision rules: a.o (1) counts as
// earlier than b.o (2), and both dylibs come after the object files. Renumbering them changes the
// expected winners in the decision table.
TestFile fileA("a.o", 1), fileB("b.o", 2), fileC("c.o", 3), dylibX("/usr/lib/libx.dylib", 4),
    dylibY("/usr/lib/liby.dylib", 5);

// A mergeable literal or string.
TestAtom literal(const Section& s, const std::string& bytes, Atom::Alignment align = Atom::Alignment(0)) {
    // The size comes from the std::string, not from a terminator, so embedded and trailing zero
    // bytes count: "abc" gives a 3-byte atom, std::string("abc\0", 4) a 4-byte one. The atom has
    // no name; its bytes and section decide what it merges with.
    TestAtom a(bytes.size(), nullptr, Atom::combineByNameAndContent, Atom::scopeLinkageUnit, Atom::symbolTableNotIn,
               Atom::definitionRegular, s, align);
    a.withContent(bytes.data(), bytes.size());
    return a;
}

class SymbolTableTest : public testing::Test {
protected:
    SymbolTableTest() : _opts({}), _table(*_opts, _slots) {}
    // Lets a derived fixture choose the command line, as the dead-strip fixture below does. The
    // arguments must be known here because the table is built from the options in the same
    // initializer list.
    explicit SymbolTableTest(std::vector<std::string> args) : _opts(std::move(args)), _table(*_opts, _slots) {}

    // findSlotForName() makes a slot for a name it has not seen, so asking for an undefined name
    // yields null and also leaves that name among the undefined ones.
    const Atom* bound(const char* name) { return _table.indirectAtom(_table.findSlotForName(name)); }

    // Members are built in the order declared, not in the order of the initializer list. The table
    // takes the options and the slot vector in its constructor, so both must stay above it.
    TestOptions _opts;
    std::vector<const Atom*> _slots;
    SymbolTable _table;
};

TEST_F(SymbolTableTest, NameLookedUpBeforeDefinitionIsAnUnboundSlot) {
    uint32_t slot = _table.findSlotForName("_later");
    // A repeated lookup returns the slot made by the first one, and a slot alone does not make
    // hasName() true: that needs a definition.
    EXPECT_EQ(_table.findSlotForName("_later"), slot);
    EXPECT_FALSE(_table.hasName("_later"));
    EXPECT_FALSE(_table.hasName("_never_asked"));
    EXPECT_STREQ(_table.indirectName(slot), "_later");
    EXPECT_EQ(_table.indirectAtom(slot), nullptr);
    std::vector<const char*> undefs;
    _table.undefines(undefs);
    // One entry also proves that the hasName() call for _never_asked made no slot; otherwise that
    // name would be listed here as well.
    ASSERT_EQ(undefs.size(), 1u);
    EXPECT_STREQ(undefs[0], "_later");

    TestAtom def(4, "_later");
    def.withFile(&fileA);
    // The slot existed but was empty, so no atom was replaced and the result is false. Compare the
    // stricter literal further down, which displaces a bound atom and gets true.
    EXPECT_FALSE(_table.add(def, false));
    EXPECT_TRUE(_table.hasName("_later"));
    // The definition fills the slot handed out before it was known, so a reference that stored the
    // slot number reaches the atom without being changed.
    EXPECT_EQ(_table.indirectAtom(slot), &def);
    EXPECT_EQ(_slots[slot], &def);
}

// Many names, each looked up through a copy of its text: the table grows
// several times and every name keeps the slot it was first given.
TEST_F(SymbolTableTest, ManyNamesKeepTheirSlotsAsTheTableGrows) {
    // The multiplier spreads the names out (_name0, _name7919, _name15838) and keeps them
    // distinct. The largest product, 19999 * 7919 = 158372081, still fits an int.
    const int count = 20000;
    std::vector<std::string> names, copies;
    for (int i = 0; i < count; ++i)
        names.push_back("_name" + std::to_string(i * 7919));
    // The copies own separate buffers, so finding the same slot through them shows that names are
    // compared by text and not by pointer.
    copies = names;
    std::vector<uint32_t> slots;
    // Lookups start only once the vector of names is complete. Growing it while the table is in
    // use could move the strings and invalidate c_str() pointers passed earlier.
    for (const std::string& n : names)
        slots.push_back(_table.findSlotForName(n.c_str()));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(_table.findSlotForName(copies[i].c_str()), slots[i]) << names[i];
        // Slots are numbered from 0 in the order of first lookup, so the slot equals the index of
        // the name.
        ASSERT_EQ(slots[i], uint32_t(i));
    }
    // The second round of lookups added nothing; a name missed after a growth step would have
    // received a new slot and raised this count.
    EXPECT_EQ(_table.slotCount(), uint32_t(count));
    // _name7919 is names[1] and has a slot but no definition yet. _name1 was never looked up, as
    // no multiple of 7919 is 1. Both must answer false.
    EXPECT_FALSE(_table.hasName("_name7919"));
    EXPECT_FALSE(_table.hasName("_name1"));
    TestAtom def(4, "_name7919");
    def.withFile(&fileA);
    _table.add(def, false);
    EXPECT_TRUE(_table.hasName(copies[1].c_str()));
    EXPECT_EQ(_table.indirectAtom(slots[1]), &def);
    // Slots listed with their names in the order they were made.
    uint32_t expected = 0;
    // Iteration covers bound and unbound slots alike: slot 1 now has a definition while the others
    // have none, yet all 20000 are expected.
    for (const auto& entry : _table) {
        ASSERT_EQ(entry.first, expected);
        ASSERT_EQ(std::string(entry.second), names[expected]);
        ++expected;
    }
    EXPECT_EQ(expected, uint32_t(count));
}

TEST_F(SymbolTableTest, UndefinesAreInStrcmpOrder) {
    for (const char* n : {"_zeta", "_alpha", "_mid", "_Alpha"})
        _table.findSlotForName(n);
    std::vector<const char*> undefs;
    _table.undefines(undefs);
    // Turned into std::string because comparing const char* elements would compare addresses
    // instead of text.
    std::vector<std::string> names(undefs.begin(), undefs.end());
    // Bytes are compared, so the capital A (0x41) sorts before the small a (0x61), whatever the
    // order in which the names were looked up.
    EXPECT_EQ(names, (std::vector<std::string>{"_Alpha", "_alpha", "_mid", "_zeta"}));
}

TEST_F(SymbolTableTest, EqualLiteralsShareASlotAndTheBetterAlignedOneWins) {
    // The argument is a power of two: 3 asks for 8-byte alignment and 4 for 16-byte alignment.
    TestAtom first = literal(kLiteral8, "12345678", Atom::Alignment(3));
    TestAtom same = literal(kLiteral8, "12345678", Atom::Alignment(3));
    TestAtom stricter = literal(kLiteral8, "12345678", Atom::Alignment(4));
    TestAtom other = literal(kLiteral8, "87654321", Atom::Alignment(3));

    _table.add(first, false);
    _table.add(same, false);
    // With equal alignment the atom added first keeps the slot.
    EXPECT_FALSE(first.coalescedAway());
    EXPECT_TRUE(same.coalescedAway());

    const Atom* existing = nullptr;
    // Looking up the discarded atom finds the slot by its bytes, and the second argument receives
    // the atom bound there, which is the survivor.
    uint32_t slot = _table.findSlotForContent(&same, &existing);
    EXPECT_EQ(existing, &first);

    // Alignment 2^4 beats the bound 2^3, so the new atom takes over and the old one is now marked
    // coalesced away. The slot number stays the same, which keeps earlier references valid.
    EXPECT_TRUE(_table.add(stricter, false));
    EXPECT_TRUE(first.coalescedAway());
    EXPECT_EQ(_table.indirectAtom(slot), &stricter);

    _table.add(other, false);
    EXPECT_FALSE(other.coalescedAway());
    EXPECT_NE(_table.findSlotForContent(&other, &existing), slot);
}

TEST_F(SymbolTableTest, ModulusSetsTheEffectiveAlignment) {
    // Power 4 with modulus 8 is effectively aligned to 2^3: it loses to power 4
    // without modulus whichever comes first.
    for (bool moduloFirst : {true, false}) {
        // A fresh table for both orders: the atoms are locals of the loop body, so a shared table
        // would still point at those of the first pass.
        std::vector<const Atom*> slots;
        SymbolTable table(*_opts, slots);
        // An address that is 8 modulo 16, such as 0x18, is a multiple of 8 but not of 16, so it
        // cannot satisfy a user of the plain atom.
        TestAtom modulo = literal(kLiteral8, "abcdefgh", Atom::Alignment(4, 8));
        TestAtom plain = literal(kLiteral8, "abcdefgh", Atom::Alignment(4));
        table.add(moduloFirst ? modulo : plain, false);
        table.add(moduloFirst ? plain : modulo, false);
        EXPECT_TRUE(modulo.coalescedAway());
        EXPECT_FALSE(plain.coalescedAway());
    }
}

TEST_F(SymbolTableTest, CStringsMergeOnlyWithinOneSectionName) {
    // Length 6 takes in the terminating zero of the literal, as a real C string section would.
    TestAtom text1 = literal(kCString, std::string("hello", 6));
    TestAtom text2 = literal(kCString, std::string("hello", 6));
    TestAtom methA = literal(kOtherCStringA, std::string("hello", 6));
    TestAtom methA2 = literal(kOtherCStringA2, std::string("hello", 6));
    TestAtom className = literal(kOtherCStringB, std::string("hello", 6));
    // All five atoms have identical bytes, so any difference in the outcome comes from the section
    // alone.
    for (TestAtom* a : {&text1, &text2, &methA, &methA2, &className})
        _table.add(*a, false);
    EXPECT_FALSE(text1.coalescedAway());
    EXPECT_TRUE(text2.coalescedAway());
    EXPECT_FALSE(methA.coalescedAway());
    EXPECT_TRUE(methA2.coalescedAway());  // another identity with the same names shares the table
    EXPECT_FALSE(className.coalescedAway());
}

TEST_F(SymbolTableTest, CStringComparisonStopsAtTheAtomsEnd) {
    // No terminator inside either atom: compared over their bytes only.
    TestAtom a = literal(kCString, "abc");
    TestAtom b = literal(kCString, "abc");
    TestAtom c = literal(kCString, std::string("abc\0", 4));
    _table.add(a, false);
    _table.add(b, false);
    _table.add(c, false);
    EXPECT_TRUE(b.coalescedAway());
    // With two arguments the functor tests equality. The end of an atom counts like a terminator,
    // so the 3 bytes of the first equal the 3 bytes plus zero of the second.
    EXPECT_TRUE(SymbolTable::CStringHashFuncs()(&a, &c));
}

TEST_F(SymbolTableTest, UTF16PrefixIsNeverMerged) {
    // Two-byte units with a zero unit at the end. A comparison stopping at the first zero byte
    // would see just "a" in all three strings, and one limited to the shorter text would take "ab"
    // for "abc".
    TestAtom ab = literal(kUString, std::string("a\0b\0\0\0", 6));
    TestAtom abc = literal(kUString, std::string("a\0b\0c\0\0\0", 8));
    TestAtom ab2 = literal(kUString, std::string("a\0b\0\0\0", 6));
    _table.add(ab, false);
    _table.add(abc, false);
    _table.add(ab2, false);
    EXPECT_FALSE(abc.coalescedAway());
    EXPECT_TRUE(ab2.coalescedAway());
}

TEST_F(SymbolTableTest, PointersMergeByWhatTheyReference) {
    // Such pointers have no name and no telling content; the target named in the fixup is what
    // makes two of them equal.
    auto pointer = [](const char* target) {
        TestAtom p(8, nullptr, Atom::combineByNameAndReferences, Atom::scopeLinkageUnit, Atom::symbolTableNotIn,
                   Atom::definitionRegular, kPointers, Atom::Alignment(3));
        p.pointingTo(target);
        return p;
    };
    TestAtom p1 = pointer("_foo"), p2 = pointer("_foo"), p3 = pointer("_bar");
    _table.add(p1, false);
    _table.add(p2, false);
    _table.add(p3, false);
    EXPECT_TRUE(p2.coalescedAway());
    EXPECT_FALSE(p3.coalescedAway());
    const Atom* existing;
    // The references of the discarded pointer lead to the slot of the first one added, which stays
    // bound.
    EXPECT_EQ(_table.indirectAtom(_table.findSlotForReferences(&p2, &existing)), &p1);
}

TEST_F(SymbolTableTest, LosingFunctionTakesItsFrameEntryAndLSDAButNotItsPersonality) {
    TestAtom fde(24, nullptr, Atom::combineNever, Atom::scopeTranslationUnit);
    TestAtom lsda(16, nullptr, Atom::combineNever, Atom::scopeTranslationUnit);
    TestAtom personality(8, "___gxx_personality", Atom::combineNever, Atom::scopeGlobal);
    TestAtom cie(24, nullptr, Atom::combineNever, Atom::scopeTranslationUnit);
    // The CIE hangs from the frame entry and not from the function, so it is reached only if the
    // marking goes on through the fixups of the discarded frame entry.
    fde.withFixup(Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinate, &cie));
    TestAtom winner(16, "_inl", Atom::combineByName), loser(16, "_inl", Atom::combineByName);
    winner.withFile(&fileA);
    loser.withFile(&fileB)
        .withFixup(Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinateFDE, &fde))
        .withFixup(Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinateLSDA, &lsda))
        .withFixup(Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinatePersonality, &personality));
    // Both functions are weak with equal scope and alignment, so the one added first wins.
    _table.add(winner, false);
    _table.add(loser, false);
    EXPECT_TRUE(loser.coalescedAway());
    EXPECT_TRUE(fde.coalescedAway());
    EXPECT_TRUE(lsda.coalescedAway());
    EXPECT_TRUE(cie.coalescedAway());
    // A personality routine is shared by many functions, so it must outlive the loss of one that
    // refers to it. The frame entry and LSDA describe just the discarded function and go with it.
    EXPECT_FALSE(personality.coalescedAway());
    EXPECT_FALSE(winner.coalescedAway());
}

TEST_F(SymbolTableTest, TentativeDefinitionsAreListedAndNoticed) {
    TestAtom common(8, "_c", Atom::combineNever, Atom::scopeGlobal, Atom::symbolTableIn, Atom::definitionTentative,
                    kTentative);
    common.withFile(&fileA);
    // The flag starts out false and is raised by adding a global tentative definition, without any
    // clash being needed.
    EXPECT_FALSE(_table.hasGlobalTentatives());
    _table.add(common, false);
    EXPECT_TRUE(_table.hasGlobalTentatives());
    std::vector<const char*> names;
    _table.tentativeDefs(names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0], "_c");
}

TEST(SymbolTableDeathTest, InternalChecks) {
    katest::TempDir dir;
    // EXPECT_EXIT runs the block in a child process and matches its stderr against a regular
    // expression, hence the escaped parentheses. An atom with translation-unit scope must not
    // enter the table by name, as other files could then bind to it.
    EXPECT_EXIT(
        {
            TestOptions opts({});
            opts.snapshotsIn(dir.path());
            std::vector<const Atom*> slots;
            SymbolTable table(*opts, slots);
            TestAtom local(4, "_l", Atom::combineNever, Atom::scopeTranslationUnit);
            table.add(local, false);
        },
        testing::ExitedWithCode(1), "atom.scope\\(\\) != ka::Atom::scopeTranslationUnit");
    // The table is empty, so slot 3 fails the bounds check before anything is read.
    EXPECT_EXIT(
        {
            TestOptions opts({});
            opts.snapshotsIn(dir.path());
            std::vector<const Atom*> slots;
            SymbolTable table(*opts, slots);
            (void)table.indirectName(3);
        },
        testing::ExitedWithCode(1), "slot < _indirectBindingTable.size\\(\\)");
}

//
// Collision rules.
//

struct Def {
    // The factories below fill this struct by position, so a new or moved field has to be carried
    // through all of them.
    Atom::Definition definition;
    // Becomes combineByName in makeAtom(); a strong definition is combineNever.
    bool weak;
    // Null stands for an atom made by the linker, which has ordinal 0 and so counts as earlier
    // than a.o.
    const ka::File* file;
    uint64_t size;
    Atom::Scope scope;
    // A power of two, so 0 means byte alignment and 4 means 16 bytes.
    unsigned alignment;
    bool autoHide;
    bool bitcode;
    // Null selects the ordinary test section.
    const Section* section;
};

Def regular(const ka::File* f) { return {Atom::definitionRegular, false, f, 4, Atom::scopeGlobal, 0, false, false, nullptr}; }
Def weak(const ka::File* f) { return {Atom::definitionRegular, true, f, 4, Atom::scopeGlobal, 0, false, false, nullptr}; }
Def tentative(const ka::File* f, uint64_t size) {
    return {Atom::definitionTentative, false, f, size, Atom::scopeGlobal, 0, false, false, &kTentative};
}
Def absolute(const ka::File* f) { return {Atom::definitionAbsolute, false, f, 0, Atom::scopeGlobal, 0, false, false, nullptr}; }
Def proxy(const ka::File* f, bool isWeak = false) {
    return {Atom::definitionProxy, isWeak, f, 0, Atom::scopeGlobal, 0, false, false, &kImport};
}
// Works on a copy and returns it, so changes can be nested, as in with(with(weak(&fileB), hidden),
// aligned). The parameter is a plain function pointer, so the lambdas passed here must not
// capture.
Def with(Def d, void (*change)(Def&)) {
    change(d);
    return d;
}

// The two atoms of a pair must share a name to collide; _sym is also the name the warning texts
// below expect.
TestAtom makeAtom(const Def& d) {
    TestAtom a(d.size, "_sym", d.weak ? Atom::combineByName : Atom::combineNever, d.scope, Atom::symbolTableIn,
               d.definition, d.section != nullptr ? *d.section : katest::testSection(), Atom::Alignment(d.alignment));
    a.withFile(d.file);
    if (d.autoHide)
        a.withAutoHide();
    if (d.bitcode)
        a.withContentType(Atom::typeTempLTO);
    return a;
}

// kNeither means that chosen() returns null. In the table tests below such a clash leaves the
// existing atom bound.
enum Winner { kNew, kExisting, kNeither };

struct CollisionCase {
    const char* what;
    // The atom being added comes first and the one already bound second, in the order of the
    // picker's constructor.
    Def newDef;
    Def existingDef;
    bool ignoreDuplicates;
    Winner winner;
    bool duplicate;
};

TEST(NameCollision, DecisionTable) {
    auto bitcode = [](Def& d) { d.bitcode = true; };
    auto hidden = [](Def& d) { d.autoHide = true; };
    auto linkageUnit = [](Def& d) { d.scope = Atom::scopeLinkageUnit; };
    auto aligned = [](Def& d) { d.alignment = 4; };
    auto header = [](Def& d) { d.section = &kHeader; };
    auto noFile = [](Def& d) { d.file = nullptr; };
    // Swapped pairs check that a rule depends on the definitions and not on arrival. Two
    // tentatives of 16 and 8 bytes leave the larger one whichever is new; at 8 and 8 bytes the
    // later file wins, so b.o (2) replaces a.o (1). For a regular against an absolute definition
    // the lower ordinal wins instead, and a duplicate is reported too.
    const CollisionCase cases[] = {
        {"strong beats existing weak", regular(&fileB), weak(&fileA), false, kNew, false},
        {"existing strong beats weak", weak(&fileB), regular(&fileA), false, kExisting, false},
        {"object weak beats bitcode weak", weak(&fileB), with(weak(&fileA), bitcode), false, kNew, false},
        {"existing object weak beats bitcode weak", with(weak(&fileB), bitcode), weak(&fileA), false, kExisting, false},
        {"weak not auto-hide beats auto-hide", weak(&fileB), with(weak(&fileA), hidden), false, kNew, false},
        {"auto-hide loses to existing", with(weak(&fileB), hidden), weak(&fileA), false, kExisting, false},
        {"both auto-hide: greater alignment", with(with(weak(&fileB), hidden), aligned), with(weak(&fileA), hidden),
         false, kNew, false},
        {"global weak beats hidden-scope weak", weak(&fileB), with(weak(&fileA), linkageUnit), false, kNew, false},
        {"hidden-scope weak loses to global", with(weak(&fileB), linkageUnit), weak(&fileA), false, kExisting, false},
        {"same scope: greater alignment", with(weak(&fileB), aligned), weak(&fileA), false, kNew, false},
        {"same scope, equal alignment: existing", weak(&fileB), weak(&fileA), false, kExisting, false},
        {"two strong: duplicate, existing stays", regular(&fileB), regular(&fileA), false, kNeither, true},
        {"two strong ignoring duplicates: later file", regular(&fileB), regular(&fileA), true, kNew, false},
        {"two strong ignoring duplicates, earlier new", regular(&fileA), regular(&fileB), true, kExisting, false},
        {"header symbol beats strong", with(regular(&fileB), header), regular(&fileA), false, kNew, false},
        {"strong loses to header symbol", regular(&fileB), with(regular(&fileA), header), false, kExisting, false},
        {"regular vs absolute: duplicate, lower ordinal", regular(&fileA), absolute(&fileB), false, kNew, true},
        {"absolute vs regular: duplicate, lower ordinal", absolute(&fileB), regular(&fileA), false, kExisting, true},
        {"absolute vs absolute, equal ordinals", absolute(&fileA), absolute(&fileA), false, kExisting, true},
        {"regular beats tentative", regular(&fileB), tentative(&fileA, 8), false, kNew, false},
        {"tentative loses to regular", tentative(&fileB, 8), regular(&fileA), false, kExisting, false},
        {"larger tentative wins", tentative(&fileA, 16), tentative(&fileB, 8), false, kNew, false},
        {"smaller tentative loses", tentative(&fileB, 8), tentative(&fileA, 16), false, kExisting, false},
        {"equal tentatives: later file", tentative(&fileB, 8), tentative(&fileA, 8), false, kNew, false},
        {"tentative vs absolute: earlier file", tentative(&fileA, 8), absolute(&fileB), false, kNew, false},
        {"absolute beats tentative", absolute(&fileB), tentative(&fileA, 8), false, kNew, false},
        {"regular beats proxy", regular(&fileB), proxy(&dylibX), false, kNew, false},
        {"proxy loses to regular", proxy(&dylibX), regular(&fileA), false, kExisting, false},
        {"absolute beats proxy", absolute(&fileB), proxy(&dylibX), false, kNew, false},
        {"proxy loses to absolute", proxy(&dylibX), absolute(&fileA), false, kExisting, false},
        {"strong proxy beats weak proxy", proxy(&dylibY), proxy(&dylibX, true), false, kNew, false},
        {"weak proxy loses", proxy(&dylibY, true), proxy(&dylibX), false, kExisting, false},
        {"two weak proxies: existing", proxy(&dylibY, true), proxy(&dylibX, true), false, kExisting, false},
        {"tentative beats proxy by default", tentative(&fileA, 8), proxy(&dylibX), false, kNew, false},
        {"proxy loses to tentative by default", proxy(&dylibX), tentative(&fileA, 8), false, kExisting, false},
        {"synthesized atom has ordinal 0", with(absolute(&fileA), noFile), regular(&fileA), false, kNew, true},
    };
    TestOptions opts({});
    for (const CollisionCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestAtom newAtom = makeAtom(c.newDef);
        TestAtom existingAtom = makeAtom(c.existingDef);
        NameCollisionResolution picker(newAtom, existingAtom, c.ignoreDuplicates, *opts);
        picker.pickAtom();
        // Maps the expected outcome to the address of a local atom, since the picker returns one
        // of the two pointers it was given or null.
        const Atom* expected = c.winner == kNew ? &newAtom : c.winner == kExisting ? &existingAtom : nullptr;
        EXPECT_EQ(picker.chosen(), expected);
        // Checked apart from the choice, because a duplicate may be reported even when an atom was
        // chosen.
        EXPECT_EQ(picker.reportDuplicate(), c.duplicate);
    }
}

std::string pick(const std::vector<std::string>& args, const Def& newDef, const Def& existingDef,
                 const Atom** chosenOut = nullptr, bool* newChosen = nullptr) {
    TestOptions opts(args);
    TestAtom newAtom = makeAtom(newDef);
    TestAtom existingAtom = makeAtom(existingDef);
    NameCollisionResolution picker(newAtom, existingAtom, false, *opts);
    // Capture starts before pickAtom() and ends after the catch, so a thrown conflict does not
    // leave stderr redirected for the next call.
    testing::internal::CaptureStderr();
    std::string thrown;
    try {
        picker.pickAtom();
    } catch (const char* msg) {
        thrown = msg;
    }
    std::string err = testing::internal::GetCapturedStderr();
    // The atoms die with this function, so the caller gets a bool and not a pointer to compare.
    if (newChosen != nullptr)
        *newChosen = picker.chosen() == &newAtom;
    // The prefix separates an error from a warning with similar text. When something was thrown,
    // the captured output is left out.
    return thrown.empty() ? err : "thrown: " + thrown;
}

TEST(NameCollision, CommonsModesAndProxyConflicts) {
    bool newChosen = false;
    EXPECT_EQ(pick({"-warn_commons"}, tentative(&fileA, 8), proxy(&dylibX), nullptr, &newChosen),
              "ka: warning: using common symbol _sym from a.o and ignoring defintion from dylib "
              "/usr/lib/libx.dylib\n");
    EXPECT_TRUE(newChosen);
    // The same choice as above but silent: the option adds the warning and does not affect which
    // atom wins.
    EXPECT_EQ(pick({}, tentative(&fileA, 8), proxy(&dylibX), nullptr, &newChosen), "");
    // With use_dylibs the rule turns round, and a proxy arriving later replaces the tentative
    // definition bound before it.
    EXPECT_EQ(pick({"-commons", "use_dylibs", "-warn_commons"}, proxy(&dylibX), tentative(&fileA, 8), nullptr,
                   &newChosen),
              "ka: warning: replacing common symbol _sym from a.o with true definition from dylib "
              "/usr/lib/libx.dylib\n");
    EXPECT_TRUE(newChosen);
    EXPECT_EQ(pick({"-commons", "error"}, tentative(&fileA, 8), proxy(&dylibX)),
              "thrown: common symbol _sym from a.o conflicts with defintion from dylib /usr/lib/libx.dylib");
    // Two strong proxies from different dylibs are an error, which is why this pair is absent from
    // the decision table, where nothing catches exceptions.
    EXPECT_EQ(pick({}, proxy(&dylibY), proxy(&dylibX)),
              "thrown: symbol _sym exported from both /usr/lib/liby.dylib and /usr/lib/libx.dylib\n");
}

//
// The duplicate report.
//

struct DuplicateReport {
    std::string printed;
    std::string thrown;
};

DuplicateReport checkDuplicates(const SymbolTable& table) {
    DuplicateReport r;
    testing::internal::CaptureStderr();
    try {
        // Throws a C string once there is something to report. The blocks go to stderr first, so
        // both channels must be collected to see the whole report.
        table.checkDuplicateSymbols();
    } catch (const char* msg) {
        r.thrown = msg;
    }
    r.printed = testing::internal::GetCapturedStderr();
    return r;
}

TEST_F(SymbolTableTest, DuplicateReportForTwoFiles) {
    TestAtom a(4, "_f"), b(4, "_f");
    a.withFile(&fileA);
    b.withFile(&fileB);
    _table.add(a, false);
    _table.add(b, false);
    EXPECT_EQ(bound("_f"), &a);
    // The second definition is coalesced away even though it is an error, so the table stays
    // consistent until the report is made.
    EXPECT_TRUE(b.coalescedAway());
    DuplicateReport r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "duplicate symbol _f in:\n    a.o\n    b.o\n");
    EXPECT_EQ(r.thrown, "1 duplicate symbol");
}

TEST_F(SymbolTableTest, DuplicateReportForThreeFilesHasOneBlockPerCollision) {
    // Each file's atom names the symbol with its own string, as object files do.
    char nameA[] = "_f", nameB[] = "_f", nameC[] = "_f";
    // The first atom stays bound throughout, so the second and the third both clash with it, and
    // a.o opens both blocks. The names sit in three separate buffers; the next test uses one
    // buffer for its atoms and gets a single block.
    TestAtom a(4, nameA), b(4, nameB), c(4, nameC);
    a.withFile(&fileA);
    b.withFile(&fileB);
    c.withFile(&fileC);
    _table.add(a, false);
    _table.add(b, false);
    _table.add(c, false);
    EXPECT_EQ(bound("_f"), &a);
    DuplicateReport r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "duplicate symbol _f in:\n    a.o\n    b.o\n"
                         "duplicate symbol _f in:\n    a.o\n    c.o\n");
    EXPECT_EQ(r.thrown, "2 duplicate symbols");
}

TEST_F(SymbolTableTest, DuplicateListsNameEachFileOnceAndSynthesizedAtomsByDefault) {
    char name[] = "_h";
    TestAtom synthesized(0, name, Atom::combineNever, Atom::scopeGlobal, Atom::symbolTableIn,
                         Atom::definitionAbsolute);
    TestAtom a1(4, name), a2(4, name);
    a1.withFile(&fileA);
    a2.withFile(&fileA);
    _table.add(synthesized, false);
    // A regular definition against an absolute one is a duplicate, and ordinal 0 of the atom
    // without a file beats 1, so the synthesized atom stays bound.
    _table.add(a1, false);
    // Enters the atom in the report directly, with no collision run. It comes from the same file
    // as a1, so a.o must still be printed once.
    _table.addDuplicateSymbol(name, &a2);
    DuplicateReport r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "duplicate symbol _h in:\n    linker synthesized\n    a.o\n");
    EXPECT_EQ(r.thrown, "1 duplicate symbol");
}

TEST_F(SymbolTableTest, NoDuplicatesNothingThrown) {
    DuplicateReport r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.thrown, "");
}

class DeadStripSymbolTableTest : public SymbolTableTest {
protected:
    DeadStripSymbolTableTest() : SymbolTableTest({"-dead_strip"}) {}
};

TEST_F(DeadStripSymbolTableTest, DeadDuplicatesAreNotPrintedButCounted) {
    char deadName[] = "_dead", liveName[] = "_live";
    TestAtom d1(4, deadName), d2(4, deadName), l1(4, liveName), l2(4, liveName);
    d1.withFile(&fileA);
    d2.withFile(&fileB);
    l1.withFile(&fileA);
    l2.withFile(&fileB);
    // No atom is live yet, so the pair is recorded as a duplicate but the report neither prints
    // nor throws.
    for (TestAtom* a : {&d1, &d2})
        _table.add(*a, false);
    DuplicateReport r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.thrown, "");

    for (TestAtom* a : {&l1, &l2})
        _table.add(*a, false);
    // One live atom is enough for its pair to be printed with both files. Liveness is set after
    // add(), so the report has to read it when it runs.
    l1.setLive(true);
    r = checkDuplicates(_table);
    EXPECT_EQ(r.printed, "duplicate symbol _live in:\n    a.o\n    b.o\n");
    // Once a block is printed, the count takes in the dead pair as well: _dead and _live make 2.
    EXPECT_EQ(r.thrown, "2 duplicate symbols");
}

} // namespace
