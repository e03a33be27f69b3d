// Rebase, binding and relocation decisions, and the relocation records they
// produce.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FixupText.h"
#include "LinkEditRelocations.hpp"
#include "MachOViews.hpp"
#include "OutputFile.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"

using ka::Atom;
using ka::Fixup;
using ka::tool::OutputFile;
using katest::AtomSpec;
using katest::SpecAtom;
using katest::UsageDylib;
using katest::TestOptions;
using katest::WriterAccess;

namespace {

// The section is a function-local static, so its address, which goes into AtomSpec::section as a
// bare pointer, stays valid for the whole run and is the same in each test that asks for it.
const ka::Section& cstringSection() {
    static ka::Section s("__TEXT", "__cstring", ka::Section::typeCString);
    return s;
}
// Only the LazyPointers test places atoms here. The section type says lazy pointers, and the atoms
// put in it carry the matching typeLazyPointer.
const ka::Section& lazySection() {
    static ka::Section s("__DATA", "__la_symbol_ptr", ka::Section::typeLazyPointer);
    return s;
}

// A link state with placed atoms, and a writer over it.
struct Link {
    // The writer is built from *options, so options has to be declared before it: members are
    // initialised in the order of their declaration, not in the order of this list.
    explicit Link(std::vector<std::string> args) : options(std::move(args)), writer(*options) {}

    // A section starts at the first atom added to it and ends at the latest one, so atoms whose
    // section offsets matter are added in ascending order. With 16 bytes at 0x40 and then 32 bytes
    // at 0x100, the section starts at 0x40 and its size becomes 0x120 - 0x40 = 0xE0. The returned
    // reference survives later calls, because the vector owns pointers and moves only those when
    // it grows.
    SpecAtom& add(AtomSpec spec, uint64_t address) {
        atoms.emplace_back(new SpecAtom(spec));
        SpecAtom& atom = *atoms.back();
        ka::Internal::FinalSection* fs = state.addAtom(atom);
        if (spec.definition != Atom::definitionProxy) {
            atom.at(address);
            fs->address = fs->atoms.size() == 1 ? address : fs->address;
            fs->size = address + spec.size - fs->address;
            // Section numbers count from one, in the order in which sections first received an
            // atom. A section of proxies takes a number too, which shifts the ones after it.
            for (size_t i = 0; i < state.sections.size(); ++i)
                if (state.sections[i] == fs)
                    atom.setMachoSection(unsigned(i + 1));
        } else {
            // A proxy stands for a symbol of a dylib and occupies no space in the image, so it
            // leaves the address and size of its section alone and gets no section number.
            atom.at(0);
        }
        return atom;
    }
    // `dylib` is the file the import's ordinal is looked up by. It may be null, for a symbol that
    // no library supplies; a test that passes a library first registers it through
    // WriterAccess::dylibToOrdinal.
    SpecAtom& proxy(const char* name, const ka::File* dylib) {
        AtomSpec s;
        s.name = name;
        s.definition = Atom::definitionProxy;
        s.section = &katest::proxySection();
        s.file = dylib;
        return add(s, 0);
    }
    // An 8-byte pointer atom in __DATA holding `target`.
    SpecAtom& pointerTo(const char* name, const Atom& target, uint64_t address,
                        const ka::Section* section = &katest::dataSection()) {
        AtomSpec s;
        s.name = name;
        s.size = 8;
        s.section = section;
        SpecAtom& p = add(s, address);
        // One fixup is the whole cluster here: it both names the target and stores its address.
        // Longer clusters split this into set, add or subtract, and store, all at the same offset.
        p.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &target)};
        return p;
    }
    // Binds `holder`'s fixups that name their target directly through slots
    // of the binding table instead, as the resolver leaves references by name.
    void bindThroughSlots(SpecAtom& holder) {
        // Fixups of other bindings, such as an addend or a bare store, have no target atom in `u`
        // and must be left as they are. That also makes a second call on the same atom harmless.
        for (Fixup& f : holder.fixups) {
            if (f.binding != Fixup::bindingDirectlyBound)
                continue;
            // The target is copied out before `u` is given the index. The index is the table's
            // size before the push, so it names the slot about to be appended: the first reference
            // gets slot 0, the next slot 1, even when both name the same atom.
            const Atom* target = f.u.target;
            f.binding = Fixup::bindingsIndirectlyBound;
            f.u.bindingIndex = uint32_t(state.indirectBindingTable.size());
            state.indirectBindingTable.push_back(target);
        }
    }
    // Runs the walk and returns what it said: an empty string for a silent success, the warnings
    // when there were some, or "failure: " and the text it threw. Records it made stay in the
    // writer for the test to read.
    std::string generate() {
        testing::internal::CaptureStderr();
        try {
            writer.generateLinkEditInfo(state);
        } catch (const char* text) {
            // The capture has to be ended on this path as well, since googletest allows only one
            // stderr capture at a time and the next call would start another. Warnings printed
            // before the failure are dropped.
            testing::internal::GetCapturedStderr();
            return std::string("failure: ") + text;
        }
        return testing::internal::GetCapturedStderr();
    }

    // The order of these members matters: the writer is constructed from the options, and the
    // atoms come last, so they are destroyed before the state and the writer.
    TestOptions options;
    katest::TestLinkState state;
    OutputFile writer;
    // Each atom is allocated on its own, because fixups and binding slots keep its address while
    // more atoms are added.
    std::vector<std::unique_ptr<SpecAtom>> atoms;
};

// Gives each record as {type,flags,ordinal,symbol,address,addend}, in table order and with no
// separator, so one string comparison checks number, order and content together. No records give
// an empty string. The ordinal is printed signed, as the special ones are negative.
std::string describe(const std::vector<OutputFile::BindingInfo>& infos) {
    std::string out;
    for (const OutputFile::BindingInfo& b : infos) {
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), "{%d,%d,%d,%s,0x%llX,%llu}", b.type, b.flags, b.libraryOrdinal,
                      b.symbolName, (unsigned long long)b.address, (unsigned long long)b.addend);
        out += buffer;
    }
    return out;
}

// The section stays at AtomSpec's default, which the relocation tests below rely on being the text
// section. Tests that need another section, scope or combine rule set it on the returned spec.
AtomSpec named(const char* name, uint64_t size = 16) {
    AtomSpec s;
    s.name = name;
    s.size = size;
    return s;
}

// Pointers to definitions of the image in a PIE main executable.
TEST(LinkEditInfo, PointersToImageDefinitions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Atom::Combine combine;
        const char* name;
        size_t rebases;
        size_t binds;
        size_t weakBinds;
    };
    // A pointer to an own function is only slid. Interposable or flat-namespace links look the
    // function up by name instead, so the rebase gives way to a bind, except for the
    // .objc_class_name_ symbol, which is still only slid. An exported weak definition needs both:
    // the slide makes the pointer valid, and the weak bind lets another definition replace it.
    // Without PIE the address is fixed, and just the weak bind is left.
    const Case cases[] = {
        {"own global function", {"-arch", "x86_64", "-tarnos_version_min", "10.7"}, Atom::combineNever, "_f", 1, 0, 0},
        {"interposable", {"-arch", "x86_64", "-tarnos_version_min", "10.7", "-interposable"}, Atom::combineNever,
         "_f", 0, 1, 0},
        {"flat dylib", {"-arch", "x86_64", "-dylib", "-flat_namespace"}, Atom::combineNever, "_f", 0, 1, 0},
        {"flat dylib, class", {"-arch", "x86_64", "-dylib", "-flat_namespace"}, Atom::combineNever,
         ".objc_class_name_C", 1, 0, 0},
        {"exported weak", {"-arch", "x86_64", "-tarnos_version_min", "10.7"}, Atom::combineByName, "_w", 1, 0, 1},
        {"exported weak, not slidable", {"-arch", "x86_64", "-tarnos_version_min", "10.7", "-no_pie"},
         Atom::combineByName, "_w", 0, 0, 1},
    };
    for (const Case& c : cases) {
        // A fixup can reach its target directly or through the state's binding table, and the
        // records must not depend on which.
        for (bool throughSlot : {false, true}) {
            SCOPED_TRACE(throughSlot ? "bound through a slot" : "bound directly");
            Link link(c.args);
            AtomSpec t = named(c.name);
            t.combine = c.combine;
            SpecAtom& target = link.add(t, 0x1000);
            SpecAtom& pointer = link.pointerTo("_ptr", target, 0x2000);
            // The rewrite has to come after the pointer's fixup is in place and before generate(),
            // which reads the bindings.
            if (throughSlot)
                link.bindThroughSlots(pointer);
            EXPECT_EQ(link.generate(), "") << c.what;
            // The counts are asserted, not just expected, because the checks below index element 0
            // of these tables.
            ASSERT_EQ(link.writer.rebaseInfo().size(), c.rebases) << c.what;
            ASSERT_EQ(link.writer.bindingInfo().size(), c.binds) << c.what;
            ASSERT_EQ(link.writer.weakBindingInfo().size(), c.weakBinds) << c.what;
            if (c.binds != 0) {
                // Under two-level names the image refers to itself with ordinal 0, as in the
                // -interposable case. Under a flat namespace no library is named and the ordinal
                // is -2, as in the flat dylib.
                const int self = link.options->nameSpace() == Options::kTwoLevelNameSpace ? 0 : -2;
                EXPECT_EQ(link.writer.bindingInfo()[0].libraryOrdinal, self) << c.what;
            }
            if (c.weakBinds != 0) {
                // The address recorded is that of the pointer to be rewritten, 0x2000, and not
                // that of _w at 0x1000.
                EXPECT_EQ(describe(link.writer.weakBindingInfo()), "{1,0,0,_w,0x2000,0}") << c.what;
            }
            if (c.rebases != 0) {
                EXPECT_EQ(link.writer.rebaseInfo()[0].type, 1) << c.what;
                EXPECT_EQ(link.writer.rebaseInfo()[0].address, 0x2000u) << c.what;
            }
        }
    }
}

// No atom here has a fixup, so both weak binding records come from the definitions themselves and
// carry the definitions' own addresses. The flag 8 sets the strong definition apart from the one
// that is itself weak and gets 0.
TEST(LinkEditInfo, DefinitionsOverridingDylibWeakDefinitions) {
    Link link({"-arch", "x86_64", "-tarnos_version_min", "10.7"});
    AtomSpec strong = named("_operator_new");
    SpecAtom& s = link.add(strong, 0x1000);
    s.setOverridesDylibsWeakDef();
    AtomSpec weak = named("_weak_new");
    weak.combine = Atom::combineByName;
    SpecAtom& w = link.add(weak, 0x1010);
    w.setOverridesDylibsWeakDef();
    EXPECT_EQ(link.generate(), "");
    EXPECT_EQ(describe(link.writer.weakBindingInfo()), "{0,8,0,_operator_new,0x1000,0}{0,0,0,_weak_new,0x1010,0}");
    EXPECT_TRUE(link.writer.overridesWeakExternalSymbols());
}

TEST(LinkEditInfo, LazyPointers) {
    // With -bind_at_load the same record moves from the lazy table to the ordinary one, and the
    // lazy table is left empty.
    for (bool bindAtLoad : {false, true}) {
        std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.7"};
        if (bindAtLoad)
            args.push_back("-bind_at_load");
        Link link(args);
        UsageDylib libc("/usr/lib/libc.dylib");
        // This number comes back as the third field of the expected record.
        WriterAccess::dylibToOrdinal(link.writer)[&libc] = 1;
        SpecAtom& puts = link.proxy("_puts", &libc);
        AtomSpec weak = named("_inline_fn");
        weak.combine = Atom::combineByName;
        // A lazy pointer to a weak function that the image defines itself must not show up in the
        // lazy, ordinary or weak table. Since the expected strings are complete, any record for
        // _inline_fn would fail the comparison.
        SpecAtom& inlineFn = link.add(weak, 0x1000);
        AtomSpec helperSpec = named("helper");
        helperSpec.scope = Atom::scopeTranslationUnit;
        SpecAtom& helper = link.add(helperSpec, 0x1800);
        // A lazy pointer starts out pointing at its helper; its lazy-target
        // fixup, a cluster of its own, names the symbol to bind.
        for (SpecAtom* target : {&puts, &inlineFn}) {
            AtomSpec lp = named(target->name(), 8);
            lp.section = &lazySection();
            lp.type = Atom::typeLazyPointer;
            SpecAtom& ptr = link.add(lp, target == &puts ? 0x3000 : 0x3008);
            // Both fixups sit at offset 0. The first decides the pointer's initial content, and
            // the second stores nothing but tells the walk which symbol the pointer is for. As
            // separate clusters they are judged one by one.
            ptr.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &helper),
                          Fixup(0, Fixup::cluster1of1, Fixup::kindLazyTarget, target)};
        }
        EXPECT_EQ(link.generate(), "");
        const std::string record = "{1,0,1,_puts,0x3000,0}";
        EXPECT_EQ(describe(link.writer.lazyBindingInfo()), bindAtLoad ? "" : record);
        EXPECT_EQ(describe(link.writer.bindingInfo()), bindAtLoad ? record : "");
        EXPECT_EQ(describe(link.writer.weakBindingInfo()), "");
    }
}

TEST(LinkEditInfo, AbsolutePointersInTextOfAPositionIndependentExecutable) {
    struct Case {
        const char* version;
        const char* expected;
    };
    // An absolute address in code cannot be slid without writing to __TEXT. For 10.7 the link goes
    // on with PIE switched off and a warning; for 10.6 the same input is an error and generate()
    // returns the thrown text.
    const Case cases[] = {
        {"10.7", "ka: warning: PIE disabled. Absolute addressing (perhaps -mdynamic-no-pic) not allowed in code signed "
                 "PIE, but used in _code from linker synthesized. To fix this warning, don't compile with "
                 "-mdynamic-no-pic or link with -Wl,-no_pie\n"},
        {"10.6", "failure: illegal text-relocation to _s in linker synthesized from _code in linker synthesized"},
    };
    for (const Case& c : cases) {
        Link link({"-arch", "i386", "-pie", "-tarnos_version_min", c.version});
        AtomSpec str = named("_s");
        str.scope = Atom::scopeTranslationUnit;
        str.section = &cstringSection();
        SpecAtom& s = link.add(str, 0x1100);
        SpecAtom& code = link.add(named("_code"), 0x1000);
        // There are two offending fixups, but the expected text holds the warning once: it is
        // given per link and not per place. Both places are still recorded, hence the two rebases
        // below.
        code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &s),
                       Fixup(8, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &s)};
        EXPECT_EQ(link.generate(), c.expected) << c.version;
        if (std::string(c.version) == "10.7") {
            EXPECT_TRUE(link.writer.pieDisabled());
            ASSERT_EQ(link.writer.rebaseInfo().size(), 2u);
            // Type 2 marks a rebase of an absolute address in code; pointers in data are recorded
            // with type 1, as in PointersToImageDefinitions.
            EXPECT_EQ(link.writer.rebaseInfo()[0].type, 2);
        }
    }
}

// An i386 thread-local access that the thread-local pass turned into an
// immediate load holds the variable's absolute address in the code: the
// single-fixup form and the two-fixup form are both rebased as text.
TEST(LinkEditInfo, ThreadLocalImmediateLoadsAreTextRebases) {
    // Declared outside the loop, so it outlives each Link whose atom points to it.
    const ka::Section tlvDefs("__DATA", "__thread_vars", ka::Section::typeTLVDefs);
    for (bool combined : {true, false}) {
        SCOPED_TRACE(combined ? "one fixup" : "two fixups");
        Link link({"-arch", "i386", "-pie", "-tarnos_version_min", "10.7"});
        AtomSpec var = named("_v", 12);
        var.section = &tlvDefs;
        var.type = Atom::typeTLV;
        SpecAtom& v = link.add(var, 0x2000);
        SpecAtom& code = link.add(named("_code"), 0x1000);
        // In the first form one fixup names the variable and stores its address. In the second the
        // store fixup has no target of its own, so the walk has to carry the target over from the
        // fixup before it in the cluster.
        if (combined)
            code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86Abs32TLVLoadToLEA, &v)};
        else
            code.fixups = {Fixup(1, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &v),
                           Fixup(1, Fixup::cluster2of2, Fixup::kindStoreX86Abs32TLVLoadToLEA)};
        // A search is enough here, as the full wording of the warning is pinned by the test above.
        EXPECT_NE(link.generate().find("ka: warning: PIE disabled."), std::string::npos);
        EXPECT_TRUE(link.writer.pieDisabled());
        ASSERT_EQ(link.writer.rebaseInfo().size(), 1u);
        EXPECT_EQ(link.writer.rebaseInfo()[0].type, 2);
        // The rebased place is the operand and not the start of the atom: 0x1000 + 1 = 0x1001.
        EXPECT_EQ(link.writer.rebaseInfo()[0].address, 0x1001u);
    }
}

// The direct-access warning names both symbols, each demangled, even though
// demangling reuses one buffer.
TEST(LinkEditInfo, DirectAccessToWeakNamesBothSymbols) {
    for (bool throughSlot : {false, true}) {
        SCOPED_TRACE(throughSlot ? "bound through a slot" : "bound directly");
        Link link({"-arch", "x86_64", "-tarnos_version_min", "10.7", "-demangle"});
        AtomSpec weak = named("__Z6helperv");
        weak.combine = Atom::combineByName;
        SpecAtom& helper = link.add(weak, 0x1100);
        SpecAtom& other = link.add(named("__Z5otherv"), 0x1200);
        SpecAtom& caller = link.add(named("__Z6callerv"), 0x1000);
        // The first call goes to an ordinary global and must stay silent; only the call to the
        // weak helper() is reported. Both calls have the same kind, so the target alone makes the
        // difference.
        caller.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86BranchPCRel32, &other),
                         Fixup(6, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86BranchPCRel32, &helper)};
        if (throughSlot)
            link.bindThroughSlots(caller);
        EXPECT_EQ(link.generate(),
                  "ka: warning: direct access in caller() to global weak symbol helper() means the weak symbol "
                  "cannot be overridden at runtime. This was likely caused by different translation units being "
                  "compiled with different visibility settings.\n");
    }
}

TEST(LinkEditInfo, ImportOrdinals) {
    struct Case {
        std::vector<std::string> args;
        bool fromDylib;
        const char* expected;
    };
    // Ordinal 2 is used only when names are two-level and a library supplies the symbol. A flat
    // namespace gives -2 although the library is registered, and so does -U for a symbol without a
    // library. With neither a library nor -U there is no ordinal to write and the walk fails.
    const Case cases[] = {
        {{"-arch", "x86_64", "-tarnos_version_min", "10.7"}, true, "{1,0,2,_sym,0x2000,0}"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.7", "-flat_namespace"}, true, "{1,0,-2,_sym,0x2000,0}"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.7", "-U", "_sym"}, false, "{1,0,-2,_sym,0x2000,0}"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.7"}, false,
         "failure: can't find ordinal for imported symbol"},
    };
    for (const Case& c : cases) {
        Link link(c.args);
        UsageDylib lib("/usr/lib/libsym.dylib");
        WriterAccess::dylibToOrdinal(link.writer)[&lib] = 2;
        SpecAtom& sym = link.proxy("_sym", c.fromDylib ? &lib : nullptr);
        link.pointerTo("_ptr", sym, 0x2000);
        std::string out = link.generate();
        // A failure leaves no usable record, so its text is compared instead. A failure that was
        // not expected also lands here and shows its text against the record that was wanted.
        if (out.rfind("failure", 0) == 0)
            EXPECT_EQ(out, c.expected);
        else
            EXPECT_EQ(describe(link.writer.bindingInfo()), c.expected);
    }
}

TEST(LinkEditInfo, StaticExecutableWithoutDataNeedsNoRelocationBase) {
    // The pointer lies in a segment of its own, so the image has no __DATA at all. That is the
    // point of the test: a base address taken from __DATA cannot be found here.
    static ka::Section other("__OTHER", "__ptrs", ka::Section::typeUnclassified);
    AtomSpec str = named("_s");
    str.section = &cstringSection();
    {
        Link link({"-arch", "x86_64", "-static"});
        // The writer does not get these collectors from generate() in this test, so they are put
        // in place by hand before the walk.
        WriterAccess::localRelocsAtom(link.writer) =
            new ka::tool::LocalRelocationsAtom<x86_64>(*link.options, link.state, link.writer);
        WriterAccess::externalRelocsAtom(link.writer) =
            new ka::tool::ExternalRelocationsAtom<x86_64>(*link.options, link.state, link.writer);
        SpecAtom& s = link.add(str, 0x1100);
        link.pointerTo("_table", s, 0x1000, &other);
        EXPECT_EQ(link.generate(), "");
        // At a fixed address the pointer's content is already final, so nothing is recorded and
        // the base is never asked for.
        EXPECT_EQ(link.writer.localRelocsAtom()->size(), 0u);
        EXPECT_EQ(link.writer.externalRelocsAtom()->size(), 0u);
    }
    // A slidable image does need the base, which x86_64 takes from __DATA.
    Link slidable({"-arch", "x86_64", "-preload", "-pie"});
    WriterAccess::localRelocsAtom(slidable.writer) =
        new ka::tool::LocalRelocationsAtom<x86_64>(*slidable.options, slidable.state, slidable.writer);
    SpecAtom& s2 = slidable.add(str, 0x1100);
    slidable.pointerTo("_table", s2, 0x1000, &other);
    // The same pointer must now be slid, which takes a relocation whose address is relative to the
    // base, and the search for __DATA fails.
    EXPECT_EQ(slidable.generate(), "failure: __DATA segment not found");
}

// Locations in __TEXT whose stored value depends on the distance to another
// segment, for a library that may go into the shared region.
TEST(LinkEditInfo, SplitSegmentEntries) {
    Link link({"-arch", "x86_64", "-dylib", "-install_name", "/usr/lib/libsplit.dylib", "-tarnos_version_min",
               "10.7"});
    // Guards the premise: without eligibility the entries checked below would say nothing about
    // the shared region.
    ASSERT_TRUE(link.options->sharedRegionEligible());
    AtomSpec d = named("_data", 8);
    d.section = &katest::dataSection();
    SpecAtom& data = link.add(d, 0x3000);
    SpecAtom& nearby = link.add(named("_nearby"), 0x1200);
    SpecAtom& code = link.add(named("_code", 32), 0x1000);
    // Only the first two references store a distance that changes when __TEXT and __DATA move
    // apart. The third spans a distance within __TEXT, which moves as one piece.
    code.fixups = {// data - code: a difference into another segment
                   Fixup(0, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &data),
                   Fixup(0, Fixup::cluster2of3, Fixup::kindSubtractTargetAddress, &code),
                   Fixup(0, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32),
                   // a RIP-relative reference into __DATA
                   Fixup(7, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32, &data),
                   // a RIP-relative reference inside __TEXT
                   Fixup(12, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32, &nearby)};
    SpecAtom& plain = link.add(named("_plain", 8), 0x1100);
    // An absolute pointer holds an address and not a distance, so it must not get an entry
    // although its target is in __DATA.
    plain.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &data)};
    link.writer.makeSplitSegInfo(link.state);
    // The two entries are the places 0x1000 + 0 and 0x1000 + 7, each with the kind of the fixup
    // that does the store. For the difference that is the third fixup of its cluster.
    ASSERT_EQ(link.writer.splitSegInfos().size(), 2u);
    EXPECT_EQ(link.writer.splitSegInfos()[0].address, 0x1000u);
    EXPECT_EQ(link.writer.splitSegInfos()[0].kind, Fixup::kindStoreLittleEndian32);
    EXPECT_EQ(link.writer.splitSegInfos()[1].address, 0x1007u);
    EXPECT_EQ(link.writer.splitSegInfos()[1].kind, Fixup::kindStoreTargetAddressX86PCRel32);
}

// The walk keeps, per binding slot, what it asks of the slot's atom. Run over
// the same atoms with those facts dropped (every fixup asks its target atom),
// it must record exactly what it records with them, on each architecture and
// for each kind of target.
enum class Image { compressedPie, classicFixed, classicDylib };
// What the references point at: definitions of the image, weak definitions, dylib symbols, or a
// string whose absolute address is stored in code.
enum class Targets { defined, weak, proxy, text };

// The version option picks the format: the older versions give classic relocations, the newer ones
// compressed loader records. For example, armv7 with classicFixed gives -arch armv7
// -pell_version_min 3.0 and nothing more.
std::vector<std::string> argsFor(const char* arch, Image image) {
    const bool x86 = std::string(arch) != "armv7";
    const bool old = image != Image::compressedPie;
    std::vector<std::string> args = {"-arch", arch, x86 ? "-tarnos_version_min" : "-pell_version_min",
                                     x86 ? (old ? "10.5" : "10.7") : (old ? "3.0" : "4.3")};
    if (image == Image::classicDylib)
        args.push_back("-dylib");
    // x86_64 takes no text relocations at all.
    if (image == Image::classicDylib && std::string(arch) != "x86_64")
        args.insert(args.end(), {"-read_only_relocs", "warning"});
    return args;
}

// Places the atoms of `targets` and the atoms pointing to them, every
// reference bound through a slot.
void addTargetsAndReferences(Link& link, Targets targets, const ka::File* dylib) {
    const bool wide = link.options->architecture() == CPU_TYPE_X86_64;
    // The store has to match the pointer size of the architecture. The atoms built by the lambda
    // below are 8 bytes for both, so the narrower store leaves their upper half unused.
    const Fixup::Kind pointerKind =
        wide ? Fixup::kindStoreTargetAddressLittleEndian64 : Fixup::kindStoreTargetAddressLittleEndian32;
    const Fixup::Kind callKind = link.options->architecture() == CPU_TYPE_ARM
                                     ? Fixup::kindStoreTargetAddressARMBranch24
                                     : Fixup::kindStoreTargetAddressX86BranchPCRel32;
    auto pointer = [&](const char* name, const Atom& target, uint64_t address) -> SpecAtom& {
        AtomSpec s = named(name, 8);
        s.section = &katest::dataSection();
        SpecAtom& p = link.add(s, address);
        p.fixups = {Fixup(0, Fixup::cluster1of1, pointerKind, &target)};
        return p;
    };
    std::vector<SpecAtom*> holders;
    switch (targets) {
    case Targets::defined: {
        AtomSpec local = named("_local", 8);
        local.scope = Atom::scopeTranslationUnit;
        local.section = &katest::dataSection();
        SpecAtom& l = link.add(local, 0x3000);
        SpecAtom& f = link.add(named("_f"), 0x1000);
        // Elements of a braced list are evaluated from left to right, so the atoms are added in
        // the order written and their addresses in the section ascend.
        holders = {&pointer("_p1", l, 0x3008), &pointer("_p2", f, 0x3010)};
        // A pointer with an addend: a cluster of three fixups.
        SpecAtom& p3 = pointer("_p3", l, 0x3018);
        const Fixup::Kind store = wide ? Fixup::kindStoreLittleEndian64 : Fixup::kindStoreLittleEndian32;
        // This replaces the single fixup that pointer() set. Only the first fixup of the three
        // names a target, so only that one is moved to a slot later; the store must find the
        // target through it.
        p3.fixups = {Fixup(0, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &l),
                     Fixup(0, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(4)),
                     Fixup(0, Fixup::cluster3of3, store)};
        holders.push_back(&p3);
        break;
    }
    case Targets::weak: {
        AtomSpec weak = named("_w");
        weak.combine = Atom::combineByName;
        SpecAtom& w = link.add(weak, 0x1000);
        SpecAtom& call = link.add(named("_call"), 0x1010);
        call.fixups = {Fixup(1, Fixup::cluster1of1, callKind, &w)};
        AtomSpec selfSpec = named("_ws", 8);
        selfSpec.combine = Atom::combineByName;
        selfSpec.section = &katest::dataSection();
        // A weak definition that holds a pointer to itself: the atom with the fixup and the atom
        // in the slot are the same one.
        SpecAtom& self = link.add(selfSpec, 0x3000);
        self.fixups = {Fixup(0, Fixup::cluster1of1, pointerKind, &self)};
        holders = {&pointer("_pw", w, 0x3008), &call, &self};
        break;
    }
    case Targets::proxy: {
        SpecAtom& ext = link.proxy("_ext", dylib);
        SpecAtom& extWeak = link.proxy("_extw", dylib);
        // Makes the import weak as well. In the compressed format it then takes a weak bind on top
        // of its ordinary one, which is why the case expects three binds and one weak bind.
        extWeak.setCombine(Atom::combineByName);
        // A call straight to a dylib (no stub): bound in the code.
        SpecAtom& call = link.add(named("_call"), 0x1000);
        call.fixups = {Fixup(1, Fixup::cluster1of1, callKind, &ext)};
        holders = {&pointer("_pe", ext, 0x3000), &pointer("_pew", extWeak, 0x3008), &call};
        break;
    }
    case Targets::text: {
        AtomSpec str = named("_s");
        str.scope = Atom::scopeTranslationUnit;
        str.section = &cstringSection();
        SpecAtom& s = link.add(str, 0x1100);
        SpecAtom& code = link.add(named("_code"), 0x1000);
        // The store is 32 bits wide on each architecture, x86_64 included. There the classic dylib
        // refuses it, and the case table expects a failure.
        code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &s)};
        holders = {&code, &pointer("_pd", s, 0x3000)};
        break;
    }
    }
    // Done last, when the fixups of all holders are final. Fixups assigned after this would still
    // be bound directly and would bypass the slots under test.
    for (SpecAtom* holder : holders)
        link.bindThroughSlots(*holder);
}

// `A` must be the architecture the link was set up for; walkRecords picks it from the options.
// Compressed images go without these collectors, and their pointers are then expected to be null.
template <typename A> void addClassicCollectors(Link& link) {
    WriterAccess::localRelocsAtom(link.writer) = new ka::tool::LocalRelocationsAtom<A>(*link.options, link.state,
                                                                                       link.writer);
    WriterAccess::externalRelocsAtom(link.writer) =
        new ka::tool::ExternalRelocationsAtom<A>(*link.options, link.state, link.writer);
}

// A missing collector gives "-" and an empty one gives "", so the two remain distinct in the
// combined text.
std::string hexOf(ka::tool::RelocationsAtomAbstract* relocs) {
    if (relocs == nullptr)
        return "-";
    std::vector<uint8_t> bytes(relocs->size());
    relocs->copyRawContent(bytes.data());
    std::string out;
    for (uint8_t b : bytes) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        out += h;
    }
    return out;
}

// Runs the walk and lists all it recorded: its messages, the loader records,
// the relocations, and the flags it set on sections and fixups.
std::string walkRecords(const char* arch, Image image, Targets targets, bool withSlotFacts, std::string* counts) {
    Link link(argsFor(arch, image));
    UsageDylib lib("/usr/lib/libext.dylib");
    WriterAccess::dylibToOrdinal(link.writer)[&lib] = 1;
    if (image != Image::compressedPie) {
        if (link.options->architecture() == CPU_TYPE_X86_64)
            addClassicCollectors<x86_64>(link);
        else if (link.options->architecture() == CPU_TYPE_I386)
            addClassicCollectors<x86>(link);
        else
            addClassicCollectors<arm>(link);
    }
    addTargetsAndReferences(link, targets, &lib);
    // Relocations name their target by symbol index, so each atom needs one before the walk.
    // Numbering from 1 in order of addition gives both runs the same indices, and their bytes can
    // be compared.
    uint32_t index = 1;
    for (const auto& atom : link.atoms)
        link.writer.setSymbolIndex(atom.get(), index++);
    // The switch is inverted and has to be set before generate(), which does the walk.
    WriterAccess::linkEditWalkWithoutSlotFacts(link.writer) = !withSlotFacts;
    // The bars keep the lists apart, so that a record which moves from one table to another
    // changes the text. After a failure the text starts with "failure" and is followed by what had
    // been recorded up to then.
    std::string out = link.generate() + "|";
    for (const OutputFile::RebaseInfo& r : link.writer.rebaseInfo())
        out += "{" + std::to_string(r.type) + "," + std::to_string(r.address) + "}";
    out += "|" + describe(link.writer.bindingInfo()) + "|" + describe(link.writer.lazyBindingInfo()) + "|" +
           describe(link.writer.weakBindingInfo()) + "|" + hexOf(link.writer.localRelocsAtom()) + "|" +
           hexOf(link.writer.externalRelocsAtom()) + "|" + (link.writer.pieDisabled() ? "pie off" : "") + "|";
    // These flags are results of the walk too: which sections have relocations, and which fixups
    // keep only an addend in their content. A difference that showed in no table would still show
    // here.
    for (const ka::Internal::FinalSection* sect : link.state.sections)
        out += std::to_string(sect->hasLocalRelocs) + std::to_string(sect->hasExternalRelocs);
    for (const auto& atom : link.atoms)
        for (const Fixup& f : atom->fixups)
            out += std::to_string(f.contentAddendOnly) + std::to_string(f.contentDeltaToAddendOnly);
    // A relocation record takes 8 bytes in both pointer sizes, so the size divided by 8 is the
    // count. A missing collector counts as none.
    auto relocCount = [](ka::tool::RelocationsAtomAbstract* relocs) { return relocs ? relocs->size() / 8 : 0; };
    *counts = out.rfind("failure", 0) == 0
                  ? "failure"
                  : "r" + std::to_string(link.writer.rebaseInfo().size()) + " b" +
                        std::to_string(link.writer.bindingInfo().size()) + " w" +
                        std::to_string(link.writer.weakBindingInfo().size()) + " l" +
                        std::to_string(relocCount(link.writer.localRelocsAtom())) + " e" +
                        std::to_string(relocCount(link.writer.externalRelocsAtom()));
    return out;
}

TEST(LinkEditInfo, SlotFactsGiveTheAnswersOfTheAtoms) {
    struct Case {
        const char* what;
        Image image;
        Targets targets;
        const char* counts;       // rebases, binds, weak binds, local and external relocations
        // Null means that x86_64 gives the same counts as the others.
        const char* x86_64Counts; // where x86_64 differs
    };
    // The same three pointers need three rebases in a slidable image, nothing at all in a classic
    // executable at a fixed address, and three local relocations in a classic dylib.
    const Case cases[] = {
        {"rebase-only", Image::compressedPie, Targets::defined, "r3 b0 w0 l0 e0", nullptr},
        {"classic-local", Image::classicFixed, Targets::defined, "r0 b0 w0 l0 e0", nullptr},
        {"classic, slidable", Image::classicDylib, Targets::defined, "r0 b0 w0 l3 e0", nullptr},
        {"weak", Image::compressedPie, Targets::weak, "r2 b0 w2 l0 e0", nullptr},
        {"weak, classic", Image::classicFixed, Targets::weak, "r0 b0 w0 l0 e1", nullptr},
        {"weak, classic dylib", Image::classicDylib, Targets::weak, "r0 b0 w0 l1 e1", nullptr},
        {"proxy", Image::compressedPie, Targets::proxy, "r0 b3 w1 l0 e0", nullptr},
        {"proxy, classic", Image::classicFixed, Targets::proxy, "r0 b0 w0 l0 e2", nullptr},
        {"text relocation", Image::compressedPie, Targets::text, "r2 b0 w0 l0 e0", nullptr},
        {"text relocation, classic", Image::classicDylib, Targets::text, "r0 b0 w0 l2 e0", "failure"},
    };
    for (const char* arch : {"x86_64", "i386", "armv7"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(arch) + ", " + c.what);
            std::string counts, countsWithoutFacts;
            const std::string withFacts = walkRecords(arch, c.image, c.targets, true, &counts);
            const std::string withoutFacts = walkRecords(arch, c.image, c.targets, false, &countsWithoutFacts);
            // Equality alone would also hold if both walks recorded nothing, so the counts below
            // pin how much each case must produce.
            EXPECT_EQ(withFacts, withoutFacts);
            const bool x86_64 = std::string(arch) == "x86_64";
            EXPECT_EQ(counts, x86_64 && c.x86_64Counts != nullptr ? c.x86_64Counts : c.counts) << withFacts;
        }
    }
}

// Plain and scattered records have the same size and are two readings of the same bytes. Only the
// r_scattered bit tells which one applies, so the tests check it before they read other fields of
// a mixed list.
typedef macho_relocation_info<Pointer64<LittleEndian>> Reloc64;
typedef macho_relocation_info<Pointer32<LittleEndian>> Reloc32;
typedef macho_scattered_relocation_info<Pointer32<LittleEndian>> Scattered32;

TEST(RelocationRecords, ExternalRelocationsSortBySymbolThenAddress) {
    Link link({"-arch", "i386", "-dylib"});
    ka::tool::ExternalRelocationsAtom<x86> ext(*link.options, link.state, link.writer);
    AtomSpec s = named("_a");
    s.definition = Atom::definitionProxy;
    // Both atoms have the same name, so nothing but the symbol index can tell their records apart.
    // They are handed straight to the collector and need no place in the link.
    SpecAtom a(s), b(s);
    link.writer.setSymbolIndex(&a, 7);
    link.writer.setSymbolIndex(&b, 3);
    // The records are added out of order on purpose: the higher symbol index comes first, and for
    // _b the higher address comes first.
    ext.addExternalCallSiteReloc(0x5, &a);
    ext.addExternalPointerReloc(0x10, &a);
    ext.addExternalPointerReloc(0x20, &b);
    ext.addExternalPointerReloc(0x18, &b);
    ASSERT_EQ(ext.size(), 32u);
    std::vector<uint8_t> bytes(32);
    ext.copyRawContent(bytes.data());
    const Reloc32* r = reinterpret_cast<const Reloc32*>(bytes.data());
    // The columns are address, symbol, pc-relative and length, where length 2 means 2^2 = 4 bytes.
    // Symbol 3 comes before 7, and its addresses ascend. Within symbol 7 the pointer at 0x10
    // precedes the call at 0x5, so there the address alone does not set the order.
    const uint32_t expect[4][4] = {{0x18, 3, 0, 2}, {0x20, 3, 0, 2}, {0x10, 7, 0, 2}, {0x5, 7, 1, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].r_address(), expect[i][0]) << i;
        EXPECT_EQ(r[i].r_symbolnum(), expect[i][1]) << i;
        EXPECT_EQ(r[i].r_pcrel(), expect[i][2] != 0) << i;
        EXPECT_EQ(r[i].r_length(), expect[i][3]) << i;
        EXPECT_TRUE(r[i].r_extern()) << i;
        EXPECT_EQ(r[i].r_type(), 0) << i;
    }
}

TEST(RelocationRecords, RelocatableX86_64Difference) {
    Link link({"-arch", "x86_64", "-r"});
    auto* sectRelocs = new ka::tool::SectionRelocationsAtom<x86_64>(*link.options, link.state, link.writer);
    WriterAccess::sectionsRelocationsAtom(link.writer) = sectRelocs;
    SpecAtom& t = link.add(named("_t"), 0x100);
    SpecAtom& m = link.add(named("_m"), 0x110);
    AtomSpec d = named("_diff", 8);
    d.section = &katest::dataSection();
    SpecAtom& diff = link.add(d, 0x200);
    // The cluster stores _t - _m in four bytes at 0x204. Such a difference takes two relocations,
    // one for each symbol.
    diff.fixups = {Fixup(4, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &t),
                   Fixup(4, Fixup::cluster2of3, Fixup::kindSubtractTargetAddress, &m),
                   Fixup(4, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32)};
    link.writer.setSymbolIndex(&t, 5);
    link.writer.setSymbolIndex(&m, 6);
    EXPECT_EQ(link.generate(), "");
    // Both ends have symbols: the content keeps only the addend.
    EXPECT_TRUE(diff.fixups[0].contentAddendOnly);
    EXPECT_TRUE(diff.fixups[1].contentAddendOnly);
    EXPECT_TRUE(diff.fixups[2].contentAddendOnly);
    // The walk only collects references; encode() turns them into records and fills in each
    // section's relocStart and relocCount, so size, content and those fields are read after it.
    sectRelocs->encode();
    ASSERT_EQ(sectRelocs->size(), 16u);
    std::vector<uint8_t> bytes(16);
    sectRelocs->copyRawContent(bytes.data());
    const Reloc64* r = reinterpret_cast<const Reloc64*>(bytes.data());
    // Both records name the same place, relative to the section: 0x204 - 0x200 = 4. The subtractor
    // has to come directly before the record for the plus target, as a reader takes the two as a
    // pair.
    EXPECT_EQ(r[0].r_address(), 4u);
    EXPECT_EQ(r[0].r_type(), 5); // X86_64_RELOC_SUBTRACTOR names the minus target
    EXPECT_EQ(r[0].r_symbolnum(), 6u);
    EXPECT_EQ(r[1].r_address(), 4u);
    EXPECT_EQ(r[1].r_type(), 0); // X86_64_RELOC_UNSIGNED names the target
    EXPECT_EQ(r[1].r_symbolnum(), 5u);
    EXPECT_TRUE(r[1].r_extern());
    EXPECT_EQ(r[1].r_length(), 2);
    // The text section received nothing; the data section holds both records.
    EXPECT_EQ(link.state.sections[0]->relocCount, 0u);
    EXPECT_EQ(link.state.sections[1]->relocStart, 0u);
    // relocStart counts records and not bytes: the data section's two are the first in the table,
    // so it starts at 0.
    EXPECT_EQ(link.state.sections[1]->relocCount, 2u);
}

TEST(RelocationRecords, RelocatableI386PointersAndCalls) {
    Link link({"-arch", "i386", "-r"});
    auto* sectRelocs = new ka::tool::SectionRelocationsAtom<x86>(*link.options, link.state, link.writer);
    WriterAccess::sectionsRelocationsAtom(link.writer) = sectRelocs;
    UsageDylib lib("/usr/lib/libc.dylib");
    // Added first, so the proxies' section becomes number 1 and the text section number 2, which
    // the last check depends on.
    SpecAtom& puts = link.proxy("_puts", &lib);
    AtomSpec local = named("_local");
    local.scope = Atom::scopeTranslationUnit;
    SpecAtom& loc = link.add(local, 0x40);
    AtomSpec code = named("_code", 32);
    SpecAtom& f = link.add(code, 0x100);
    // The three references cover the three forms of an i386 record: by symbol for the import,
    // scattered for a local target with an addend, and by section number for a local target
    // without one.
    f.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86BranchPCRel32, &puts),
                Fixup(8, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &loc),
                Fixup(8, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(4)),
                Fixup(8, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32),
                Fixup(12, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &loc)};
    // Only _puts is named by index. _local is private to its file and is identified by its address
    // or its section.
    link.writer.setSymbolIndex(&puts, 9);
    EXPECT_EQ(link.generate(), "");
    // The call to a dylib keeps its addend made relative to the place.
    EXPECT_TRUE(f.fixups[0].contentDeltaToAddendOnly);
    sectRelocs->encode();
    ASSERT_EQ(sectRelocs->size(), 24u);
    std::vector<uint8_t> bytes(24);
    sectRelocs->copyRawContent(bytes.data());
    const Reloc32* r = reinterpret_cast<const Reloc32*>(bytes.data());
    const Scattered32* sr = reinterpret_cast<const Scattered32*>(bytes.data());
    // The call: plain, external, pc-relative.
    EXPECT_FALSE(sr[0].r_scattered());
    EXPECT_EQ(r[0].r_address(), 0xC1u); // place 0x101 in a section starting at 0x40
    EXPECT_TRUE(r[0].r_extern());
    EXPECT_TRUE(r[0].r_pcrel());
    EXPECT_EQ(r[0].r_symbolnum(), 9u);
    // The pointer with addend 4: scattered, r_value the symbol's address without the addend.
    EXPECT_TRUE(sr[1].r_scattered());
    // The place is 0x100 + 8 = 0x108, and less the section's start at 0x40 that is 0xC8. The
    // stored sum would be 0x44, so r_value is needed to tell which atom is meant.
    EXPECT_EQ(sr[1].r_address(), 0xC8u);
    EXPECT_EQ(sr[1].r_value(), 0x40u);
    EXPECT_EQ(sr[1].r_type(), 0);
    // Without addend: plain, by section number.
    EXPECT_FALSE(sr[2].r_scattered());
    EXPECT_FALSE(r[2].r_extern());
    EXPECT_EQ(r[2].r_symbolnum(), 2u); // the text section, after the proxies' section
}

TEST(RelocationRecords, RelocatableArmHalfWordMoves) {
    Link link({"-arch", "armv7", "-r"});
    auto* sectRelocs = new ka::tool::SectionRelocationsAtom<arm>(*link.options, link.state, link.writer);
    WriterAccess::sectionsRelocationsAtom(link.writer) = sectRelocs;
    AtomSpec t = named("_t");
    t.scope = Atom::scopeTranslationUnit;
    SpecAtom& target = link.add(t, 0x12340);
    SpecAtom& code = link.add(named("_code"), 0x12400);
    // Both instructions need a half of the same sum, 0x12340 + 0x10000 = 0x22340: movw takes
    // 0x2340 and movt takes 0x2. The addend is what makes the records scattered.
    code.fixups = {Fixup(0, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &target),
                   Fixup(0, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(0x10000)),
                   Fixup(0, Fixup::cluster3of3, Fixup::kindStoreARMLow16),
                   Fixup(4, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &target),
                   Fixup(4, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(0x10000)),
                   Fixup(4, Fixup::cluster3of3, Fixup::kindStoreARMHigh16)};
    EXPECT_EQ(link.generate(), "");
    sectRelocs->encode();
    // Two instructions with two records each, at 8 bytes a record. An instruction holds only 16
    // bits of the address, so its pair record carries the other half, without which the full value
    // could not be rebuilt.
    ASSERT_EQ(sectRelocs->size(), 32u);
    std::vector<uint8_t> bytes(32);
    sectRelocs->copyRawContent(bytes.data());
    const Reloc32* r = reinterpret_cast<const Reloc32*>(bytes.data());
    const Scattered32* sr = reinterpret_cast<const Scattered32*>(bytes.data());
    // movw of _t + 0x10000: scattered ARM_RELOC_HALF, then a plain pair holding the high half.
    EXPECT_TRUE(sr[0].r_scattered());
    EXPECT_EQ(sr[0].r_type(), 8);
    EXPECT_EQ(sr[0].r_length(), 0);
    // The target's address without the addend, so that the atom can be found although the sum lies
    // 0x10000 beyond it.
    EXPECT_EQ(sr[0].r_value(), 0x12340u);
    EXPECT_FALSE(sr[1].r_scattered());
    EXPECT_EQ(r[1].r_type(), 1);
    EXPECT_EQ(r[1].r_address(), 0x2u); // (0x12340 + 0x10000) >> 16
    // movt pairs with the low half.
    EXPECT_EQ(sr[2].r_length(), 1);
    // The low half of 0x22340. In a pair record r_address holds this half and not a place.
    EXPECT_EQ(r[3].r_address(), 0x2340u);
}

TEST(RelocationRecords, ScatteredAddressTooLarge) {
    Link link({"-arch", "i386", "-r"});
    auto* sectRelocs = new ka::tool::SectionRelocationsAtom<x86>(*link.options, link.state, link.writer);
    WriterAccess::sectionsRelocationsAtom(link.writer) = sectRelocs;
    AtomSpec t = named("_t");
    t.scope = Atom::scopeTranslationUnit;
    SpecAtom& target = link.add(t, 0x0);
    // A scattered record has 24 bits for r_address, so 0xFFFFFF is the largest offset it can hold.
    // The fixup sits at 0x1000000, the first offset that does not fit, and the atom is just large
    // enough to contain it.
    AtomSpec big = named("_far", 0x1000010);
    big.section = &katest::dataSection();
    SpecAtom& far = link.add(big, 0x100);
    far.fixups = {Fixup(0x1000000, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &target),
                  Fixup(0x1000000, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(4)),
                  Fixup(0x1000000, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32)};
    // The walk itself accepts the reference; the limit is met only when encode() builds the
    // record.
    EXPECT_EQ(link.generate(), "");
    try {
        sectRelocs->encode();
        // Reached only when encode() returns normally; without it a missing error would let the
        // test pass.
        ADD_FAILURE() << "no failure";
    } catch (const char* text) {
        EXPECT_STREQ(text, "scattered reloc r_address too large");
    }
}

} // namespace
