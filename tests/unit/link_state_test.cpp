// The link state: which input sections share a final section, the order of
// final sections, the header check after sorting, and where addAtom puts atoms.
#include <gtest/gtest.h>

#include <string>

#include "InternalState.h"
#include "TestAtoms.h"
#include "TestFiles.h"
#include "TestOptions.h"

using ka::Atom;
using ka::Fixup;
using ka::Section;
using katest::TempDir;
using katest::TestAtom;
using katest::TestOptions;

namespace {

// The fourth argument is the hidden flag, set here for the header and page zero, which are
// synthesized sections rather than ordinary content. The tests pass these constants to lookups and
// to the static order functions alike.
const Section kHeader("__TEXT", "__mach_header", Section::typeMachHeader, true);
const Section kPageZero("__PAGEZERO", "__pagezero", Section::typePageZero, true);
const Section kText("__TEXT", "__text", Section::typeCode);
const Section kData("__DATA", "__data", Section::typeUnclassified);

TEST(LinkState, NewStateIsEmpty) {
    TestOptions opts({});
    InternalState state(*opts);
    EXPECT_TRUE(state.sections.empty());
    // An "all files" fact starts true because it holds over zero files, while the "some file"
    // facts start false. Each input can then only turn its flag the other way.
    EXPECT_TRUE(state.allObjectFilesScatterable);
    EXPECT_FALSE(state.someObjectFileHasDwarf);
    EXPECT_FALSE(state.usingHugeSections);
    EXPECT_FALSE(state.atomsOrderedInSections);
    // The facts the resolver establishes for the passes are unknown until it does.
    EXPECT_FALSE(state.hasProxyAtoms.known());
    // These facts have a third condition besides yes and no, so the test asks known() and does not
    // read a value that nobody has set yet.
    EXPECT_FALSE(state.someObjectFileHasThreadLocals.known());
    EXPECT_FALSE(state.someObjectFileHasUnwindInfo.known());
    EXPECT_EQ(state.entryPoint, nullptr);
    EXPECT_TRUE(state.indirectBindingTable.empty());
}

// The options decide the folding as much as the section does, so each row carries its own command
// line next to the input and the expected final names.
struct FoldCase {
    const char* what;
    std::vector<std::string> args;
    Section input;
    const char* segment;
    const char* section;
};

TEST(LinkState, InputSectionsFoldIntoFinalSections) {
    // Coalesced sections fold by name, while literals fold by type: __FOO,__lits lands in
    // __TEXT,__const although neither name matches. Non-lazy pointers move only in the row from
    // __IMPORT; __DATA,__got stays put. With -r the input names survive, except that adding -d
    // sends tentative definitions to __DATA,__common.
    const FoldCase cases[] = {
        {"coalesced text", {}, Section("__TEXT", "__textcoal_nt", Section::typeCode), "__TEXT", "__text"},
        {"static init", {}, Section("__TEXT", "__StaticInit", Section::typeCode), "__TEXT", "__text"},
        {"coalesced data", {}, Section("__DATA", "__datacoal_nt", Section::typeUnclassified), "__DATA", "__data"},
        {"coalesced const data", {}, Section("__DATA", "__const_coal", Section::typeUnclassified), "__DATA",
         "__const"},
        {"coalesced const text", {}, Section("__TEXT", "__const_coal", Section::typeUnclassified), "__TEXT",
         "__const"},
        {"literal4", {}, Section("__TEXT", "__literal4", Section::typeLiteral4), "__TEXT", "__const"},
        {"literal8 of any name", {}, Section("__FOO", "__lits", Section::typeLiteral8), "__TEXT", "__const"},
        {"literal16", {}, Section("__TEXT", "__literal16", Section::typeLiteral16), "__TEXT", "__const"},
        {"zero fill kept", {}, Section("__DATA", "__bss", Section::typeZeroFill), "__DATA", "__bss"},
        {"zero fill merged", {"-merge_zero_fill_sections"}, Section("__DATA", "__bss", Section::typeZeroFill),
         "__DATA", "__zerofill"},
        {"tentative", {}, Section("__DATA", "__common", Section::typeTentativeDefs), "__DATA", "__common"},
        {"tentative merged", {"-merge_zero_fill_sections"}, Section("__DATA", "__common", Section::typeTentativeDefs),
         "__DATA", "__zerofill"},
        {"import pointers", {}, Section("__IMPORT", "__pointers", Section::typeNonLazyPointer), "__DATA",
         "__nl_symbol_ptr"},
        {"other pointers", {}, Section("__DATA", "__got", Section::typeNonLazyPointer), "__DATA", "__got"},
        {"-r keeps coalesced text", {"-r"}, Section("__TEXT", "__textcoal_nt", Section::typeCode), "__TEXT",
         "__textcoal_nt"},
        {"-r keeps literals", {"-r"}, Section("__TEXT", "__literal8", Section::typeLiteral8), "__TEXT",
         "__literal8"},
        {"-r keeps tentative", {"-r"}, Section("__DATA", "__common", Section::typeTentativeDefs), "__DATA",
         "__common"},
        {"-r -d makes tentative real", {"-r", "-d"}, Section("__DATA", "__tentative", Section::typeTentativeDefs),
         "__DATA", "__common"},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Options and state are built anew for every row, since a final section left over from an
        // earlier row would upset the count of one checked below.
        TestOptions opts(c.args);
        InternalState state(*opts);
        ka::Internal::FinalSection* fs = state.getFinalSection(c.input);
        EXPECT_STREQ(fs->segmentName(), c.segment);
        EXPECT_STREQ(fs->sectionName(), c.section);
        // Looking the input up again, or any section of equal names, finds the same final section.
        Section same(c.input.segmentName(), c.input.sectionName(), c.input.type(), c.input.isHidden());
        // The second lookup uses a separate Section object holding the input names, not the folded
        // ones. It shows that the match depends on the section's properties and not on its
        // address, and that folding gives the same answer twice.
        EXPECT_EQ(state.getFinalSection(same), fs);
        EXPECT_EQ(state.sections.size(), 1u);
    }
}

TEST(LinkState, CoalescedTextJoinsTextInFinalImageButNotInRelocatableOutput) {
    const Section coal("__TEXT", "__textcoal_nt", Section::typeCode);
    {
        TestOptions opts({});
        InternalState state(*opts);
        EXPECT_EQ(state.getFinalSection(kText), state.getFinalSection(coal));
        EXPECT_EQ(state.sections.size(), 1u);
    }
    {
        TestOptions opts({"-r"});
        InternalState state(*opts);
        // getFinalSection returns the base type, so the cast is needed to reach the per-section
        // order number.
        auto* text = static_cast<InternalState::FinalSection*>(state.getFinalSection(kText));
        auto* other = static_cast<InternalState::FinalSection*>(state.getFinalSection(coal));
        EXPECT_NE(text, other);
        // Code named __text takes slot 10 and other code sections take 11, so the coalesced
        // section follows __text once -r keeps the two apart.
        EXPECT_EQ(text->sectionOrder(), 10u);
        EXPECT_EQ(other->sectionOrder(), 11u);
    }
}

TEST(LinkState, DataSegmentOrdersAfterObjcAndImportOnlyInRelocatableOutput) {
    const Section objc("__OBJC", "__class", Section::typeObjC1Classes);
    const Section import("__IMPORT", "__jump_table", Section::typeUnclassified);
    // The second argument says whether the output is relocatable. In a final image __PAGEZERO,
    // __TEXT and __DATA take 0, 1 and 2. In relocatable output __OBJC and __IMPORT take 3 and 4,
    // which pushes __DATA to 5.
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(kData, false), 2u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(kData, true), 5u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(objc, true), 3u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(import, true), 4u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(kPageZero, false), 0u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(kText, false), 1u);
}

TEST(LinkState, NewSegmentsOrderByFirstSight) {
    // The list of seen segments is process-wide: compare relative to the first new one.
    const Section a("__KATEST_A", "__x", Section::typeUnclassified);
    const Section b("__KATEST_B", "__y", Section::typeUnclassified);
    // The lookup itself registers an unknown segment, so the order of these calls is part of the
    // test: __KATEST_A has to be seen before __KATEST_B for the second to get the next number.
    uint32_t first = InternalState::FinalSection::segmentOrder(a, false);
    EXPECT_GE(first, 10u);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(b, false), first + 1);
    // A different section name and type in a known segment gives the first number again, so only
    // the segment name counts here.
    const Section a2("__KATEST_A", "__other", Section::typeZeroFill);
    EXPECT_EQ(InternalState::FinalSection::segmentOrder(a2, false), first);
}

TEST(LinkState, SectionOrderInsideSegments) {
    struct Case {
        Section s;
        uint32_t order;
    };
    // Sections without a fixed slot add this index to a base, which keeps them in index order
    // among themselves. With 7, __TEXT,__cstring gets 7 + 20 = 27 and __DATA,__data gets 7 + 40 =
    // 47, while the fixed slots ignore it.
    const uint32_t index = 7;
    // Small numbers pull a section to the front of its segment and numbers near 0x7FFFFFFF push it
    // to the back. In __DATA the thread-local data and thread-local zero fill sit next to each
    // other, then __bss and __common share a slot, and other zero fill such as __huge comes after
    // them. In __OTHER, __bss gets no such exception and uses the general zero-fill slot.
    const Case cases[] = {
        {Section("__DATA", "__start", Section::typeFirstSection, true), 0},
        {kHeader, 1},
        {Section("__DATA", "__end", Section::typeLastSection, true), 0x7FFFFFFF},
        {kText, 10},
        {Section("__TEXT", "__text2", Section::typeCode), 11},
        {Section("__TEXT", "__stubs", Section::typeStub), 12},
        {Section("__TEXT", "__stub_helper", Section::typeStubHelper), 13},
        {Section("__TEXT", "__unwind_info", Section::typeUnwindInfo), 0x7FFFFFFD},
        {Section("__TEXT", "__eh_frame", Section::typeCFI), 0x7FFFFFFE},
        {Section("__TEXT", "__symbolstub1", Section::typeStubClose), 0x7FFFFFFF},
        {Section("__TEXT", "__cstring", Section::typeCString), index + 20},
        {Section("__DATA", "__lazy_symbol", Section::typeLazyPointerClose), 8},
        {Section("__DATA", "__vorn", Section::typeVornInfo), 9},
        {Section("__DATA", "__got", Section::typeNonLazyPointer), 10},
        {Section("__DATA", "__la_symbol_ptr", Section::typeLazyPointer), 11},
        {Section("__DATA", "__mod_init_func", Section::typeInitializerPointers), 12},
        {Section("__DATA", "__mod_term_func", Section::typeTerminatorPointers), 13},
        {Section("__DATA", "__thread_data", Section::typeTLVInitialValues), 0x7FFFFFFB},
        {Section("__DATA", "__thread_bss", Section::typeTLVZeroFill), 0x7FFFFFFC},
        {Section("__DATA", "__huge", Section::typeZeroFill), 0x7FFFFFFE},
        {Section("__DATA", "__bss", Section::typeZeroFill), 0x7FFFFFFD},
        {Section("__DATA", "__common", Section::typeZeroFill), 0x7FFFFFFD},
        {Section("__DATA", "__objc_classlist", Section::typeUnclassified), 20},
        {Section("__DATA", "__objc_data", Section::typeUnclassified), 31},
        {kData, index + 40},
        {Section("__OTHER", "__bss", Section::typeZeroFill), 0x7FFFFFFE},
        {Section("__OTHER", "__x", Section::typeUnclassified), index + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s.segmentName()) + "," + c.s.sectionName());
        EXPECT_EQ(InternalState::FinalSection::sectionOrder(c.s, index), c.order);
    }
}

TEST(LinkState, SortOrdersBySegmentThenSectionWithHeaderFirst) {
    TestOptions opts({});
    InternalState state(*opts);
    const Section cstring("__TEXT", "__cstring", Section::typeCString);
    const Section bss("__DATA", "__bss", Section::typeZeroFill);
    const Section got("__DATA", "__got", Section::typeNonLazyPointer);
    // The sections arrive deliberately scrambled, with __bss first although it must end last, so
    // the expected list can only come from sorting.
    for (const Section* s : {&bss, &kData, &cstring, &got, &kText, &kHeader, &kPageZero})
        state.getFinalSection(*s);
    state.sortSections();
    std::vector<std::string> names;
    for (auto* fs : state.sections)
        names.push_back(std::string(fs->segmentName()) + "," + fs->sectionName());
    // Page zero precedes the header because its segment orders first, and the header check accepts
    // that. Inside __TEXT the header has slot 1 and __text slot 10, and __cstring follows at 20
    // plus its index. In __DATA, __got has slot 10, __data starts from 40 and __bss is near the
    // maximum.
    const std::vector<std::string> expected = {"__PAGEZERO,__pagezero", "__TEXT,__mach_header", "__TEXT,__text",
                                               "__TEXT,__cstring",      "__DATA,__got",         "__DATA,__data",
                                               "__DATA,__bss"};
    EXPECT_EQ(names, expected);
}

TEST(LinkStateDeathTest, SortFailsWhenHeaderDoesNotLead) {
    TempDir dir;
    // The statement runs in a child process that has to exit with code 1 and print the pattern, so
    // the state is built inside it and the parent is unaffected. Page zero sorts to the front
    // here, but __text follows it where the header is required. The parentheses and brackets are
    // escaped because the text is matched as a regular expression.
    EXPECT_EXIT(
        {
            TestOptions opts({});
            opts.snapshotsIn(dir.path());
            InternalState state(*opts);
            state.getFinalSection(kText);
            state.getFinalSection(kPageZero);
            state.sortSections();
        },
        testing::ExitedWithCode(1), "Assertion failed: \\(\\(sections\\[0\\]->type\\(\\) == ka::Section::typeMachHeader\\)");
    // A state with no section at all fails the same check rather than reading past the list.
    EXPECT_EXIT(
        {
            TestOptions opts({});
            opts.snapshotsIn(dir.path());
            InternalState state(*opts);
            state.sortSections();
        },
        testing::ExitedWithCode(1), "Assertion failed");
}

TEST(LinkState, AddAtomAppendsUntilAtomsAreOrdered) {
    TestOptions opts({});
    InternalState state(*opts);
    TestAtom start(0, "start"), a(4, "a"), end(0, "end"), b(4, "b"), c(4, "c");
    // The marker role comes from the content type; the names "start" and "end" are only labels.
    start.withContentType(Atom::typeSectionStart);
    end.withContentType(Atom::typeSectionEnd);
    auto* fs = state.addAtom(start);
    state.addAtom(a);
    state.addAtom(end);
    state.addAtom(b);  // not yet ordered: appended after the end marker
    // The list holds pointers to the very atoms passed in, so they have to outlive their use
    // through the state.
    EXPECT_EQ(fs->atoms, (std::vector<const Atom*>{&start, &a, &end, &b}));

    // Removing b makes the end marker the last atom again, which is the layout that ordered
    // insertion works from. With the flag set, c then goes in just before the marker instead of
    // after it.
    fs->atoms.pop_back();
    state.atomsOrderedInSections = true;
    state.addAtom(c);
    EXPECT_EQ(fs->atoms, (std::vector<const Atom*>{&start, &a, &c, &end}));
}

TEST(LinkState, OrderedSectionHoldingOnlyTheEndMarkerKeepsItLast) {
    TestOptions opts({});
    InternalState state(*opts);
    // The flag is set before the section exists, so the first addAtom meets an empty list and has
    // no last atom to look at.
    state.atomsOrderedInSections = true;
    TestAtom end(0, "end"), a(4, "a"), b(4, "b");
    end.withContentType(Atom::typeSectionEnd);
    // With the marker alone in the list, the next atom has to go in at index 0. The one after it
    // lands between that atom and the marker, giving a, b, end and keeping arrival order.
    auto* fs = state.addAtom(end);
    state.addAtom(a);
    state.addAtom(b);
    EXPECT_EQ(fs->atoms, (std::vector<const Atom*>{&a, &b, &end}));
}

TEST(LinkStateDeathTest, AddAtomChecksFixupClusters) {
    TempDir dir;
    // cluster1of2 announces a second fixup that the atom never gets, so its list ends in the
    // middle of a cluster and addAtom stops the process. The fixup targets its own atom, so no
    // other atom is needed to reach the check.
    EXPECT_EXIT(
        {
            TestOptions opts({});
            opts.snapshotsIn(dir.path());
            InternalState state(*opts);
            TestAtom atom(8);
            atom.withFixup(Fixup(0, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &atom));
            state.addAtom(atom);
        },
        testing::ExitedWithCode(1), "last fixup was not end of cluster");
}

} // namespace
