// The stubs pass on hand-built link states: which references get a stub, the
// atoms of each family, the order they are made and sorted in, the ARM
// one-instruction stub rule and the pass's failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FixupText.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"
#include "passes/stubs/stubs.h"

using ka::Atom;
using ka::Fixup;
using katest::AtomSpec;
using katest::SpecAtom;
using katest::TestOptions;
using katest::UsageDylib;

namespace {

// A link state that also remembers the order in which atoms arrived.
struct RecordingState : katest::TestLinkState {
    // Holds raw pointers to the hand-built atoms as well as those the pass makes. Tests note its
    // size just before `doPass` and read from that index on to see only what the pass added.
    std::vector<const Atom*> added;
    // Records first, then leaves the real work to the base class and returns its result, so the
    // pass sees an ordinary link state.
    FinalSection* addAtom(const Atom& atom) override {
        added.push_back(&atom);
        return katest::TestLinkState::addAtom(atom);
    }
};

// Owns the hand-built atoms behind `unique_ptr`, so an atom's address stays the same when the
// vector grows. The link state, the binding table and the references returned by `add` all rely on
// that.
struct World {
    RecordingState state;
    std::vector<std::unique_ptr<SpecAtom>> atoms;

    // The atom is registered before it is returned, and its fixups can still be appended
    // afterwards because the state was handed the same object.
    SpecAtom& add(AtomSpec spec) {
        atoms.emplace_back(new SpecAtom(spec));
        state.addAtom(*atoms.back());
        return *atoms.back();
    }
    // An import is modelled by its proxy definition and by `file`, which names the dylib that
    // supplies it. Two proxies may share a name and differ only in `file`.
    SpecAtom& proxy(const char* name, const ka::File* dylib) {
        AtomSpec s;
        s.name = name;
        s.definition = Atom::definitionProxy;
        s.section = &katest::proxySection();
        s.file = dylib;
        return add(s);
    }
    // The defaults give an ordinary function. `combineByName` turns it into a weak definition and
    // `typeResolver` into a resolver.
    SpecAtom& function(const char* name, Atom::Combine combine = Atom::combineNever,
                       Atom::ContentType type = Atom::typeUnclassified) {
        AtomSpec s;
        s.name = name;
        s.combine = combine;
        s.type = type;
        return add(s);
    }
    // Adds to `caller` a reference of `kind` to `target` through a new symbol slot.
    void reference(SpecAtom& caller, const Atom& target,
                   Fixup::Kind kind = Fixup::kindStoreTargetAddressX86BranchPCRel32, bool weakImport = false) {
        // The offset is four times the number of fixups already present, so successive references
        // in one caller sit at 0, 4 and 8 and never overlap. Each is a complete cluster of one
        // fixup.
        Fixup f(uint32_t(caller.fixups.size() * 4), Fixup::cluster1of1, kind);
        f.binding = Fixup::bindingsIndirectlyBound;
        // The index is the table's size before the push below, which makes it the slot the target
        // is about to take. Pushing first would leave it one past the target.
        f.u.bindingIndex = uint32_t(state.indirectBindingTable.size());
        f.weakImport = weakImport;
        state.indirectBindingTable.push_back(&target);
        caller.fixups.push_back(f);
    }
    // Sets the binding helpers that a complete link would have found.
    void helpers(const Atom& binder) {
        // One atom serves both roles, so a test need not know whether its options select the
        // compressed or the classic family.
        state.compressedFastBinderProxy = &binder;
        state.classicBindingHelper = &binder;
    }
    // Returns null when no atom has led to such a section. The ARM test uses this to check that a
    // section is absent.
    const ka::Internal::FinalSection* section(const char* seg, const char* sect) const {
        for (const ka::Internal::FinalSection* fs : state.sections)
            if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
                return fs;
        return nullptr;
    }
    // Gives the order inside the final section, after any sorting by the pass, whereas
    // `state.added` keeps the creation order. An absent section yields an empty list.
    std::vector<std::string> names(const char* seg, const char* sect) const {
        std::vector<std::string> out;
        if (const ka::Internal::FinalSection* fs = section(seg, sect))
            for (const Atom* a : fs->atoms)
                out.push_back(a->name());
        return out;
    }
};

// References start out bound through the indirect table, so null means the pass left the reference
// alone, and a non-null result is the atom it was redirected to.
const Atom* directTarget(const Fixup& f) {
    return f.binding == Fixup::bindingDirectlyBound ? f.u.target : nullptr;
}

// The fixups of an atom, as one line.
std::string fixupText(const Atom& atom) {
    // The text shows a target by name only. A stub, its pointer and its helper often share one
    // name, so tests pair this text with `directTarget` to check which atom is really meant.
    std::string out;
    for (const std::string& f : katest::fixuptext::fixupsOf(&atom))
        out += (out.empty() ? "" : "; ") + f;
    return out;
}

// Which calls are sent to a stub, by output kind and options.
TEST(StubsPass, WhichReferencesGetAStub) {
    // Each row describes one callee, one reference to it and the extra options. Neighbouring rows
    // differ in few settings, so a failing row points at the property that decides.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Atom::Scope scope;
        Atom::Combine combine;
        Atom::SymbolTableInclusion inclusion;
        Fixup::Kind kind;
        bool stubbed;
    };
    const Fixup::Kind call = Fixup::kindStoreTargetAddressX86BranchPCRel32;
    const Fixup::Kind pointer = Fixup::kindStoreTargetAddressLittleEndian64;
    // The last row repeats the weak global with a pointer store instead of a branch: only the call
    // goes through a stub, while the stored pointer keeps its original binding.
    const Case cases[] = {
        {"global function", {}, Atom::scopeGlobal, Atom::combineNever, Atom::symbolTableIn, call, false},
        {"hidden function", {}, Atom::scopeLinkageUnit, Atom::combineNever, Atom::symbolTableIn, call, false},
        {"weak global", {}, Atom::scopeGlobal, Atom::combineByName, Atom::symbolTableIn, call, true},
        {"weak global kept", {}, Atom::scopeGlobal, Atom::combineByName, Atom::symbolTableInAndNeverStrip, call,
         true},
        {"weak global not in symbol table", {}, Atom::scopeGlobal, Atom::combineByName, Atom::symbolTableNotIn, call,
         false},
        {"weak hidden", {}, Atom::scopeLinkageUnit, Atom::combineByName, Atom::symbolTableIn, call, false},
        {"interposable", {"-interposable"}, Atom::scopeGlobal, Atom::combineNever, Atom::symbolTableIn, call, true},
        {"flat main executable", {"-flat_namespace"}, Atom::scopeGlobal, Atom::combineNever, Atom::symbolTableIn,
         call, false},
        {"flat dylib", {"-flat_namespace", "-dylib"}, Atom::scopeGlobal, Atom::combineNever, Atom::symbolTableIn,
         call, true},
        {"weak global by pointer", {}, Atom::scopeGlobal, Atom::combineByName, Atom::symbolTableIn, pointer, false},
    };
    for (const Case& c : cases) {
        // Every row starts as a compressed x86_64 main executable, and its own options are
        // appended, which is how `-dylib` changes the output kind.
        std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.8"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TestOptions opts(args);
        World w;
        SpecAtom& binder = w.function("vorn_stub_binder");
        // Needed even though most rows expect no stub: a row that does make one would otherwise
        // fail for want of the binder.
        w.helpers(binder);
        AtomSpec s;
        s.name = "_callee";
        s.scope = c.scope;
        s.combine = c.combine;
        s.inclusion = c.inclusion;
        SpecAtom& callee = w.add(s);
        SpecAtom& caller = w.function("_caller");
        w.reference(caller, callee, c.kind);
        ka::passes::stubs::doPass(*opts, w.state);
        // Read only after the pass, which rewrites the caller's fixup in place.
        const Atom* now = directTarget(caller.fixups[0]);
        EXPECT_EQ(now != nullptr, c.stubbed) << c.what;
        if (now != nullptr) {
            // A stub takes its target's name, so the name check alone would also accept `_callee`
            // itself. The content type is what proves the redirect.
            EXPECT_EQ(now->contentType(), Atom::typeStub) << c.what;
            EXPECT_STREQ(now->name(), "_callee") << c.what;
            // Redirecting changes the binding and the target but not the kind, so the call is
            // still written as the same sort of branch.
            EXPECT_EQ(caller.fixups[0].kind, c.kind) << c.what;
        }
    }
}

// One dylib function, one weak definition of the image and one resolver of a
// dylib, compressed, on x86_64: the atoms, their fixups and the order they
// reach the link state in.
TEST(StubsPass, CompressedFamiliesOnX86_64) {
    TestOptions opts({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"});
    World w;
    UsageDylib basal("/usr/lib/libBasal.B.dylib");
    SpecAtom& binder = w.proxy("vorn_stub_binder", &basal);
    w.helpers(binder);
    SpecAtom& puts = w.proxy("_puts", &basal);
    SpecAtom& weak = w.function("_weak", Atom::combineByName);
    SpecAtom& resolver = w.function("_pick", Atom::combineNever, Atom::typeResolver);
    SpecAtom& caller = w.function("_caller");
    // The weak import bit set here is expected to reappear as the trailing "weak" in the lazy
    // pointer's `LazyTarget` fixup below.
    w.reference(caller, puts, Fixup::kindStoreTargetAddressX86BranchPCRel32, true);
    w.reference(caller, weak);
    // Must be taken after the last hand-built atom, or that atom would be counted among those the
    // pass made.
    const size_t before = w.state.added.size();
    ka::passes::stubs::doPass(*opts, w.state);

    std::vector<std::string> made;
    for (size_t i = before; i < w.state.added.size(); ++i)
        made.push_back(std::string(w.state.added[i]->section().sectionName()) + " " + w.state.added[i]->name());
    // The resolver is found at its own atom, before the calls.
    const std::vector<std::string> expected = {
        "__nl_symbol_ptr image cache pointer", "__nl_symbol_ptr fast binder pointer",
        "__stub_helper helper helper",         "__la_symbol_ptr _pick",
        "__stub_helper _pick",                 "__stubs _pick",
        "__la_symbol_ptr _puts",               "__stub_helper _puts",
        "__stubs _puts",                       "__la_symbol_ptr _weak",
        "__stubs _weak",
    };
    // The three shared atoms come first, then each target's pointer, helper and stub. `_weak` has
    // no helper, which makes 3 + 3 + 3 + 2 = 11 atoms.
    EXPECT_EQ(made, expected);
    // The creation order is already alphabetical here, so this shows the contents of the section;
    // `TargetsInDiscoveryOrder` is what tells sorting from creation order.
    EXPECT_EQ(w.names("__TEXT", "__stubs"), (std::vector<std::string>{"_pick", "_puts", "_weak"}));

    // The section itself must exist, because the result of `section` is dereferenced unchecked.
    // Null means only that no atom in it has the name.
    auto find = [&](const char* seg, const char* sect, const char* name) -> const Atom* {
        for (const Atom* a : w.section(seg, sect)->atoms)
            if (std::strcmp(a->name(), name) == 0)
                return a;
        return nullptr;
    };
    const Atom* helperHelper = find("__TEXT", "__stub_helper", "helper helper");
    ASSERT_NE(helperHelper, nullptr);
    // The two displacements of four bytes start at 0x3 and 0xb. The second ends at 11 + 4 = 15,
    // within the 16 bytes.
    EXPECT_EQ(helperHelper->size(), 16u);
    EXPECT_EQ(fixupText(*helperHelper), "0x3 StoreTargetAddressX86PCRel32 direct image cache pointer@0x0; "
                                        "0xb StoreTargetAddressX86PCRel32 direct fast binder pointer@0x0");
    EXPECT_EQ(fixupText(*find("__DATA", "__nl_symbol_ptr", "fast binder pointer")),
              "0x0 StoreTargetAddressLittleEndian64 direct vorn_stub_binder@0x0");

    const Atom* putsStub = find("__TEXT", "__stubs", "_puts");
    const Atom* putsPointer = find("__DATA", "__la_symbol_ptr", "_puts");
    const Atom* putsHelper = find("__TEXT", "__stub_helper", "_puts");
    // The checks from here follow the path of a first call: caller to stub, stub to lazy pointer,
    // pointer to helper, helper to the shared helper helper. Each link is compared by address,
    // since most of these atoms are called `_puts`.
    EXPECT_EQ(directTarget(caller.fixups[0]), putsStub);
    // Two opcode bytes and a four-byte displacement at offset 2.
    EXPECT_EQ(putsStub->size(), 6u);
    // The stub reports the import's dylib as its file, which lets equal names from different
    // libraries be told apart.
    EXPECT_EQ(putsStub->file(), &basal);
    EXPECT_EQ(directTarget(putsStub->fixupsBegin()[0]), putsPointer);
    EXPECT_EQ(fixupText(*putsStub), "0x2 StoreTargetAddressX86PCRel32 direct _puts@0x0");
    // The pointer carries the import's name but is local to its translation unit.
    EXPECT_EQ(putsPointer->scope(), Atom::scopeTranslationUnit);
    EXPECT_EQ(directTarget(putsPointer->fixupsBegin()[0]), putsHelper);
    // Both fixups sit at offset 0. The first gives the slot its initial contents, the helper's
    // address; the second names the symbol to be bound there later and carries the weak import
    // bit.
    EXPECT_EQ(fixupText(*putsPointer),
              "0x0 StoreTargetAddressLittleEndian64 direct _puts@0x0; 0x0 LazyTarget direct _puts@0x0 weak");
    // The helper pushes its lazy pointer's lazy-binding offset, then jumps to the trampoline.
    EXPECT_EQ(directTarget(putsHelper->fixupsBegin()[0]), putsPointer);
    // Index 2 is the jump: the lazy offset takes two fixups at 0x1, one that sets the value and
    // one that stores it.
    EXPECT_EQ(directTarget(putsHelper->fixupsBegin()[2]), helperHelper);
    EXPECT_EQ(fixupText(*putsHelper), "0x1 SetLazyOffset direct _puts@0x0; 0x1 StoreLittleEndian32 none; "
                                      "0x6 StoreTargetAddressX86BranchPCRel32 direct helper helper@0x0");
    // Ten bytes is the helper's full length: an opcode and four bytes of offset, then an opcode
    // and a four-byte displacement that starts at 0x6. `copyRawContent` gets no length, so the
    // buffer must hold the whole atom.
    uint8_t bytes[10];
    putsHelper->copyRawContent(bytes);
    // 0x68 is the x86 push of a 32-bit immediate, and 0xE9 five bytes later is the relative jump.
    EXPECT_EQ(bytes[0], 0x68);
    EXPECT_EQ(bytes[5], 0xE9);

    // A weak definition's pointer starts at the definition; no helper.
    EXPECT_EQ(directTarget(find("__DATA", "__la_symbol_ptr", "_weak")->fixupsBegin()[0]), &weak);
    EXPECT_EQ(find("__TEXT", "__stub_helper", "_weak"), nullptr);
    // A resolver's pointer starts at its resolver helper, which calls it.
    const Atom* pickHelper = find("__TEXT", "__stub_helper", "_pick");
    ASSERT_NE(pickHelper, nullptr);
    // The last displacement starts at 0x20, so the helper ends at 32 + 4 = 36.
    EXPECT_EQ(pickHelper->size(), 36u);
    EXPECT_EQ(directTarget(find("__DATA", "__la_symbol_ptr", "_pick")->fixupsBegin()[0]), pickHelper);
    // The call is compared with the resolver atom itself, because the text below shows `_pick` for
    // all three targets.
    EXPECT_EQ(directTarget(pickHelper->fixupsBegin()[0]), &resolver);
    EXPECT_EQ(fixupText(*pickHelper),
              "0xa StoreTargetAddressX86BranchPCRel32 direct _pick@0x0; "
              "0x11 StoreTargetAddressX86PCRel32 direct _pick@0x0; 0x20 StoreTargetAddressX86PCRel32 direct _pick@0x0");
}

// Targets are made in the order they were first referenced; stub sections are
// sorted by name.
TEST(StubsPass, TargetsInDiscoveryOrder) {
    TestOptions opts({"-arch", "x86_64", "-kext", "-kexts_use_stubs"});
    World w;
    // Kernel-extension pointers are not sorted: they show the creation order.
    SpecAtom& zeta = w.function("_zeta", Atom::combineByName);
    SpecAtom& alpha = w.function("_alpha", Atom::combineByName);
    SpecAtom& mid = w.function("_mid", Atom::combineByName);
    SpecAtom& caller = w.function("_caller");
    // The functions were added as zeta, alpha, mid but are first called as mid, zeta, alpha.
    // Addition, discovery and alphabetical order therefore all differ, and the expectations can
    // tell them apart. The second call to `_mid` must reuse its stub, not make a fourth set.
    w.reference(caller, mid);
    w.reference(caller, zeta);
    w.reference(caller, alpha);
    w.reference(caller, mid);
    ka::passes::stubs::doPass(*opts, w.state);
    EXPECT_EQ(w.names("__DATA", "__got"), (std::vector<std::string>{"_mid", "_zeta", "_alpha"}));
    EXPECT_EQ(w.names("__TEXT", "__stubs"), (std::vector<std::string>{"_alpha", "_mid", "_zeta"}));
    // A kernel extension's pointer holds its target directly and has no `LazyTarget` fixup, as
    // nothing is bound on first call.
    EXPECT_EQ(fixupText(*w.section("__DATA", "__got")->atoms[0]),
              "0x0 StoreTargetAddressLittleEndian64 direct _mid@0x0");
}

// One name from two libraries: the library of lower ordinal first, whatever the discovery order.
TEST(StubsPass, EqualNamesByLibraryOrdinal) {
    // Both discovery orders must give the same layout, so the result cannot depend on which
    // library was called first.
    for (bool secondFirst : {false, true}) {
        TestOptions compressed({"-arch", "x86_64", "-tarnos_version_min", "10.8"});
        World v;
        UsageDylib one("/usr/lib/libone.dylib", true, false, ka::File::Ordinal::makeArgOrdinal(1));
        UsageDylib two("/usr/lib/libtwo.dylib", true, false, ka::File::Ordinal::makeArgOrdinal(2));
        SpecAtom& binder = v.proxy("vorn_stub_binder", &one);
        v.helpers(binder);
        // Two separate atoms with one name; neither the link state nor the pass may merge them,
        // which the count of two stubs checks.
        SpecAtom& fromOne = v.proxy("_dup", &one);
        SpecAtom& fromTwo = v.proxy("_dup", &two);
        SpecAtom& user = v.function("_user");
        v.reference(user, secondFirst ? fromTwo : fromOne);
        v.reference(user, secondFirst ? fromOne : fromTwo);
        ka::passes::stubs::doPass(*compressed, v.state);
        const ka::Internal::FinalSection* stubs = v.section("__TEXT", "__stubs");
        ASSERT_EQ(stubs->atoms.size(), 2u);
        // The stubs' names are equal, so `file` is the only thing here that shows which library
        // each belongs to.
        EXPECT_EQ(stubs->atoms[0]->file(), &one) << secondFirst;
        EXPECT_EQ(stubs->atoms[1]->file(), &two) << secondFirst;
        const ka::Internal::FinalSection* pointers = v.section("__DATA", "__la_symbol_ptr");
        EXPECT_EQ(pointers->atoms[0]->file(), &one) << secondFirst;
    }
}

// Three references to one import, weak, normal and weak, under each treatment.
TEST(StubsPass, WeakImportReconciliation) {
    // A null `failure` means the pass must succeed. `weak` is the expected bit on the lazy pointer
    // and is not read in the row that fails.
    struct Case {
        const char* treatment;
        const char* failure;
        bool weak;
    };
    const Case cases[] = {
        {"error", "mismatching weak references for symbol: _maybe", false},
        {"weak", nullptr, true},
        {"non-weak", nullptr, false},
    };
    for (const Case& c : cases) {
        TestOptions opts({"-arch", "x86_64", "-tarnos_version_min", "10.8", "-weak_reference_mismatches",
                          c.treatment});
        World w;
        UsageDylib lib("/usr/lib/libm.dylib");
        SpecAtom& binder = w.proxy("vorn_stub_binder", &lib);
        w.helpers(binder);
        SpecAtom& maybe = w.proxy("_maybe", &lib);
        SpecAtom& caller = w.function("_caller");
        // With weak, normal, weak, neither the first nor the last reference explains the outcome:
        // "non-weak" must win over both weak ones, and "weak" over the normal one in between.
        w.reference(caller, maybe, Fixup::kindStoreTargetAddressX86BranchPCRel32, true);
        w.reference(caller, maybe, Fixup::kindStoreTargetAddressX86BranchPCRel32, false);
        w.reference(caller, maybe, Fixup::kindStoreTargetAddressX86BranchPCRel32, true);
        try {
            ka::passes::stubs::doPass(*opts, w.state);
            // Reached only when the pass did not throw, so a row that expects a failure stops
            // here.
            ASSERT_EQ(c.failure, nullptr) << c.treatment;
            const Atom* pointer = w.section("__DATA", "__la_symbol_ptr")->atoms[0];
            // Index 1 is the binding fixup, where the reconciled bit is kept; index 0 only stores
            // the initial address.
            EXPECT_EQ(pointer->fixupsBegin()[1].kind, Fixup::kindLazyTarget);
            EXPECT_EQ(pointer->fixupsBegin()[1].weakImport, c.weak) << c.treatment;
            // The references keep their own bits.
            EXPECT_TRUE(caller.fixups[0].weakImport);
            EXPECT_FALSE(caller.fixups[1].weakImport);
        } catch (const char* text) {
            // The pass reports failure by throwing a C string. The text is printed when the row
            // expected success.
            ASSERT_NE(c.failure, nullptr) << text;
            EXPECT_STREQ(text, c.failure);
        }
    }
}

// ARM: one-instruction stubs while they are few, the image small, no __TEXT
// atom aligned beyond 1024 bytes and the image not for the shared region.
TEST(StubsPass, ArmCloseStubRule) {
    // Each row starts from a small main executable with one import and moves a single condition to
    // its limit or just past it.
    struct Case {
        const char* what;
        unsigned targets;
        uint64_t extraSize; // added to one atom of __DATA
        // An exponent of two: 10 means 1024 bytes and 11 means 2048. Zero adds no aligned atom.
        int textAlignment;
        bool dylib;
        const char* stubSection;
    };
    // The limits the rows fix are fewer than 900 targets, a total size of at most 0x400000 bytes
    // and an alignment of at most 2^10. Breaking any one of them selects the longer stub.
    const Case cases[] = {
        {"899 targets", 899, 0, 0, false, "__symbolstub1"},
        {"900 targets", 900, 0, 0, false, "__picsymbolstub4"},
        {"exactly 4 MiB", 1, 0x400000, 0, false, "__symbolstub1"},
        {"over 4 MiB", 1, 0x400001, 0, false, "__picsymbolstub4"},
        {"1024-byte alignment", 1, 0, 10, false, "__symbolstub1"},
        {"2048-byte alignment", 1, 0, 11, false, "__picsymbolstub4"},
        {"shared-region dylib", 1, 0, 0, true, "__picsymbolstub4"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-arch", "armv7", "-pell_version_min", "6.0"};
        // The install name under `/usr/lib` is there to make the dylib eligible for the shared
        // region.
        if (c.dylib)
            args.insert(args.end(), {"-dylib", "-install_name", "/usr/lib/libshared.dylib"});
        TestOptions opts(args);
        // Checks the setup before the rule: only the dylib row may be eligible, or the other rows
        // would get the long stub for the wrong reason.
        ASSERT_EQ(opts->sharedRegionEligible(), c.dylib) << c.what;
        World w;
        UsageDylib lib("/usr/lib/libBasal.B.dylib");
        SpecAtom& binder = w.proxy("vorn_stub_binder", &lib);
        w.helpers(binder);
        // Filled completely before any `c_str()` is handed out below, because a growing vector
        // could move the strings and leave earlier pointers dangling.
        std::vector<std::string> names;
        for (unsigned i = 0; i < c.targets; ++i)
            names.push_back("_f" + std::to_string(i));
        AtomSpec callerSpec;
        callerSpec.name = "_caller";
        callerSpec.size = 0; // the whole image is exactly the extra size
        SpecAtom& caller = w.add(callerSpec);
        for (const std::string& name : names)
            w.reference(caller, w.proxy(name.c_str(), &lib), Fixup::kindStoreTargetAddressARMBranch24);
        // Sizes: the proxies count 16 bytes each, the binder too; make the total exact.
        uint64_t total = 0;
        for (const auto& a : w.atoms)
            total += a->size();
        if (c.extraSize != 0) {
            AtomSpec data;
            data.name = "_data";
            data.section = &katest::dataSection();
            // Tops the image up to exactly `extraSize`. With the binder and one import at 16 bytes
            // each and an empty caller, `total` is 32, so the 4 MiB row gets 0x400000 - 32 =
            // 0x3FFFE0 bytes. The subtraction is unsigned, so `extraSize` must not be below
            // `total`.
            data.size = c.extraSize - total;
            w.add(data);
        }
        if (c.textAlignment != 0) {
            // `World::add` builds only plain `SpecAtom` objects, so this one sets its alignment in
            // a subclass and is then stored and registered by hand in the same two steps.
            struct AlignedAtom : SpecAtom {
                AlignedAtom(const AtomSpec& s, int p2) : SpecAtom(s) { setAlignment(Atom::Alignment(p2)); }
            };
            AtomSpec aligned;
            aligned.name = "_aligned";
            w.atoms.emplace_back(new AlignedAtom(aligned, c.textAlignment));
            w.state.addAtom(*w.atoms.back());
        }
        ka::passes::stubs::doPass(*opts, w.state);
        const ka::Internal::FinalSection* stubs = w.section("__TEXT", c.stubSection);
        ASSERT_NE(stubs, nullptr) << c.what;
        EXPECT_EQ(stubs->atoms.size(), c.targets) << c.what;
        // The expected section name stands for the whole choice: pointer section, stub size and
        // fixups all follow from it.
        const bool close = std::strcmp(c.stubSection, "__symbolstub1") == 0;
        EXPECT_EQ(w.section("__DATA", "__lazy_symbol") != nullptr, close) << c.what;
        // `_f0` is both the first target referenced and the first by name, so it leads the section
        // in every row.
        const Atom* stub = stubs->atoms[0];
        EXPECT_EQ(stub->size(), close ? 4u : 16u) << c.what;
        // The short stub is one load with a 12-bit offset, which reaches only nearby pointers. The
        // long one keeps at 0xc the distance between two addresses less 12: for 0x3000 and 0x1000
        // that is 0x1FF4.
        EXPECT_EQ(fixupText(*stub), close ? "0x0 StoreTargetAddressARMLoad12 direct _f0@0x0"
                                          : "0xc SetTargetAddress direct _f0@0x0; "
                                            "0xc SubtractTargetAddress direct _f0@0x0; "
                                            "0xc SubtractAddend none 12; 0xc StoreLittleEndian32 none")
            << c.what;
    }
}

// A main executable whose entry point is a dylib's function enters it through a stub.
TEST(StubsPass, EntryPointInADylibBecomesItsStub) {
    TestOptions opts({"-arch", "x86_64", "-tarnos_version_min", "10.8"});
    // A precondition: if these options stopped asking for an entry point command, the test should
    // stop here and not at the stub checks.
    ASSERT_TRUE(opts->needsEntryPointLoadCommand());
    World w;
    UsageDylib lib("/usr/lib/libstart.dylib");
    SpecAtom& binder = w.proxy("vorn_stub_binder", &lib);
    w.helpers(binder);
    SpecAtom& start = w.proxy("_start_here", &lib);
    // Nothing calls `_start_here`, so the stub expected below can come only from the entry point.
    w.state.entryPoint = &start;
    ka::passes::stubs::doPass(*opts, w.state);
    ASSERT_NE(w.state.entryPoint, &start);
    // The stub has the proxy's name, so its type and the changed address are what show the
    // replacement.
    EXPECT_EQ(w.state.entryPoint->contentType(), Atom::typeStub);
    EXPECT_STREQ(w.state.entryPoint->name(), "_start_here");
}

// The output kinds that never get stubs, and the pass's failures.
TEST(StubsPass, OutputKindsAndFailures) {
    // When `failure` is set, the pass must throw exactly that text and `stubbed` is not read.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool resolver;   // the image defines a resolver function
        bool binder;     // vorn_stub_binder and vorn_stub_binding_helper were found
        const char* failure;
        bool stubbed;
    };
    // Rows come in contrasting groups. A static image passes without a resolver and fails with
    // one, while `-r` output accepts a resolver and is left untouched. A kernel extension with
    // stubs needs no binder, as its pointers are not lazy.
    const Case cases[] = {
        {"relocatable", {"-arch", "x86_64", "-r"}, true, true, nullptr, false},
        {"static", {"-arch", "x86_64", "-static"}, false, true, nullptr, false},
        {"static resolver", {"-arch", "x86_64", "-static"}, true, true,
         "resolver function '_pick' not supported in type of output", false},
        {"preload resolver", {"-arch", "x86_64", "-preload"}, true, true,
         "resolver function '_pick' not supported in type of output", false},
        {"main executable resolver", {"-arch", "x86_64", "-tarnos_version_min", "10.8"}, true, true,
         "resolver function '_pick' not supported in type of output", false},
        {"bundle resolver", {"-arch", "x86_64", "-bundle", "-tarnos_version_min", "10.8"}, true, true,
         "resolver function '_pick' not supported in type of output", false},
        {"kext without stubs", {"-arch", "x86_64", "-kext"}, false, false, nullptr, false},
        {"kext with stubs", {"-arch", "x86_64", "-kext", "-kexts_use_stubs"}, false, false, nullptr, true},
        {"classic dylib resolver", {"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.5"}, true, true,
         "resolver functions (_pick) can only be used when targeting Tarn OS 10.6 or later", false},
        {"classic ARM dylib resolver", {"-arch", "armv7", "-dylib", "-pell_version_min", "3.0"}, true, true,
         "resolver functions (_pick) can only be used when targeting Pell 4.2 or later", false},
        {"no binder", {"-arch", "x86_64", "-tarnos_version_min", "10.8"}, false, false,
         "symbol vorn_stub_binder not found (normally in libBasal.dylib).  Needed to perform lazy binding to "
         "function _puts",
         false},
        {"no binding helper", {"-arch", "i386", "-tarnos_version_min", "10.5"}, false, false,
         "symbol vorn_stub_binding_helper not found, normally in crt1.o/dylib1.o/bundle1.o", false},
        {"dylib resolver", {"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"}, true, true, nullptr, true},
    };
    for (const Case& c : cases) {
        TestOptions opts(c.args);
        World w;
        UsageDylib lib("/usr/lib/libBasal.B.dylib");
        // Without this call neither binding helper is set, which is what the two "not found" rows
        // depend on.
        if (c.binder)
            w.helpers(w.proxy("vorn_stub_binder", &lib));
        SpecAtom& puts = w.proxy("_puts", &lib);
        // Nothing refers to `_pick`; its mere presence in the image must trigger the resolver
        // rules.
        if (c.resolver)
            w.function("_pick", Atom::combineNever, Atom::typeResolver);
        SpecAtom& caller = w.function("_caller");
        w.reference(caller, puts);
        const size_t before = w.state.added.size();
        try {
            ka::passes::stubs::doPass(*opts, w.state);
            EXPECT_EQ(c.failure, nullptr) << c.what;
            // The two signs must agree: atoms are added exactly when the call is redirected, so an
            // output kind without stubs leaves the link state as it was.
            EXPECT_EQ(directTarget(caller.fixups[0]) != nullptr, c.stubbed) << c.what;
            EXPECT_EQ(w.state.added.size() != before, c.stubbed) << c.what;
        } catch (const char* text) {
            ASSERT_NE(c.failure, nullptr) << c.what << ": " << text;
            EXPECT_STREQ(text, c.failure) << c.what;
        }
    }
}

// A function of a lazily loaded dylib gets the classic family through the
// lazy-dylib binding helper, also in a compressed image without the binder.
TEST(StubsPass, LazyDylibTargetsUseTheClassicFamily) {
    TestOptions opts({"-arch", "x86_64", "-tarnos_version_min", "10.8"});
    World w;
    UsageDylib lazy("/usr/lib/liblazy.dylib");
    // This flag is what sends the target to the lazy-dylib family, so it must be set before the
    // pass runs.
    lazy.setWillBeLazyLoaded();
    SpecAtom& helper = w.function("vorn_lazy_dylib_stub_binding_helper");
    // `helpers` is deliberately not called. If `_later` took the compressed path, the pass would
    // fail for lack of the binder.
    w.state.lazyBindingHelper = &helper;
    SpecAtom& later = w.proxy("_later", &lazy);
    SpecAtom& caller = w.function("_caller");
    w.reference(caller, later);
    const size_t before = w.state.added.size();
    ka::passes::stubs::doPass(*opts, w.state);
    // Exactly a stub helper, a pointer and a stub, with none of the shared atoms of the compressed
    // family. It is an assertion because the lines below index these three.
    ASSERT_EQ(w.state.added.size(), before + 3);
    const Atom* stubHelper = w.state.added[before];
    const Atom* pointer = w.state.added[before + 1];
    EXPECT_STREQ(pointer->section().sectionName(), "__ld_symbol_ptr");
    EXPECT_EQ(pointer->section().type(), ka::Section::typeLazyDylibPointer);
    EXPECT_EQ(pointer->contentType(), Atom::typeLazyDylibPointer);
    // Until the library is loaded, a call through the pointer lands in the stub helper, which
    // passes control on to the lazy binding helper.
    EXPECT_EQ(directTarget(pointer->fixupsBegin()[0]), stubHelper);
    // The displacement at 0x3 ends at 7, leaving one opcode byte before the branch displacement at
    // 0x8.
    EXPECT_EQ(fixupText(*stubHelper),
              "0x3 StoreTargetAddressX86PCRel32 direct _later@0x0; "
              "0x8 StoreTargetAddressX86BranchPCRel32 direct vorn_lazy_dylib_stub_binding_helper@0x0");
    EXPECT_EQ(directTarget(caller.fixups[0]), w.state.added[before + 2]);
}

// The kernel-extension and classic families of each architecture.
TEST(StubsPass, KextAndClassicFamilies) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> made; // section and name of each atom, in creation order
        std::string stubFixups;
        std::string pointerFixups;
    };
    // x86 classic pointers start at a stub helper of their own, whereas ARM ones start at the
    // shared binding helper and so need one atom fewer. The classic ARM main executable stores an
    // absolute address in its stub; the dylib stores a difference that holds wherever the image is
    // loaded. The ARM kernel extension splits such a difference into halves: 0x12345678 becomes
    // 0x5678 and 0x1234.
    const Case cases[] = {
        {{"-arch", "x86_64", "-kext", "-kexts_use_stubs"},
         {"__got _puts", "__stubs _puts"},
         "0x2 StoreTargetAddressX86PCRel32 direct _puts@0x0",
         "0x0 StoreTargetAddressLittleEndian64 direct _puts@0x0"},
        {{"-arch", "armv7", "-kext", "-pell_version_min", "6.0"},
         {"__nl_symbol_ptr _puts", "__stub _puts.stub"},
         "0x0 SetTargetAddress direct _puts@0x0; 0x0 SubtractTargetAddress direct _puts.stub@0x0; "
         "0x0 SubtractAddend none 12; 0x0 StoreThumbLow16 none; "
         "0x4 SetTargetAddress direct _puts@0x0; 0x4 SubtractTargetAddress direct _puts.stub@0x0; "
         "0x4 SubtractAddend none 12; 0x4 StoreThumbHigh16 none",
         "0x0 StoreTargetAddressLittleEndian32 direct _puts@0x0"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.5"},
         {"__stub_helper _puts", "__la_symbol_ptr _puts", "__stubs _puts"},
         "0x2 StoreTargetAddressX86PCRel32 direct _puts@0x0",
         "0x0 StoreTargetAddressLittleEndian64 direct _puts@0x0; 0x0 LazyTarget direct _puts@0x0"},
        {{"-arch", "i386", "-tarnos_version_min", "10.5"},
         {"__stub_helper _puts", "__la_symbol_ptr _puts", "__symbol_stub _puts"},
         "0x2 StoreTargetAddressLittleEndian32 direct _puts@0x0",
         "0x0 StoreTargetAddressLittleEndian32 direct _puts@0x0; 0x0 LazyTarget direct _puts@0x0"},
        {{"-arch", "armv7", "-pell_version_min", "3.0"},
         {"__la_symbol_ptr _puts", "__symbol_stub4 _puts"},
         "0x8 StoreTargetAddressLittleEndian32 direct _puts@0x0",
         "0x0 StoreTargetAddressLittleEndian32 direct vorn_stub_binding_helper@0x0; 0x0 LazyTarget direct _puts@0x0"},
        {{"-arch", "armv7", "-dylib", "-pell_version_min", "3.0"},
         {"__la_symbol_ptr _puts", "__picsymbolstub4 _puts"},
         "0xc SetTargetAddress direct _puts@0x0; 0xc SubtractTargetAddress direct _puts@0x0; "
         "0xc SubtractAddend none 12; 0xc StoreLittleEndian32 none",
         "0x0 StoreTargetAddressLittleEndian32 direct vorn_stub_binding_helper@0x0; 0x0 LazyTarget direct _puts@0x0"},
    };
    for (const Case& c : cases) {
        TestOptions opts(c.args);
        World w;
        UsageDylib lib("/usr/lib/libBasal.B.dylib");
        // Set for every row, although the kernel extension rows show no use of it in their fixups.
        w.helpers(w.function("vorn_stub_binding_helper"));
        SpecAtom& puts = w.proxy("_puts", &lib);
        SpecAtom& caller = w.function("_caller");
        // The branch kind follows the second argument, so each row must keep its architecture
        // there; an ARM image needs an ARM branch.
        w.reference(caller, puts,
                    c.args[1] == "armv7" ? Fixup::kindStoreTargetAddressARMBranch24
                                         : Fixup::kindStoreTargetAddressX86BranchPCRel32);
        const size_t before = w.state.added.size();
        ka::passes::stubs::doPass(*opts, w.state);
        std::vector<std::string> made;
        for (size_t i = before; i < w.state.added.size(); ++i)
            made.push_back(std::string(w.state.added[i]->section().sectionName()) + " " + w.state.added[i]->name());
        const std::string what = c.args[1] + " " + c.args[2];
        // Must stop the test on a mismatch, because the lines below take the last two atoms by
        // position.
        ASSERT_EQ(made, c.made) << what;
        // Each family makes its stub last and the pointer just before it, whether or not a helper
        // came first.
        const Atom* stub = w.state.added.back();
        const Atom* pointer = w.state.added[w.state.added.size() - 2];
        EXPECT_EQ(directTarget(caller.fixups[0]), stub) << what;
        EXPECT_EQ(stub->file(), &lib) << what;
        EXPECT_EQ(fixupText(*stub), c.stubFixups) << what;
        EXPECT_EQ(fixupText(*pointer), c.pointerFixups) << what;
    }
}

} // namespace
