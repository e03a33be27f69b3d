// The atom model: attribute packing, the address life cycle, the cluster
// check and link-order keys.
#include <gtest/gtest.h>

#include "TestAtoms.h"
#include "ka.h"

using ka::Atom;
using ka::Fixup;
using katest::TestAtom;

namespace {

// Used as the start of a regular expression in both death tests, so the opening parenthesis is
// escaped. Each test appends the escaped expression and the closing parenthesis, which makes the
// whole asserted condition part of the match.
const char* const kAssertion = "ka: Assertion failed: \\(";

// Puts a backslash before each regular expression metacharacter, so that assertion text matches
// literally. For example, "atom.size()" becomes "atom\.size\(\)", while "x != 0" passes through
// unchanged.
std::string escapeRegex(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (std::strchr("()[]{}|*+?.\\^$", ch))
            out += '\\';
        out += ch;
    }
    return out;
}

TEST(Atom, AlignmentWordSplitsIntoPowerAndModulus) {
    // The high half of the word holds the modulus and the low half the power of two. The halves
    // differ (3 and 4), so swapping them would fail the checks below.
    Atom::Alignment a = Atom::Alignment::fromWord(0x00030004);
    TestAtom atom(8, "_a", Atom::combineNever, Atom::scopeGlobal, Atom::symbolTableIn, Atom::definitionRegular,
                  katest::testSection(), a);
    EXPECT_EQ(atom.alignment().powerOf2, 4);
    EXPECT_EQ(atom.alignment().modulus, 3);
    EXPECT_EQ(atom.alignment().word(), 0x00030004u);
}

TEST(Atom, NewAtomStartsInSectionOffsetModeWithNothingSet) {
    TestAtom atom(4);
    // This read also checks the mode: sectionOffset() asserts once a start address has been set,
    // as the death test below shows.
    EXPECT_EQ(atom.sectionOffset(), 0u);
    EXPECT_FALSE(atom.live());
    EXPECT_FALSE(atom.coalescedAway());
    EXPECT_FALSE(atom.autoHide());
    EXPECT_FALSE(atom.weakImported());
    EXPECT_FALSE(atom.hasFixupsOfKind(Fixup::kindNone));
}

TEST(Atom, AddressMovesFromOffsetToFinalAddress) {
    TestAtom atom(4);
    atom.setSectionOffset(0x10);
    // An offset may be set again until the section start is known, and the last value wins. The
    // final address is therefore 0x1000 + 0x20 = 0x1020, with nothing left of the earlier 0x10.
    atom.setSectionOffset(0x20);
    EXPECT_EQ(atom.sectionOffset(), 0x20u);
    atom.setSectionStartAddress(0x1000);
    EXPECT_EQ(atom.finalAddress(), 0x1020u);
}

TEST(AtomDeathTest, LifecycleViolationsAreAssertions) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing. Each
        // builds its own atom or fixup, so the whole violation happens inside the call.
        void (*run)();
        // The condition as the assertion prints it. Rewording a condition in the library, even
        // with the same meaning, means changing the text here too.
        const char* expression;
    };
    const Case cases[] = {
        {"second section start",
         [] {
             TestAtom a(4);
             a.setSectionStartAddress(0x1000);
             // The address is the same as before and is still refused: what counts is that the
             // atom has left section-offset mode, not the value passed.
             a.setSectionStartAddress(0x1000);
         },
         "_mode == modeSectionOffset"},
        {"offset read after final address",
         [] {
             TestAtom a(4);
             a.setSectionStartAddress(0x1000);
             (void)a.sectionOffset();
         },
         "_mode == modeSectionOffset"},
        {"final address before layout", [] { (void)TestAtom(4).finalAddress(); }, "_mode == modeFinalAddress"},
        {"output section 0", [] { TestAtom(4).setMachoSection(0); }, "x != 0"},
        {"output section 256", [] { TestAtom(4).setMachoSection(256); }, "x < 256"},
        {"unset output section", [] { (void)TestAtom(4).machoSection(); }, "_machoSection != 0"},
        {"weak import of a non-proxy", [] { TestAtom(4).setWeakImportState(true); },
         "_definition == definitionProxy"},
        {"content-coalesced atom in the symbol table",
         [] { TestAtom(4, nullptr, Atom::combineByNameAndContent, Atom::scopeTranslationUnit, Atom::symbolTableIn); },
         "_symbolTableInclusion == symbolTableNotIn"},
        {"content-coalesced global atom",
         [] { TestAtom(4, nullptr, Atom::combineByNameAndContent, Atom::scopeGlobal, Atom::symbolTableNotIn); },
         "_scope != scopeGlobal"},
        {"reference-coalesced global atom",
         [] {
             // The atom is kept out of the symbol table here so that the scope is the only rule
             // broken. The two content-coalesced cases above isolate their rules in the same way.
             TestAtom(4, nullptr, Atom::combineByNameAndReferences, Atom::scopeGlobal, Atom::symbolTableNotIn);
         },
         "_scope != scopeGlobal"},
        {"direct fixup without target",
         [] { Fixup f(0, Fixup::cluster1of1, Fixup::kindNone, static_cast<const Atom*>(nullptr)); },
         "targetAtom != NULL"},
        {"by-name fixup without name",
         [] { Fixup f(0, Fixup::cluster1of1, Fixup::kindNone, false, static_cast<const char*>(nullptr)); },
         "name != NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT_EXIT runs the call in a child process, so the assertion's exit with status 1 ends
        // the child and the loop goes on. The pattern is matched against what the child wrote to
        // standard error.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(1),
                    std::string(kAssertion) + escapeRegex(c.expression) + "\\)");
    }
}

// The counterpart of the coalescing cases in the death test: these two ways of combining accept a
// global atom that is in the symbol table. Construction is itself part of the check, since a
// broken rule would assert there.
TEST(Atom, AnyInclusionAndScopeForNameCoalescing) {
    for (Atom::Combine combine : {Atom::combineNever, Atom::combineByName}) {
        TestAtom a(4, "_a", combine, Atom::scopeGlobal, Atom::symbolTableIn);
        EXPECT_EQ(a.combine(), combine);
        EXPECT_EQ(a.scope(), Atom::scopeGlobal);
    }
}

// 1 and 255 are the ends of the accepted range; the death test covers 0 and 256 just outside it.
// The second call also shows that the number can be replaced, unlike the section start address.
TEST(Atom, OutputSectionNumberBounds) {
    TestAtom atom(4);
    atom.setMachoSection(255);
    EXPECT_EQ(atom.machoSection(), 255u);
    atom.setMachoSection(1);
    EXPECT_EQ(atom.machoSection(), 1u);
}

TEST(Section, EqualityComparesNamesAndHiddenFlagButNotType) {
    // Each section below differs from this one in a single property, so each comparison shows the
    // effect of that property alone.
    ka::Section text("__TEXT", "__text", ka::Section::typeCode);
    ka::Section textOtherType("__TEXT", "__text", ka::Section::typeUnclassified);
    ka::Section textHidden("__TEXT", "__text", ka::Section::typeCode, true);
    ka::Section data("__DATA", "__text", ka::Section::typeCode);
    EXPECT_TRUE(text == textOtherType);
    EXPECT_FALSE(text == textHidden);
    EXPECT_FALSE(text == data);
}

TEST(Fixup, ConstructorsSetBindingAndClearContentFlags) {
    TestAtom target(4);
    Fixup direct(8, Fixup::cluster1of1, Fixup::kindStoreLittleEndian32, &target);
    EXPECT_EQ(direct.binding, Fixup::bindingDirectlyBound);
    EXPECT_EQ(direct.u.target, &target);
    EXPECT_FALSE(direct.weakImport);
    Fixup byContent(8, Fixup::cluster1of2, Fixup::kindSetTargetAddress, Fixup::bindingByContentBound, &target);
    EXPECT_EQ(byContent.binding, Fixup::bindingByContentBound);
    Fixup byName(4, Fixup::cluster1of1, Fixup::kindStoreX86BranchPCRel32, true, "_f");
    EXPECT_EQ(byName.binding, Fixup::bindingByNameUnbound);
    EXPECT_TRUE(byName.weakImport);
    EXPECT_STREQ(byName.u.name, "_f");
    // The addend needs more than 32 bits, so a constructor that narrowed it would be caught.
    Fixup addend(0, Fixup::cluster2of2, Fixup::kindAddAddend, uint64_t(0x123456789));
    EXPECT_EQ(addend.binding, Fixup::bindingNone);
    EXPECT_EQ(addend.u.addend, 0x123456789u);
    Fixup marker(0, Fixup::cluster1of1, Fixup::kindDataInCodeEnd);
    EXPECT_EQ(marker.u.addend, 0u);
    // One fixup from each constructor form used above, since each form has to clear both flags
    // itself.
    for (const Fixup* f : {&direct, &byContent, &byName, &addend, &marker}) {
        EXPECT_FALSE(f->contentAddendOnly);
        EXPECT_FALSE(f->contentDeltaToAddendOnly);
    }
    Fixup slot(0, Fixup::cluster1of1, Fixup::kindNone);
    // The binding index shares storage with the addend. On a little-endian host it occupies the
    // low four bytes, and the mask leaves the upper half out of the comparison.
    slot.u.bindingIndex = 0x11223344;
    EXPECT_EQ(slot.u.addend & 0xFFFFFFFFu, 0x11223344u);
    // The union needs 8 bytes for its 64-bit addend, which leaves 8 for the offset, kind, cluster,
    // binding and flags. A field that outgrows that space fails here.
    EXPECT_EQ(sizeof(Fixup), 16u);
}

TEST(Fixup, ClusterPositions) {
    // Cluster values run on by cluster length: 0 is 1of1, 1 and 2 are the pair, 3 to 5 the triple,
    // 6 to 9 the four and 10 to 14 the five. Value 0 is thus both first and last, while 4, the
    // middle of the triple, is neither. Reordering the enumerators breaks these tables.
    const unsigned first[] = {0, 1, 3, 6, 10};
    const unsigned last[] = {0, 2, 5, 9, 14};
    for (unsigned c = 0; c < 15; ++c) {
        bool isFirst = std::find(std::begin(first), std::end(first), c) != std::end(first);
        bool isLast = std::find(std::begin(last), std::end(last), c) != std::end(last);
        EXPECT_EQ(Fixup::firstInCluster(Fixup::Cluster(c)), isFirst) << c;
        EXPECT_EQ(Fixup::lastInCluster(Fixup::Cluster(c)), isLast) << c;
    }
}

// The cluster check, over atoms of a given size with given fixups.
struct ClusterCase {
    const char* what;
    uint64_t atomSize;
    std::vector<Fixup> fixups;
    const char* failure; // expression in the assertion line, or null when the atom passes
};

// The size cases sit on both sides of offset + width <= size. In an 8-byte atom, a 64-bit store at
// 0 ends at 8 and passes, while 32-bit stores at 6 and 8 would end at 10 and 12 and fail. Markers
// store nothing, so one at offset 8 is still accepted.
std::vector<ClusterCase> clusterCases() {
    // Static because the returned fixups keep pointers to this atom after the function has
    // returned.
    static TestAtom target(4, "_target");
    auto store32 = [](uint32_t off, Fixup::Cluster c) { return Fixup(off, c, Fixup::kindStoreLittleEndian32); };
    auto set = [](uint32_t off, Fixup::Cluster c) {
        return Fixup(off, c, Fixup::kindSetTargetAddress, &target);
    };
    auto marker = [](uint32_t off, Fixup::Kind k) { return Fixup(off, Fixup::cluster1of1, k); };
    return {
        {"no fixups", 0, {}, nullptr},
        {"single store", 8, {Fixup(4, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &target)},
         nullptr},
        {"two-step cluster", 8, {set(0, Fixup::cluster1of2), store32(0, Fixup::cluster2of2)}, nullptr},
        {"five-step cluster", 8,
         {set(0, Fixup::cluster1of5), Fixup(0, Fixup::cluster2of5, Fixup::kindSubtractTargetAddress, &target),
          Fixup(0, Fixup::cluster3of5, Fixup::kindAddAddend, uint64_t(4)),
          Fixup(0, Fixup::cluster4of5, Fixup::kindSubtractAddend, uint64_t(2)), store32(0, Fixup::cluster5of5)},
         nullptr},
        {"only first and last sets are checked", 8,
         {set(0, Fixup::cluster1of3), store32(0, Fixup::cluster3of3)}, nullptr},
        {"marker at offset 0 of a zero-size atom", 0, {marker(0, Fixup::kindFollowOn)}, nullptr},
        {"data-in-code end at the atom's end", 8, {marker(8, Fixup::kindDataInCodeEnd)}, nullptr},
        {"64-bit store that fills the atom", 8,
         {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &target)}, nullptr},
        {"single 1of2", 8, {set(0, Fixup::cluster1of2)}, "last fixup was not end of cluster"},
        {"cluster with two offsets", 8, {set(0, Fixup::cluster1of2), store32(4, Fixup::cluster2of2)},
         "fit->offsetInAtom == curClusterOffsetInAtom"},
        {"offset past a 2-byte atom", 2, {marker(4, Fixup::kindNone)},
         "(fit->offsetInAtom <= atom.size()) || (fit->offsetInAtom == 0)"},
        {"new cluster before the last ended", 8, {set(0, Fixup::cluster1of2), set(0, Fixup::cluster1of2)},
         "lastWasClusterEnd"},
        {"continuation without a start", 8, {store32(0, Fixup::cluster2of2)}, "!lastWasClusterEnd"},
        {"store at offset == size", 8, {store32(8, Fixup::cluster1of1)},
         "uint64_t(fit->offsetInAtom) + width <= size"},
        {"store that straddles the end", 8, {store32(6, Fixup::cluster1of1)},
         "uint64_t(fit->offsetInAtom) + width <= size"},
        {"store in a zero-size atom", 0, {store32(0, Fixup::cluster1of1)},
         "uint64_t(fit->offsetInAtom) + width <= size"},
        {"64-bit store in a 4-byte atom", 4,
         {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreLittleEndian64)}, "uint64_t(fit->offsetInAtom) + width <= size"},
    };
}


TEST(ClusterCheckDeathTest, Table) {
    for (const ClusterCase& c : clusterCases()) {
        SCOPED_TRACE(c.what);
        TestAtom atom(c.atomSize);
        atom._fixups = c.fixups;
        // The answering form agrees with the asserting one.
        EXPECT_EQ(ka::fixupClustersValid(atom.fixupsBegin(), atom.fixupsEnd(), c.atomSize), c.failure == nullptr);
        if (c.failure == nullptr) {
            // A passing case runs in the test process itself, so an unexpected assertion here
            // would end the whole test program rather than fail one row.
            ka::checkFixupClusters(atom);
        } else {
            // The function name in the pattern ties the failure to this check, so an assertion
            // raised elsewhere with the same condition does not count.
            EXPECT_EXIT(ka::checkFixupClusters(atom), testing::ExitedWithCode(1),
                        std::string(kAssertion) + escapeRegex(c.failure) + "\\), function checkFixupClusters");
        }
    }
}

TEST(Ordinal, FieldsPackIntoOneComparableNumber) {
    // Four 16-bit fields, with the partition at the top and then major index, minor index and
    // counter. Comparing the packed numbers therefore compares the fields in that order.
    ka::File::Ordinal o(0, 3, 2, 1);
    EXPECT_EQ(o.value(), 0x0000000300020001u);
    EXPECT_EQ(o.partition(), 0);
    EXPECT_EQ(o.majorIndex(), 3);
    EXPECT_EQ(o.minorIndex(), 2);
    EXPECT_EQ(o.counter(), 1);

    struct Case {
        const char* what;
        ka::File::Ordinal earlier, later;
    };
    const ka::File::Ordinal arg7 = ka::File::Ordinal::makeArgOrdinal(7);
    // The first indirect dylib takes the counter after the base, so its value is the base plus
    // one, as checked below.
    const ka::File::Ordinal firstIndirect = ka::File::Ordinal::indirectDylibBase().nextCounter();
    const Case cases[] = {
        {"command-line order", ka::File::Ordinal::makeArgOrdinal(1), ka::File::Ordinal::makeArgOrdinal(2)},
        {"file-list lines", arg7.nextMinorIndex(), arg7.nextMinorIndex().nextMinorIndex()},
        {"archive members", arg7.nextCounter(), arg7.nextCounter().nextCounter()},
        {"indirect dylib after any argument", ka::File::Ordinal(0, 0xFFFF, 0xFFFF, 0xFFFF), firstIndirect},
        {"later indirect dylib", firstIndirect, firstIndirect.nextCounter()},
        {"optimised object after indirect dylibs", ka::File::Ordinal(1, 0xFFFF, 0xFFFF, 0xFFFF),
         ka::File::Ordinal::LTOOrdinal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Partitions outweigh everything beneath them: an ordinal in partition 0 with its other
        // fields at 0xFFFF still sorts before partition 1 with a counter of 1.
        EXPECT_LT(c.earlier, c.later);
    }
    EXPECT_EQ(firstIndirect.value(), (uint64_t(1) << 48) + 1);
    EXPECT_EQ(ka::File::Ordinal::LTOOrdinal().value(), uint64_t(2) << 48);
}

TEST(Ordinal, CounterAndMinorIndexStopAtTheirLimitWithAFailure) {
    // One step from 0xFFFE to 0xFFFF is allowed and the next throws. Carrying over instead would
    // change the minor index and so the file's place in the order.
    ka::File::Ordinal fullCounter(0, 1, 0, 0xFFFE);
    fullCounter = fullCounter.nextCounter();
    EXPECT_EQ(fullCounter.counter(), 0xFFFF);
    EXPECT_THROW(fullCounter.nextCounter(), const char*);
    ka::File::Ordinal fullMinor(0, 1, 0xFFFF, 0);
    EXPECT_THROW(fullMinor.nextMinorIndex(), const char*);
    // EXPECT_THROW checks only the type of the exception, so the call is repeated to read the
    // message, which must state the limit 0xFFFF in decimal.
    try {
        fullMinor.nextMinorIndex();
    } catch (const char* msg) {
        EXPECT_NE(std::strstr(msg, "65535"), nullptr);
    }
}

TEST(Internal, NewLinkStateIsEmpty) {
    // The overrides are stubs that let the state be constructed; the test calls neither of them.
    struct State : ka::Internal {
        FinalSection* addAtom(const ka::Atom&) override { return nullptr; }
        FinalSection* getFinalSection(const ka::Section&) override { return nullptr; }
    } state;
    EXPECT_TRUE(state.sections.empty());
    // With no object files seen yet, a statement about all of them starts true and one about some
    // of them starts false.
    EXPECT_TRUE(state.allObjectFilesScatterable);
    EXPECT_FALSE(state.someObjectFileHasDwarf);
    EXPECT_FALSE(state.usingHugeSections);
    EXPECT_EQ(state.entryPoint, nullptr);
    EXPECT_EQ(state.cpuSubType, 0u);
}

} // namespace
