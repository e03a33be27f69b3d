// The GOT, thread-local-variable pointer, huge-section and dylibs passes, and
// the checks of the facts these and the DTrace pass skip work on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FixupText.h"
#include "TestFiles.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"
#include "passes/dtrace.h"
#include "passes/dylibs.h"
#include "passes/got.h"
#include "passes/huge.h"
#include "passes/stubs/stubs.h"
#include "passes/tlvp.h"

using ka::Atom;
using ka::Fixup;
using katest::AtomSpec;
using katest::SpecAtom;
using katest::UsageDylib;
using katest::TestOptions;

namespace {

// The section helpers return function-local statics, so atoms that name the same helper share one
// Section object across the tests of this binary.
const ka::Section& zeroFillSection() {
    static ka::Section s("__DATA", "__bss", ka::Section::typeZeroFill);
    return s;
}
const ka::Section& tlvSection() {
    static ka::Section s("__DATA", "__thread_vars", ka::Section::typeTLVDefs);
    return s;
}
const ka::Section& tlvDataSection() {
    static ka::Section s("__DATA", "__thread_bss", ka::Section::typeTLVZeroFill);
    return s;
}

// Atoms kept alive for one test and added to its link state in creation order.
// No test sets the facts the resolver and earlier passes leave for a pass
// (those a link state and its atoms start without, as here, mean the pass's
// full walk), unless it is about them.
struct World {
    katest::TestLinkState state;
    // Held by pointer so that each atom keeps its address when the vector grows. Fixups and the
    // references handed back by add() point straight at these atoms.
    std::vector<std::unique_ptr<SpecAtom>> atoms;

    // The spec is taken by value, so a test can change a few fields of its own spec and pass it
    // again for the next atom, as the huge-section tests do with name and size.
    SpecAtom& add(AtomSpec spec) {
        atoms.emplace_back(new SpecAtom(spec));
        // Fixups are assigned later, through the returned reference, so the link state sees the
        // atom here before the test has given it any.
        state.addAtom(*atoms.back());
        return *atoms.back();
    }
    // A proxy: not in any output section of its own.
    SpecAtom& proxy(const char* name, const ka::File* dylib, ka::Atom::ContentType type = ka::Atom::typeUnclassified) {
        AtomSpec s;
        s.name = name;
        s.definition = Atom::definitionProxy;
        s.section = &katest::proxySection();
        s.file = dylib;
        s.type = type;
        return add(s);
    }
    // A function whose only fixup is one GOT load of `target` at offset 3.
    SpecAtom& gotLoad(const char* name, const Atom& target, bool weakImport = false) {
        AtomSpec s;
        s.name = name;
        SpecAtom& a = add(s);
        a.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32GOTLoad, &target)};
        a.fixups[0].weakImport = weakImport;
        return a;
    }
    // A thread-local variable of the image: its descriptor, whose template
    // reference (at offset 16) names its zero-fill template.
    SpecAtom& localTLV() {
        AtomSpec v;
        v.name = "_local_tlv";
        v.scope = Atom::scopeTranslationUnit;
        v.type = Atom::typeTLV;
        v.size = 24;
        v.section = &tlvSection();
        SpecAtom& var = add(v);
        AtomSpec init;
        init.name = "_local_tlv$tlv$init";
        init.type = Atom::typeTLVZeroFill;
        init.scope = Atom::scopeTranslationUnit;
        init.section = &tlvDataSection();
        SpecAtom& initial = add(init);
        var.fixups = {Fixup(16, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &initial)};
        return var;
    }
    // Returns null when no section has both names. The tests rely on that to show that a pass made
    // no section, and check for null before reading atoms where one is expected.
    const ka::Internal::FinalSection* section(const char* seg, const char* sect) const {
        for (const ka::Internal::FinalSection* fs : state.sections)
            if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
                return fs;
        return nullptr;
    }
};

// _hidden has linkage-unit scope, so its address relative to the code is fixed at link time and no
// slot is needed. _errno lives in a dylib, so its address is known only at load time and has to be
// read from a slot.
TEST(GotPass, LoadsOfImageSymbolsBecomeLeasAndImportsShareOneEntry) {
    TestOptions opts({"-arch", "x86_64"});
    World w;
    UsageDylib libc("/usr/lib/libc.dylib");
    AtomSpec hidden;
    hidden.name = "_hidden";
    hidden.scope = Atom::scopeLinkageUnit;
    hidden.section = &katest::dataSection();
    SpecAtom& local = w.add(hidden);
    SpecAtom& imported = w.proxy("_errno", &libc);
    SpecAtom& f = w.gotLoad("_f", local);
    SpecAtom& g = w.gotLoad("_g", imported);
    SpecAtom& h = w.gotLoad("_h", imported);
    ka::passes::got::doPass(*opts, w.state);

    EXPECT_EQ(f.fixups[0].kind, Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA);
    // A LEA computes the address itself, so the fixup must go on naming the symbol. Pointed at a
    // GOT entry it would yield the address of the slot instead.
    EXPECT_EQ(f.fixups[0].u.target, &local);
    const ka::Internal::FinalSection* got = w.section("__DATA", "__got");
    ASSERT_NE(got, nullptr);
    // Three loads give one entry: none for _hidden, and one that _f's neighbours _g and _h share
    // for _errno.
    ASSERT_EQ(got->atoms.size(), 1u);
    const Atom* entry = got->atoms[0];
    EXPECT_EQ(entry->size(), 8u);
    EXPECT_STREQ(entry->name(), "_errno");
    EXPECT_EQ(got->type(), ka::Section::typeNonLazyPointer);
    for (SpecAtom* user : {&g, &h}) {
        EXPECT_EQ(user->fixups[0].kind, Fixup::kindStoreTargetAddressX86PCRel32GOTLoad);
        // The load now has to reach the entry atom itself, so the fixup is bound directly to it
        // and no longer to the import.
        EXPECT_EQ(user->fixups[0].binding, Fixup::bindingDirectlyBound);
        EXPECT_EQ(user->fixups[0].u.target, entry);
    }
    // The entry carries the reference to the import from now on. Its single 8-byte pointer fixup
    // is what gets the slot filled with the address of _errno.
    ASSERT_EQ(entry->fixupsEnd() - entry->fixupsBegin(), 1);
    EXPECT_EQ(entry->fixupsBegin()->kind, Fixup::kindStoreTargetAddressLittleEndian64);
    EXPECT_EQ(entry->fixupsBegin()->u.target, &imported);
}

// Which GOT loads of a global symbol defined in the image keep their pointer.
TEST(GotPass, GlobalDefinitionsByOutputKindAndNameSpace) {
    struct Case {
        std::vector<std::string> args;
        Atom::Combine combine;
        bool keepsEntry;
    };
    // A pointer is kept where the definition used at run time may be another image's. Static and
    // preload output have no dynamic linker to choose one. In dynamic output a combineByName
    // definition can be coalesced with one elsewhere, while a combineNever one is final under
    // two-level lookup, unless a flat namespace or -interposable opens it to replacement.
    const Case cases[] = {
        {{"-arch", "x86_64", "-static"}, Atom::combineByName, false},
        {{"-arch", "x86_64", "-preload"}, Atom::combineByName, false},
        {{"-arch", "x86_64"}, Atom::combineByName, true},
        {{"-arch", "x86_64", "-dylib"}, Atom::combineByName, true},
        {{"-arch", "x86_64"}, Atom::combineNever, false},
        {{"-arch", "x86_64", "-flat_namespace"}, Atom::combineNever, true},
        {{"-arch", "x86_64", "-interposable"}, Atom::combineNever, true},
    };
    for (const Case& c : cases) {
        TestOptions opts(c.args);
        // The pass rewrites fixups and adds sections in place, so each case needs a fresh world.
        World w;
        AtomSpec s;
        s.name = "_global";
        s.combine = c.combine;
        s.section = &katest::dataSection();
        SpecAtom& global = w.add(s);
        SpecAtom& user = w.gotLoad("_user", global);
        ka::passes::got::doPass(*opts, w.state);
        // An unchanged kind means the load still goes through a slot; the rewritten kind would be
        // GOTLoadToLEA.
        const bool kept = user.fixups[0].kind == Fixup::kindStoreTargetAddressX86PCRel32GOTLoad;
        EXPECT_EQ(kept, c.keepsEntry) << c.args.back() << " combine " << int(c.combine);
        // The section must follow the same decision: with no load left that needs a slot, not even
        // an empty __got may appear.
        EXPECT_EQ(w.section("__DATA", "__got") != nullptr, c.keepsEntry) << c.args.back();
    }
}

// Static output would turn ordinary loads into LEAs, as the previous test shows, so both entries
// found here come from the exceptions: a personality reference, and a zero-fill target over 1 MiB
// while huge sections are in use.
TEST(GotPass, PersonalitiesAlwaysGetAnEntryAndHugeZeroFillKeepsOne) {
    TestOptions opts({"-arch", "x86_64", "-static"});
    World w;
    // Set by hand because the huge-section pass does not run here. The GOT pass reads this flag to
    // know that large zero-fill atoms may lie beyond the reach of a 32-bit displacement.
    w.state.usingHugeSections = true;
    AtomSpec p;
    p.name = "___gxx_personality_v0";
    SpecAtom& personality = w.add(p);
    AtomSpec big;
    big.name = "_big";
    big.size = 2 * 1024 * 1024;
    big.scope = Atom::scopeLinkageUnit;
    big.section = &zeroFillSection();
    SpecAtom& twoMeg = w.add(big);
    // The limit is exclusive: _big at 2 MiB is above it and keeps its pointer, while _edge at
    // exactly 1 MiB is not and gets a LEA.
    big.name = "_edge";
    big.size = 1024 * 1024;
    SpecAtom& oneMeg = w.add(big);

    AtomSpec f;
    f.name = "_f";
    SpecAtom& fn = w.add(f);
    // This fixup is no load instruction, yet it counts as a GOT use, because unwind information
    // refers to a personality function through a pointer.
    fn.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinatePersonality, &personality)};
    SpecAtom& useBig = w.gotLoad("_useBig", twoMeg);
    SpecAtom& useEdge = w.gotLoad("_useEdge", oneMeg);
    ka::passes::got::doPass(*opts, w.state);

    const ka::Internal::FinalSection* got = w.section("__DATA", "__got");
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->atoms.size(), 2u);
    // Sorted by name.
    EXPECT_STREQ(got->atoms[0]->name(), "___gxx_personality_v0");
    EXPECT_STREQ(got->atoms[1]->name(), "_big");
    // The group fixup is retargeted as well, from the function to its entry, so later users of it
    // find the pointer slot.
    EXPECT_EQ(fn.fixups[0].u.target, got->atoms[0]);
    EXPECT_EQ(useBig.fixups[0].u.target, got->atoms[1]);
    EXPECT_EQ(useEdge.fixups[0].kind, Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA);
}

// _a refers to _maybe weakly and _b does not, but both loads share one entry, which can have just
// one weak flag. The treatment option decides between failing, weak and non-weak.
TEST(GotPass, WeakImportMismatchFollowsTheTreatment) {
    struct Case {
        const char* treatment;
        const char* failure;
        bool weak;
    };
    // A null failure means the pass is expected to return. The weak column is read only in that
    // case, so its value in the "error" row has no effect.
    const Case cases[] = {
        {"error", "mismatching weak references for symbol: _maybe", false},
        {"weak", nullptr, true},
        {"non-weak", nullptr, false},
    };
    for (const Case& c : cases) {
        TestOptions opts({"-arch", "x86_64", "-weak_reference_mismatches", c.treatment});
        World w;
        UsageDylib lib("/usr/lib/libm.dylib");
        SpecAtom& maybe = w.proxy("_maybe", &lib);
        w.gotLoad("_a", maybe, true);
        w.gotLoad("_b", maybe, false);
        try {
            ka::passes::got::doPass(*opts, w.state);
            // Reached only if the pass did not throw, so this catches a missing failure; the
            // matching check in the handler catches an unexpected one.
            ASSERT_EQ(c.failure, nullptr) << c.treatment;
            const ka::Internal::FinalSection* got = w.section("__DATA", "__got");
            ASSERT_NE(got, nullptr);
            // The loads now name the entry, so the entry's own fixup is the reference to the
            // import whose weak flag counts.
            EXPECT_EQ(got->atoms[0]->fixupsBegin()->weakImport, c.weak) << c.treatment;
        } catch (const char* text) {
            ASSERT_NE(c.failure, nullptr) << text;
            EXPECT_STREQ(text, c.failure);
        }
    }
}

// A 32-bit target's non-lazy pointer slots are 4 bytes: an entry the GOT pass
// makes there (for a personality function) has the pointer size, not 8 bytes.
TEST(GotPass, EntriesOfThirtyTwoBitTargetsArePointerSized) {
    for (const char* arch : {"i386", "armv7"}) {
        TestOptions opts({"-arch", arch, "-tarnos_version_min", "10.8"});
        World w;
        UsageDylib lib("/usr/lib/libc.dylib");
        SpecAtom& personality = w.proxy("___gxx_personality_v0", &lib);
        AtomSpec f;
        f.name = "_f";
        SpecAtom& fn = w.add(f);
        // A personality reference is used because it forces an entry without the x86_64 GOT load
        // kind, which would not suit these architectures.
        fn.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindGroupSubordinatePersonality, &personality)};
        ka::passes::got::doPass(*opts, w.state);
        const ka::Internal::FinalSection* got = w.section("__DATA", "__got");
        ASSERT_NE(got, nullptr) << arch;
        ASSERT_EQ(got->atoms.size(), 1u) << arch;
        EXPECT_EQ(got->atoms[0]->size(), 4u) << arch;
        // The alignment is stored as an exponent: 2 stands for 2^2 = 4 bytes, the same as the
        // entry's size.
        EXPECT_EQ(got->atoms[0]->alignment().powerOf2, 2) << arch;
        EXPECT_EQ(got->atoms[0]->fixupsBegin()->kind, Fixup::kindStoreTargetAddressLittleEndian32) << arch;
    }
}

// An object file made with -r is linked again, and only that final link can tell whether _x needs
// a pointer. The load therefore stays as it was and no entry is made.
TEST(GotPass, RelocatableOutputKeepsGotLoads) {
    TestOptions opts({"-arch", "x86_64", "-r"});
    World w;
    AtomSpec s;
    s.name = "_x";
    SpecAtom& x = w.add(s);
    SpecAtom& user = w.gotLoad("_user", x);
    ka::passes::got::doPass(*opts, w.state);
    EXPECT_EQ(user.fixups[0].kind, Fixup::kindStoreTargetAddressX86PCRel32GOTLoad);
    EXPECT_EQ(w.section("__DATA", "__got"), nullptr);
}

// A variable of this image has its descriptor at a known distance, so its address can be computed
// directly. An imported descriptor has to be reached through a pointer in __thread_ptrs, much as
// the GOT pass handles data imports.
TEST(TlvPass, LocalAccessesBecomeLeasImportsGetPointers) {
    TestOptions opts({"-arch", "x86_64", "-tarnos_version_min", "10.7"});
    World w;
    UsageDylib lib("/usr/lib/libtlv.dylib");
    SpecAtom& localVar = w.localTLV();
    SpecAtom& imported = w.proxy("_their_tlv", &lib, Atom::typeTLV);

    AtomSpec f;
    f.name = "_f";
    SpecAtom& fn = w.add(f);
    // The offsets fit two 7-byte instructions in a row: the displacements start at 3 and at 7 + 3
    // = 10. Having both in one atom also shows that the pass decides for each fixup and not for
    // the whole atom.
    fn.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32TLVLoad, &localVar),
                 Fixup(10, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32TLVLoad, &imported)};
    ka::passes::tlvp::doPass(*opts, w.state);

    EXPECT_EQ(fn.fixups[0].kind, Fixup::kindStoreTargetAddressX86PCRel32TLVLoadToLEA);
    EXPECT_EQ(fn.fixups[0].u.target, &localVar);
    const ka::Internal::FinalSection* ptrs = w.section("__DATA", "__thread_ptrs");
    ASSERT_NE(ptrs, nullptr);
    EXPECT_EQ(ptrs->type(), ka::Section::typeTLVPointers);
    // One pointer for two accesses: the local variable must not get one.
    ASSERT_EQ(ptrs->atoms.size(), 1u);
    EXPECT_EQ(fn.fixups[1].kind, Fixup::kindStoreTargetAddressX86PCRel32TLVLoad);
    EXPECT_EQ(fn.fixups[1].u.target, ptrs->atoms[0]);
    // The descriptor's template reference became a template offset.
    EXPECT_EQ(localVar.fixups[0].kind, Fixup::kindStoreTargetTLVTemplateOffsetLittleEndian64);
}

// The two checks are kept apart: the first row has a proper thread-local target but too old a
// system version, and the second has an accepted version but a target of the wrong type. The first
// message names the atom with the access, the second the symbol accessed.
TEST(TlvPass, Failures) {
    struct Case {
        const char* version;
        bool regularTarget;
        const char* failure;
    };
    const Case cases[] = {
        {"10.6", false, "targeted OS version does not support use of thread local variables in _f"},
        {"10.7", true, "illegal thread local variable reference to regular symbol _plain"},
    };
    for (const Case& c : cases) {
        TestOptions opts({"-arch", "x86_64", "-tarnos_version_min", c.version});
        World w;
        UsageDylib lib("/usr/lib/libx.dylib");
        // Without the third argument the proxy is typeUnclassified, which is what makes _plain a
        // regular symbol to the pass.
        SpecAtom& target = c.regularTarget ? w.proxy("_plain", &lib) : w.proxy("_their_tlv", &lib, Atom::typeTLV);
        AtomSpec f;
        f.name = "_f";
        SpecAtom& fn = w.add(f);
        fn.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32TLVLoad, &target)};
        try {
            ka::passes::tlvp::doPass(*opts, w.state);
            // The pass reports failure by throwing a C string, so coming back normally is itself
            // the error.
            ADD_FAILURE() << "no failure for " << c.failure;
        } catch (const char* text) {
            EXPECT_STREQ(text, c.failure);
        }
    }
}

// x86_64 code reaches data with signed 32-bit displacements, about 2 GiB each way. Moving the
// large zero-fill atoms into a section of their own keeps the rest within reach. The same atoms
// are laid out for i386 to show that the total alone does not trigger the move.
TEST(HugePass, LargeZeroFillMovesOnlyPastTwoGigabytesOnX86_64) {
    for (const char* arch : {"x86_64", "i386"}) {
        TestOptions opts({"-arch", arch, "-static"});
        World w;
        AtomSpec z;
        z.section = &zeroFillSection();
        z.name = "_a";
        z.size = 0x50000000; // 1.25 GiB
        SpecAtom& a = w.add(z);
        // Only the name changes, so _b is 0x50000000 bytes too. Together they make 0xA0000000, or
        // 2.5 GiB, which passes the limit that neither atom passes alone.
        z.name = "_b";
        SpecAtom& b = w.add(z);
        z.name = "_small";
        z.size = 0x100000; // exactly 1 MiB stays
        SpecAtom& small = w.add(z);
        z.name = "_c";
        z.size = 0x200000;
        SpecAtom& c = w.add(z);
        ka::passes::huge::doPass(*opts, w.state);
        const ka::Internal::FinalSection* huge = w.section("__DATA", "__huge");
        if (std::strcmp(arch, "i386") == 0) {
            EXPECT_FALSE(w.state.usingHugeSections);
            EXPECT_EQ(huge, nullptr);
            continue;
        }
        // The flag has to be set along with the move, since the GOT pass reads it to keep pointers
        // to large zero-fill atoms.
        EXPECT_TRUE(w.state.usingHugeSections);
        ASSERT_NE(huge, nullptr);
        // _a moves although the total was still under the limit when it was counted, so the sum
        // must be settled before atoms are chosen. The moved atoms keep their order, and _small,
        // which stood between _b and _c, is left behind.
        EXPECT_EQ(huge->atoms, (std::vector<const Atom*>{&a, &b, &c}));
        EXPECT_EQ(w.section("__DATA", "__bss")->atoms, (std::vector<const Atom*>{&small}));
    }
}

// A total that passes 2 GiB only with the last atom counts as well.
TEST(HugePass, TotalCrossingTwoGigabytesOnTheLastAtom) {
    TestOptions opts({"-arch", "x86_64", "-static"});
    World w;
    AtomSpec z;
    z.section = &zeroFillSection();
    z.name = "_a";
    // One byte short of 2 GiB, so _a alone must not trigger the move. Adding 0x200000 for _last
    // gives 0x801FFFFF, past 0x80000000. A pass that compared the total before adding each atom
    // would miss this.
    z.size = 0x7FFFFFFF;
    SpecAtom& a = w.add(z);
    z.name = "_last";
    z.size = 0x200000;
    SpecAtom& last = w.add(z);
    ka::passes::huge::doPass(*opts, w.state);
    EXPECT_TRUE(w.state.usingHugeSections);
    const ka::Internal::FinalSection* huge = w.section("__DATA", "__huge");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->atoms, (std::vector<const Atom*>{&a, &last}));
}

// Of the three unused dylibs only the one that was linked explicitly and is not dead-strippable
// stays. Being linked only implicitly, or being marked strippable, is each enough for removal.
TEST(DylibsPass, UnusedDylibsAndWeakImports) {
    TestOptions opts({"-arch", "x86_64"});
    World w;
    UsageDylib used("/usr/lib/libused.dylib");
    UsageDylib unusedExplicit("/usr/lib/libunused.dylib", false);
    UsageDylib unusedImplicit("/usr/lib/libimplicit.dylib", false);
    UsageDylib unusedStrippable("/usr/lib/libstrip.dylib", false, true);
    used.setExplicitlyLinked();
    unusedExplicit.setExplicitlyLinked();
    unusedImplicit.setImplicitlyLinked();
    unusedStrippable.setExplicitlyLinked();
    w.state.dylibs = {&used, &unusedExplicit, &unusedImplicit, &unusedStrippable};

    SpecAtom& onlyWeak = w.proxy("_onlyWeak", &used);
    SpecAtom& strong = w.proxy("_strong", &used);
    AtomSpec d;
    d.name = "_ptrs";
    d.section = &katest::dataSection();
    SpecAtom& ptrs = w.add(d);
    // Each import has exactly one reference, so its weak state follows directly from that fixup's
    // flag: weak for _onlyWeak, not weak for _strong.
    ptrs.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &onlyWeak),
                   Fixup(8, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &strong)};
    ptrs.fixups[0].weakImport = true;
    ka::passes::dylibs::doPass(*opts, w.state);

    EXPECT_EQ(w.state.dylibs, (std::vector<ka::dylib::File*>{&used, &unusedExplicit}));
    // Leaving the state's list is not enough: the file itself must also be marked, for code that
    // holds the dylib and not the list.
    EXPECT_TRUE(unusedImplicit.willBeRemoved());
    EXPECT_TRUE(unusedStrippable.willBeRemoved());
    EXPECT_EQ(onlyWeak.weakImportState(), Atom::weakImportTrue);
    EXPECT_EQ(strong.weakImportState(), Atom::weakImportFalse);
}

// The stubs pass marks the atoms it finds without a reference to an import
// once their calls go to stubs; the dylibs pass passes over them. The
// references left (a pointer through a slot or bound directly, next to calls)
// and the lazy pointers made for the calls still settle the imports.
TEST(DylibsPass, ImportsReferencedNextToCallsSentToStubs) {
    TestOptions opts({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"});
    World w;
    UsageDylib used("/usr/lib/libused.dylib");
    used.setExplicitlyLinked();
    w.state.dylibs = {&used};
    SpecAtom& function = w.proxy("_function", &used);
    SpecAtom& viaSlot = w.proxy("_viaSlot", &used);
    SpecAtom& direct = w.proxy("_direct", &used);
    SpecAtom& binder = w.proxy("vorn_stub_binder", &used);
    // No atom's fixup refers to the binder; the stubs pass gets it from the link state.
    w.state.compressedFastBinderProxy = &binder;
    // Builds a fixup that names its target by table index. The index is the table's size before
    // the push, which is the slot the push then fills. Each call takes a new slot even for a
    // repeated target: _function gets slots 0, 1 and 3, and _viaSlot gets slot 2.
    auto throughSlot = [&](Fixup::Kind kind, uint32_t offset, const Atom& target, bool weakImport) {
        Fixup f(offset, Fixup::cluster1of1, kind);
        f.binding = Fixup::bindingsIndirectlyBound;
        f.u.bindingIndex = uint32_t(w.state.indirectBindingTable.size());
        f.weakImport = weakImport;
        w.state.indirectBindingTable.push_back(&target);
        return f;
    };
    const Fixup::Kind call = Fixup::kindStoreTargetAddressX86BranchPCRel32;
    const Fixup::Kind pointer = Fixup::kindStoreTargetAddressLittleEndian64;
    AtomSpec s;
    s.name = "_callsOnly";
    SpecAtom& callsOnly = w.add(s);
    // The call is this atom's sole reference, so once it goes to a stub nothing in the atom names
    // an import and the atom may be marked.
    callsOnly.fixups = {throughSlot(call, 1, function, true)};
    s.name = "_callsAndPoints";
    SpecAtom& callsAndPoints = w.add(s);
    // Here the call goes to a stub but the pointer in slot 2 still names _viaSlot. Marking this
    // atom would make the dylibs pass skip the one reference that settles _viaSlot.
    callsAndPoints.fixups = {throughSlot(call, 1, function, true), throughSlot(pointer, 8, viaSlot, true)};
    s.name = "_pointsDirectly";
    SpecAtom& pointsDirectly = w.add(s);
    // The same with a directly bound pointer, so a search that looked only at table slots would
    // wrongly mark this atom.
    pointsDirectly.fixups = {throughSlot(call, 1, function, true), Fixup(8, Fixup::cluster1of1, pointer, &direct)};
    pointsDirectly.fixups[1].weakImport = true;

    // The order matters: the stubs pass redirects the calls, sets the marks and makes the lazy
    // pointers that the dylibs pass then depends on.
    ka::passes::stubs::doPass(*opts, w.state);
    ka::passes::dylibs::doPass(*opts, w.state);
    EXPECT_TRUE(callsOnly.noProxyReferences());
    EXPECT_FALSE(callsAndPoints.noProxyReferences());
    EXPECT_FALSE(pointsDirectly.noProxyReferences());
    // No atom of the test still refers to _function after its calls are redirected, so its weak
    // state can come only from the lazy pointer, which must have taken over the weak flag of the
    // calls.
    EXPECT_EQ(function.weakImportState(), Atom::weakImportTrue);
    EXPECT_EQ(viaSlot.weakImportState(), Atom::weakImportTrue);
    EXPECT_EQ(direct.weakImportState(), Atom::weakImportTrue);
}

// The unused dylib here is explicitly linked and not strippable, the very kind that stays without
// the option in UnusedDylibsAndWeakImports.
TEST(DylibsPass, DeadStripDylibsDropsEveryUnusedOne) {
    TestOptions opts({"-arch", "x86_64", "-dead_strip_dylibs"});
    World w;
    UsageDylib used("/usr/lib/libused.dylib");
    UsageDylib unused("/usr/lib/libunused.dylib", false);
    used.setExplicitlyLinked();
    unused.setExplicitlyLinked();
    w.state.dylibs = {&used, &unused};
    ka::passes::dylibs::doPass(*opts, w.state);
    EXPECT_EQ(w.state.dylibs, (std::vector<ka::dylib::File*>{&used}));
}

// An unused dylib that this image re-exports stays, under each condition
// that drops an unused dylib that is not re-exported.
TEST(DylibsPass, ReExportedDylibsStay) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool explicitlyLinked, implicitlyLinked, deadStrippable;
    };
    // Each row fulfils one of the three conditions for dropping an unused dylib, so a re-export
    // check missing from any one of them shows up under its own label.
    const Case cases[] = {
        {"implicitly linked only", {"-arch", "x86_64", "-tarnos_version_min", "10.8"}, false, true, false},
        {"explicitly linked, dead-strippable", {"-arch", "x86_64", "-tarnos_version_min", "10.8"}, true, false, true},
        {"-dead_strip_dylibs", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-dead_strip_dylibs"}, true, false,
         false},
    };
    for (const Case& c : cases) {
        TestOptions opts(c.args);
        World w;
        UsageDylib reExported("/usr/lib/libreexported.dylib", false, c.deadStrippable);
        UsageDylib plain("/usr/lib/libplain.dylib", false, c.deadStrippable);
        // Both dylibs get the same link flags and differ only in the re-export mark set below.
        // That _plain's dylib goes proves the row's condition really holds, and that the other
        // stays is then due to the mark.
        for (UsageDylib* d : {&reExported, &plain}) {
            if (c.explicitlyLinked)
                d->setExplicitlyLinked();
            if (c.implicitlyLinked)
                d->setImplicitlyLinked();
        }
        reExported.setWillBeReExported();
        w.state.dylibs = {&reExported, &plain};
        ka::passes::dylibs::doPass(*opts, w.state);
        EXPECT_EQ(w.state.dylibs, (std::vector<ka::dylib::File*>{&reExported})) << c.what;
        EXPECT_FALSE(reExported.willBeRemoved()) << c.what;
    }
}

// A fact that lets a pass skip work the full walk would have found ends the
// link, in the build that checks the hand-offs, with a report naming the
// fact and the atom.
TEST(PassHandoffsDeathTest, AWrongFactEndsTheLinkNamingIt) {
#ifndef KA_CHECK_HANDOFFS
    // GTEST_SKIP returns from the test, so the cases below do not run in a build that would not
    // check the facts.
    GTEST_SKIP() << "built without KA_CHECK_HANDOFFS";
#endif
    struct Case {
        const char* report;
        std::vector<std::string> args;
        void (*pass)(const Options&, ka::Internal&);
        // Builds a world in which the work is really there and then sets a fact that denies it. A
        // std::function is used because some of these lambdas capture the helpers below.
        std::function<void(World&)> make;
    };
    // A load of this symbol would end as a LEA without an entry, but it still counts as a GOT use,
    // since skipping the atom would leave the load unconverted.
    auto hiddenData = [](World& w) -> SpecAtom& {
        AtomSpec s;
        s.name = "_hidden";
        s.scope = Atom::scopeLinkageUnit;
        s.section = &katest::dataSection();
        return w.add(s);
    };
    auto pointerTo = [](World& w, const Atom& target) -> SpecAtom& {
        AtomSpec s;
        s.name = "_ptrs";
        s.section = &katest::dataSection();
        SpecAtom& ptrs = w.add(s);
        ptrs.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, &target)};
        return ptrs;
    };
    const std::vector<std::string> x86_64 = {"-arch", "x86_64", "-tarnos_version_min", "10.7"};
    const Case cases[] = {
        {"fixupsWithoutGOTUse is set, but _f has a GOT use", x86_64, ka::passes::got::doPass,
         [&](World& w) { w.gotLoad("_f", hiddenData(w)).setFixupsWithoutGOTUse(); }},
        {"notedFixupKinds has no GOT use, but _f has a GOT use", x86_64, ka::passes::got::doPass,
         [&](World& w) { w.gotLoad("_f", hiddenData(w)).setFixupKindsNoted(); }},
        {"notedFixupKinds has no DTrace site, but _main has a DTrace site", x86_64, ka::passes::dtrace::doPass,
         [](World& w) {
             AtomSpec s;
             s.name = "_main";
             SpecAtom& f = w.add(s);
             f.fixups = {Fixup(2, Fixup::cluster1of1, Fixup::kindStoreX86DtraceProbeSite, false,
                               "___dtrace_probe$p$fire$v1")};
             // The same incomplete record, seen by the DTrace pass: the probe site is in the
             // fixups but not among the noted kinds.
             f.setFixupKindsNoted();
         }},
        {"noProxyReferences is set, but _ptrs references an import", x86_64, ka::passes::dylibs::doPass,
         [&](World& w) { pointerTo(w, w.proxy("_imported", nullptr)).setNoProxyReferences(); }},
        {"hasProxyAtoms is false, but _ptrs references an import", x86_64, ka::passes::dylibs::doPass,
         [&](World& w) {
             pointerTo(w, w.proxy("_imported", nullptr));
             // Cleared after both atoms are added, so nothing done while adding the import can set
             // it again before the pass runs.
             w.state.hasProxyAtoms = false;
         }},
        // The same through a slot of the binding table.
        {"hasProxyAtoms is false, but _slotPtrs references an import", x86_64, ka::passes::dylibs::doPass,
         [](World& w) {
             AtomSpec s;
             s.name = "_slotPtrs";
             s.section = &katest::dataSection();
             Fixup f(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64);
             f.binding = Fixup::bindingsIndirectlyBound;
             // The table of this fresh world is empty, so the index is 0, the slot that the next
             // statement fills with the import.
             f.u.bindingIndex = uint32_t(w.state.indirectBindingTable.size());
             w.state.indirectBindingTable.push_back(&w.proxy("_imported", nullptr));
             w.add(s).fixups = {f};
             w.state.hasProxyAtoms = false;
         }},
        {"someObjectFileHasThreadLocals is false, but _f accesses a thread-local variable", x86_64,
         ka::passes::tlvp::doPass,
         [&](World& w) {
             SpecAtom& var = w.localTLV();
             // Removes the descriptor's own template reference, so the access in _f is what
             // contradicts the flag and the report names _f. The next case keeps that reference
             // and has no access, and there the descriptor is named.
             var.fixups.clear();
             AtomSpec f;
             f.name = "_f";
             w.add(f).fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32TLVLoad, &var)};
             w.state.someObjectFileHasThreadLocals = false;
         }},
        {"someObjectFileHasThreadLocals is false, but _local_tlv is a thread-local variable descriptor", x86_64,
         ka::passes::tlvp::doPass,
         [](World& w) {
             w.localTLV();
             w.state.someObjectFileHasThreadLocals = false;
         }},
    };
    // Created before the loop so that the directory outlives each child process that is told to
    // put its snapshots there.
    katest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // The block runs in a child process, which builds its own world and ends there, so one
        // case cannot disturb the next. The check must end with exit code 1, not a signal. The
        // pattern is a regular expression, hence the escaped parenthesis; the reports are appended
        // unescaped and so must stay free of special characters.
        EXPECT_EXIT(
            {
                TestOptions opts(c.args);
                opts.snapshotsIn(dir.path());
                World w;
                c.make(w);
                c.pass(*opts, w.state);
            },
            testing::ExitedWithCode(1), std::string("Assertion failed: \\(wrong hand-off: ") + c.report);
    }
}

} // namespace
