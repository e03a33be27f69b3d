// The stubs pass: every call from the image to a function whose address the
// link cannot fix (a dylib's function, a weak or interposable global, a
// resolver function) is redirected to a stub that jumps through a pointer the
// loader fills. Each such target gets one stub family: the stub, its lazy (or
// non-lazy) pointer and, for lazy binding, a helper that asks the loader to
// bind the target on first use.
#include "stubs.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "FixupKinds.h"
#include "Options.h"
#include "ka.h"
#include "passes/atom_walk.h"
#include "passes/handoff_rules.h"
#include "passes/weak_import.h"
#include "stub_atoms.h"

namespace ka {
namespace passes {
namespace stubs {

// Up to this many stubs, an image whose family has one-instruction stubs
// (ARM) may use them: their 12-bit displacement must reach their lazy
// pointers at the start of __DATA.
static const uint32_t kMaxCloseStubs = 899;

class Pass {
public:
    explicit Pass(const Options& opts);

    void process(ka::Internal& state);

    // Whether `left` goes before `right` in a stub or lazy-pointer section:
    // by name; equal names by the ordinal of the file they lead to.
    struct AtomByNameSorter {
        bool operator()(const ka::Atom* left, const ka::Atom* right) const;
    };

private:
    void verifyNoResolverFunctions(ka::Internal& state);
    // Looks at every slot of the binding table once, in table order, rather
    // than at the first fixup bound to it: the atoms in the slots are asked
    // for some slots ahead, so that their loads overlap.
    void classifySlots(const ka::Internal& state);
    // The target whose stub the fixup is to use, or NULL.
    const ka::Atom* stubTarget(const ka::Fixup* fixup, ka::Internal& state) {
        if (fixup->binding != ka::Fixup::bindingsIndirectlyBound)
            return NULL;
        const uint32_t slot = fixup->u.bindingIndex;
        if (slot >= _slotStubs.size() || _slotStubs[slot] == 0)
            return stubableFixup(fixup, state);
        const bool branch = ka::fixupKindHas(fixup->kind, ka::FixupKindProperties::kStubbableBranch);
        return (_slotStubs[slot] & (branch ? kSlotBranchStub : kSlotDataStub)) != 0
                   ? state.indirectBindingTable[slot]
                   : NULL;
    }
    // The same, for a fixup bound to a slot that holds no atom or lies
    // outside the table.
    const ka::Atom* stubableFixup(const ka::Fixup* fixup, ka::Internal& state);
    // Whether the fixup reaches an import (the dylibs pass's rule), through
    // the slots classifySlots found holding one.
    bool reachesImport(const ka::Fixup& fixup, const ka::Internal& state) const {
        return importReached(fixup, state.indirectBindingTable,
                             [this](uint32_t slot) { return (_slotStubs[slot] & kSlotProxy) != 0; }) != NULL;
    }
    // Whether a branch to `target` goes through a stub.
    bool stubableBranchTarget(const ka::Atom& target) const;
    const ka::Atom* makeStub(const ka::Atom& target, bool weakImport);

    const ka::Atom* makeCompressed(const FamilyTable& table, const AtomShape& stubShape,
                                   const AtomShape& lazyPointerShape, const ka::Atom& target, bool weakDef,
                                   bool resolver, bool weakImport);
    const ka::Atom* makeClassic(const FamilyTable& table, const AtomShape& stubShape, const ka::Atom& target,
                                bool lazyDylib, bool weakImport);
    const ka::Atom* makeKext(const FamilyTable& table, const ka::Atom& target);
    // The shape for an image that slides or not: `noPIC` when the image does
    // not slide and the family has that shape.
    const AtomShape& slideShape(const AtomShape& pic, const AtomShape& noPIC) const;
    // The shared trampoline of compressed lazy binding and its two pointers,
    // made on first use.
    const ka::Atom* helperHelper(const FamilyTable& table);

    const ka::Atom* _helperHelper;
    const ka::Atom* _compressedImageCache;
    const ka::Atom* _compressedFastBinder;
    const Options& _options;
    // The architecture's family of stub atoms; NULL when it has none.
    const FamilyTable* const _family;
    const bool _pellOnly;
    const bool _compressed;
    const bool _mightBeInSharedRegion;
    const bool _pic;
    const bool _flatNamespace;
    ka::Internal* _internal;
    uint32_t _stubCount;
    bool _largeText;
    // What classifySlots found for each slot of the binding table, which
    // many fixups share: 0 for a slot that holds no atom, else kSlotSeen with
    // the kinds of reference that go through a stub, and kSlotProxy when the
    // atom is a proxy.
    enum : uint8_t { kSlotSeen = 1, kSlotBranchStub = 2, kSlotDataStub = 4, kSlotProxy = 8 };
    std::vector<uint8_t> _slotStubs;
};

namespace {

bool isWeakGlobalDefinition(const ka::Atom& atom) {
    return atom.scope() == ka::Atom::scopeGlobal && atom.definition() == ka::Atom::definitionRegular &&
           atom.combine() == ka::Atom::combineByName;
}

bool inLazyLoadedDylib(const ka::Atom& atom) {
    const ka::File* file = atom.file();
    return file != NULL && file->type() == ka::File::typeDylib &&
           static_cast<const ka::dylib::File*>(file)->willBeLazyLoaded();
}

uint64_t fileOrdinal(const ka::Atom* atom) {
    const ka::File* file = atom->file();
    return file != NULL ? file->ordinal().value() : 0;
}

const FamilyTable* familyOf(int32_t cpuType) {
    const FamilyTable* table = NULL;
    LinkerArchitectures::dispatch(uint32_t(cpuType), [&](auto arch) { table = &familyTable(arch); });
    return table;
}

bool pellOnly(int32_t cpuType) {
    const ArchitectureInfo* arch = archInfoForCpuType(cpuType);
    return arch != NULL && arch->pellOnly;
}

} // namespace

Pass::Pass(const Options& opts)
    : _helperHelper(NULL), _compressedImageCache(NULL), _compressedFastBinder(NULL), _options(opts),
      _family(familyOf(opts.architecture())), _pellOnly(pellOnly(opts.architecture())),
      _compressed(opts.makeCompressedVornInfo()),
      _mightBeInSharedRegion(opts.sharedRegionEligible()), _pic(opts.outputSlidable()),
      _flatNamespace(opts.nameSpace() != Options::kTwoLevelNameSpace), _internal(NULL), _stubCount(0),
      _largeText(false) {}

bool Pass::AtomByNameSorter::operator()(const ka::Atom* left, const ka::Atom* right) const {
    const int diff = std::strcmp(left->name(), right->name());
    if (diff != 0)
        return diff < 0;
    return fileOrdinal(left) < fileOrdinal(right);
}

void Pass::verifyNoResolverFunctions(ka::Internal& state) {
    for (const ka::Internal::FinalSection* sect : state.sections) {
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->contentType() == ka::Atom::typeResolver)
                throwf("resolver function '%s' not supported in type of output", atom->name());
        }
    }
}

void Pass::classifySlots(const ka::Internal& state) {
    const size_t count = state.indirectBindingTable.size();
    const ka::Atom* const* slots = state.indirectBindingTable.data();
    _slotStubs.assign(count, 0);
    constexpr size_t kAhead = 16;
    for (size_t slot = 0; slot < count; ++slot) {
        if (slot + kAhead < count && slots[slot + kAhead] != NULL)
            __builtin_prefetch(slots[slot + kAhead]);
        const ka::Atom* slotTarget = slots[slot];
        if (slotTarget == NULL)
            continue;
        uint8_t found = kSlotSeen;
        if (isImport(slotTarget))
            found |= kSlotProxy;
        if (slotTarget->contentType() == ka::Atom::typeResolver)
            found |= kSlotDataStub;
        if (stubableBranchTarget(*slotTarget))
            found |= kSlotBranchStub;
        _slotStubs[slot] = found;
    }
}

const ka::Atom* Pass::stubableFixup(const ka::Fixup* fixup, ka::Internal& state) {
    const ka::Atom* target = fixup->u.bindingIndex < state.indirectBindingTable.size()
                                 ? state.indirectBindingTable[fixup->u.bindingIndex]
                                 : NULL;
    if (!ka::fixupKindHas(fixup->kind, ka::FixupKindProperties::kStubbableBranch)) {
        // A data reference to a resolver function goes through its stub too.
        if (target != NULL && target->contentType() == ka::Atom::typeResolver)
            return target;
        return NULL;
    }
    KA_ASSERT(target != NULL);
    return stubableBranchTarget(*target) ? target : NULL;
}

bool Pass::stubableBranchTarget(const ka::Atom& target) const {
    if (target.definition() == ka::Atom::definitionProxy)
        return true;
    if (target.contentType() == ka::Atom::typeResolver)
        return true;
    if (target.scope() != ka::Atom::scopeGlobal)
        return false;
    // A global that the writer will hide is no more overridable or
    // interposable than any other hidden definition: it is called directly.
    if (target.autoHide() && _options.hidesAutoHideSymbol(target.name()))
        return false;
    // A weak definition that other images may see can be overridden at load time.
    if (isWeakGlobalDefinition(target) &&
        (target.symbolTableInclusion() == ka::Atom::symbolTableIn ||
         target.symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip))
        return true;
    if (_options.interposable(target.name()))
        return true;
    if (_flatNamespace && _options.outputKind() != Options::kDynamicExecutable)
        return true;
    return false;
}

void Pass::process(ka::Internal& state) {
    switch (_options.outputKind()) {
    case Options::kObjectFile:
        return;
    case Options::kDynamicLibrary:
        break;
    case Options::kDynamicExecutable:
    case Options::kBundle:
        verifyNoResolverFunctions(state);
        break;
    case Options::kKernelExtension:
        verifyNoResolverFunctions(state);
        if (!_options.kextsUseStubs())
            return;
        break;
    case Options::kStaticExecutable:
    case Options::kDynamicLinker:
    case Options::kPreload:
        verifyNoResolverFunctions(state);
        return;
    }

    // Targets in the order they were first found, so that what is made from
    // them does not depend on where atoms happen to lie in memory.
    std::vector<const ka::Atom*> targets;
    std::unordered_map<const ka::Atom*, size_t> targetIndex;
    // By target index: the weak-import decision, -1 while no reference has made one.
    std::vector<int8_t> weakImports;
    std::vector<const ka::Atom*> stubs;
    auto enter = [&](const ka::Atom* target) -> size_t {
        auto pos = targetIndex.emplace(target, targets.size());
        if (pos.second) {
            targets.push_back(target);
            weakImports.push_back(-1);
        }
        return pos.first->second;
    };
    // Every fixup that goes through a stub is bound to a slot of the binding
    // table, and its target is the slot's atom: the index of each slot's
    // target, or kNoTarget while none has been entered.
    constexpr uint32_t kNoTarget = ~uint32_t(0);
    std::vector<uint32_t> slotTargets(state.indirectBindingTable.size(), kNoTarget);
    // The fixups to send to a stub, so that they need not be looked for
    // again once the stubs are made.
    std::vector<ka::Fixup*> references;

    // Collect the targets and the fixups that reference them.
    classifySlots(state);
    // The running total of atom sizes matters only to families with
    // one-instruction stubs.
    const bool countSizes = _family != NULL && _family->stubClose.section != NULL;
    uint64_t totalSize = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        forEachAtomFixups(sect->atoms, [&](const ka::Atom* atom, ka::Fixup* begin, ka::Fixup* end) {
            if (countSizes)
                totalSize += atom->size();
            // Whether a fixup that does not go through a stub reaches a proxy.
            bool reachesProxy = false;
            for (ka::Fixup* fit = begin; fit != end; ++fit) {
                const ka::Atom* target = stubTarget(fit, state);
                if (target == NULL) {
                    reachesProxy |= reachesImport(*fit, state);
                    continue;
                }
                uint32_t& index = slotTargets[fit->u.bindingIndex];
                if (index == kNoTarget)
                    index = uint32_t(enter(target));
                references.push_back(fit);
                int8_t& weak = weakImports[index];
                if (weak < 0)
                    weak = fit->weakImport;
                else
                    weak = reconcileWeakImport(_options, *target, weak != 0, fit->weakImport);
            }
            if (atom->contentType() == ka::Atom::typeResolver) {
                // Only a dylib gets here: every resolver gets a stub, even one nothing
                // in the image calls, because the export trie names it.
                if (!_compressed) {
                    if (_pellOnly)
                        throwf("resolver functions (%s) can only be used when targeting Pell 4.2 or later",
                               atom->name());
                    throwf("resolver functions (%s) can only be used when targeting Tarn OS 10.6 or later",
                           atom->name());
                }
                // The stub is bound through the resolver's symbol, which a
                // linker-private label (an "l" name, from a damaged object)
                // never has in a linked image.
                if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages ||
                    atom->symbolTableInclusion() == ka::Atom::symbolTableNotIn)
                    throwf("resolver function %s in %s has a linker-private name, which a dylib's symbol table "
                           "leaves out",
                           atom->name(), ka::pathOf(atom));
                enter(atom);
            }
            if (!reachesProxy)
                const_cast<ka::Atom*>(atom)->setNoProxyReferences();
        });
    }

    // An entry point defined in a dylib is entered through a stub.
    bool replaceEntryPoint = false;
    if (_options.needsEntryPointLoadCommand() && state.entryPoint != NULL &&
        state.entryPoint->definition() == ka::Atom::definitionProxy) {
        enter(state.entryPoint);
        replaceEntryPoint = true;
    }

    _internal = &state;
    _stubCount = uint32_t(targets.size());
    if (_stubCount == 0)
        return;

    if (!_compressed && _options.outputKind() != Options::kKernelExtension && state.classicBindingHelper == NULL)
        throw "symbol vorn_stub_binding_helper not found, normally in crt1.o/dylib1.o/bundle1.o";

    // One-instruction stubs must reach __DATA from the end of __TEXT.
    if (_family != NULL && _family->stubClose.section != NULL) {
        if (totalSize > 0x400000) {
            _largeText = true;
        } else {
            for (const ka::Internal::FinalSection* sect : state.sections) {
                if (std::strcmp(sect->segmentName(), "__TEXT") != 0 || sect->type() == ka::Section::typeMachHeader)
                    continue;
                for (const ka::Atom* atom : sect->atoms) {
                    if (atom->alignment().powerOf2 > 10) {
                        _largeText = true;
                        break;
                    }
                }
                if (_largeText)
                    break;
            }
        }
    }

    // One stub family per target, in discovery order.
    stubs.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        stubs.push_back(makeStub(*targets[i], weakImports[i] > 0));

    // Send the references to the stubs.
    for (ka::Fixup* fixup : references) {
        const ka::Atom* stub = stubs[slotTargets[fixup->u.bindingIndex]];
        fixup->binding = ka::Fixup::bindingDirectlyBound;
        fixup->u.target = stub;
    }

    if (replaceEntryPoint) {
        auto pos = targetIndex.find(state.entryPoint);
        KA_ASSERT_MSG(pos != targetIndex.end(), "stub not found for entry point");
        state.entryPoint = stubs[pos->second];
    }

    // Stub, lazy-pointer and helper sections in target-name order. Two-level
    // names may repeat across libraries: equal names go by library ordinal,
    // then keep the order in which they were made.
    for (ka::Internal::FinalSection* sect : state.sections) {
        switch (sect->type()) {
        case ka::Section::typeLazyPointer:
        case ka::Section::typeStub:
        case ka::Section::typeStubHelper:
        case ka::Section::typeStubClose:
        case ka::Section::typeLazyPointerClose:
            std::stable_sort(sect->atoms.begin(), sect->atoms.end(), AtomByNameSorter());
            break;
        default:
            break;
        }
    }
}

const ka::Atom* Pass::makeStub(const ka::Atom& target, bool weakImport) {
    const bool weakDef = isWeakGlobalDefinition(target);
    const bool lazyDylib = inLazyLoadedDylib(target);
    const bool resolver = (target.contentType() == ka::Atom::typeResolver);
    const bool kextStubs =
        _options.outputKind() == Options::kKernelExtension && _options.kextsUseStubs();

    if (_compressed && !lazyDylib && _internal->compressedFastBinderProxy == NULL)
        throwf("symbol vorn_stub_binder not found (normally in libBasal.dylib).  Needed to perform lazy binding to "
               "function %s",
               target.name());

    const bool classic = !_compressed || lazyDylib;
    if (_family == NULL)
        throw "unsupported arch for stub";
    const FamilyTable& t = *_family;
    // 32-bit x86 kernel extensions are linked as relocatable objects: that
    // family has no kernel-extension stub.
    if (kextStubs && t.kextStub.section != NULL)
        return makeKext(t, target);
    if (classic)
        return makeClassic(t, slideShape(t.classicStub, t.classicStubNoPIC), target, lazyDylib, weakImport);
    if (t.stubClose.section != NULL && _stubCount <= kMaxCloseStubs && !_mightBeInSharedRegion && !_largeText)
        return makeCompressed(t, t.stubClose, t.lazyPointerClose, target, weakDef, resolver, weakImport);
    return makeCompressed(t, slideShape(t.stub, t.stubNoPIC), t.lazyPointer, target, weakDef, resolver, weakImport);
}

const AtomShape& Pass::slideShape(const AtomShape& pic, const AtomShape& noPIC) const {
    return (!_pic && noPIC.section != NULL) ? noPIC : pic;
}

const ka::Atom* Pass::helperHelper(const FamilyTable& table) {
    if (_helperHelper == NULL) {
        FamilyAtom* imageCache = new FamilyAtom(table.imageCachePointer, NULL);
        _internal->addAtom(*imageCache);
        _compressedImageCache = imageCache;
        FamilyAtom* fastBinder = new FamilyAtom(table.fastBinderPointer, NULL);
        RoleTargets roles;
        roles.fastBinder = _internal->compressedFastBinderProxy;
        fastBinder->bind(roles);
        _internal->addAtom(*fastBinder);
        _compressedFastBinder = fastBinder;
        FamilyAtom* trampoline = new FamilyAtom(table.helperHelper, NULL);
        roles.imageCache = _compressedImageCache;
        roles.fastBinderPtr = _compressedFastBinder;
        trampoline->bind(roles);
        _internal->addAtom(*trampoline);
        _helperHelper = trampoline;
    }
    return _helperHelper;
}

// Atoms reach the link state in this order: on the first call of a link the
// trampoline's image-cache and binder pointers and the trampoline itself; then
// the lazy pointer, its helper (none for a weak definition of the image,
// whose pointer starts at the definition), and the stub.
const ka::Atom* Pass::makeCompressed(const FamilyTable& table, const AtomShape& stubShape,
                                     const AtomShape& lazyPointerShape, const ka::Atom& target, bool weakDef,
                                     bool resolver, bool weakImport) {
    RoleTargets roles;
    roles.target = &target;
    roles.trampoline = helperHelper(table);
    FamilyAtom* lazyPointer = new FamilyAtom(lazyPointerShape, &target);
    roles.pointer = lazyPointer;
    FamilyAtom* helper = NULL;
    if (resolver) {
        helper = new FamilyAtom(table.resolverHelper, &target);
        roles.helper = helper;
    } else if (weakDef) {
        roles.helper = &target;
    } else {
        helper = new FamilyAtom(table.stubHelper, &target);
        roles.helper = helper;
    }
    if (helper != NULL)
        helper->bind(roles);
    lazyPointer->bind(roles, weakImport);
    _internal->addAtom(*lazyPointer);
    if (helper != NULL)
        _internal->addAtom(*helper);
    FamilyAtom* stub = new FamilyAtom(stubShape, &target);
    stub->bind(roles);
    _internal->addAtom(*stub);
    return stub;
}

// The lazy pointer starts at a helper that hands it to the binding helper
// (x86, x86_64), or at the binding helper itself (ARM).
const ka::Atom* Pass::makeClassic(const FamilyTable& table, const AtomShape& stubShape, const ka::Atom& target,
                                  bool lazyDylib, bool weakImport) {
    const ka::Atom* bindingHelper = lazyDylib ? _internal->lazyBindingHelper : _internal->classicBindingHelper;
    KA_ASSERT_MSG(bindingHelper != NULL, "no binding helper for a classic lazy pointer");
    RoleTargets roles;
    roles.target = &target;
    FamilyAtom* lazyPointer =
        new FamilyAtom(lazyDylib ? table.classicLazyDylibPointer : table.classicLazyPointer, &target);
    roles.pointer = lazyPointer;
    if (table.classicStubHelper.section != NULL) {
        FamilyAtom* helper = new FamilyAtom(table.classicStubHelper, &target);
        roles.helper = bindingHelper;
        helper->bind(roles);
        _internal->addAtom(*helper);
        roles.helper = helper;
    } else {
        roles.helper = bindingHelper;
    }
    lazyPointer->bind(roles, weakImport);
    _internal->addAtom(*lazyPointer);
    FamilyAtom* stub = new FamilyAtom(stubShape, &target);
    stub->bind(roles);
    _internal->addAtom(*stub);
    return stub;
}

const ka::Atom* Pass::makeKext(const FamilyTable& table, const ka::Atom& target) {
    RoleTargets roles;
    roles.target = &target;
    FamilyAtom* pointer = new FamilyAtom(table.nonLazyPointer, &target);
    pointer->bind(roles);
    _internal->addAtom(*pointer);
    roles.pointer = pointer;
    // ARM kernel-extension stubs enter the symbol table under a name of their own.
    const char* name = table.kextStub.inclusion != ka::Atom::symbolTableNotIn
                           ? formatNew("%s.stub", target.name())
                           : NULL;
    FamilyAtom* stub = new FamilyAtom(table.kextStub, &target, name);
    stub->bind(roles);
    _internal->addAtom(*stub);
    return stub;
}

void doPass(const Options& opts, ka::Internal& state) {
    Pass pass(opts);
    pass.process(state);
}

} // namespace stubs
} // namespace passes
} // namespace ka
