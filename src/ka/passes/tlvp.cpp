// The thread-local-variable pointer pass: an access to a thread-local
// variable whose descriptor the link fixes becomes an address computation;
// the others go through one pointer per variable in __DATA,__thread_ptrs.
// Also turns the template references inside the variables' descriptors into
// offsets from the start of the thread-local template.
#include "tlvp.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "FixupKinds.h"
#include "Options.h"
#include "handoff_checks.h"
#include "ka.h"
#include "pointer_entry.h"
#include "weak_import.h"

namespace ka {
namespace passes {
namespace tlvp {

class TLVEntryAtom : public PointerEntryAtom {
public:
    TLVEntryAtom(ka::Internal& internal, const ka::Atom* target, bool weakImport)
        : PointerEntryAtom(_s_section, internal, target, weakImport) {}

    static ka::Section _s_section;
};

ka::Section TLVEntryAtom::_s_section("__DATA", "__thread_ptrs", ka::Section::typeTLVPointers);

struct TlVReferenceCluster {
    const ka::Atom* targetOfTLV;
    ka::Fixup* fixupWithTarget;
    ka::Fixup* fixupWithTLVStore;
    bool optimizable;
};

namespace {

bool optimizable(const Options& opts, const ka::Atom* targetOfTLV) {
    // A variable of another image is reached through a pointer.
    if (targetOfTLV->definition() == ka::Atom::definitionProxy)
        return false;
    if (targetOfTLV->scope() != ka::Atom::scopeGlobal)
        return true;
    // A global may be replaced at load time when weak, interposable or looked up flat.
    if (targetOfTLV->combine() == ka::Atom::combineByName)
        return false;
    if (opts.interposable(targetOfTLV->name()))
        return false;
    return opts.nameSpace() == Options::kTwoLevelNameSpace;
}

// A fixup kind the pass acts on anywhere: an access to a thread-local
// variable.
inline bool isThreadLocalAccess(ka::Fixup::Kind kind) { return fixupKindHas(kind, FixupKindProperties::kTlvLoad); }

// A fixup the pass acts on in a variable's descriptor: its template
// reference. The first word (the bootstrap function) stays as it is.
inline bool isTemplateReference(const ka::Fixup& fixup) { return fixup.offsetInAtom != 0; }

// Calls f(atom) for each variable's descriptor.
template <typename F>
void forEachDescriptor(ka::Internal& internal, F&& f) {
    for (ka::Internal::FinalSection* sect : internal.sections) {
        if (sect->type() != ka::Section::typeTLVDefs)
            continue;
        for (const ka::Atom* atom : sect->atoms)
            f(*atom);
    }
}

} // namespace

void doPass(const Options& opts, ka::Internal& internal) {
    if (opts.outputKind() == Options::kObjectFile)
        return;
    // Only object files make thread-local loads and descriptors.
    if (internal.someObjectFileHasThreadLocals.knownFalse()) {
        KA_CHECK_SKIPPED_LINK_FIXUPS("someObjectFileHasThreadLocals is false", internal,
                                     "accesses a thread-local variable",
                                     [](const ka::Fixup& f) { return isThreadLocalAccess(f.kind); });
#ifdef KA_CHECK_HANDOFFS
        forEachDescriptor(internal, [](const ka::Atom& atom) {
            KA_CHECK_SKIPPED_FIXUPS("someObjectFileHasThreadLocals is false", atom,
                                    "is a thread-local variable descriptor with a template reference",
                                    isTemplateReference);
        });
#endif
        return;
    }

    // Collect every thread-local access.
    std::vector<TlVReferenceCluster> references;
    for (ka::Internal::FinalSection* sect : internal.sections) {
        for (const ka::Atom* atom : sect->atoms) {
            TlVReferenceCluster ref = {};
            for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                if (fit->firstInCluster())
                    ref = TlVReferenceCluster{};
                switch (fit->binding) {
                case ka::Fixup::bindingDirectlyBound:
                    ref.targetOfTLV = fit->u.target;
                    ref.fixupWithTarget = fit;
                    break;
                case ka::Fixup::bindingsIndirectlyBound:
                    KA_ASSERT(fit->u.bindingIndex < internal.indirectBindingTable.size());
                    ref.targetOfTLV = internal.indirectBindingTable[fit->u.bindingIndex];
                    ref.fixupWithTarget = fit;
                    break;
                default:
                    break;
                }
                if (isThreadLocalAccess(fit->kind))
                    ref.fixupWithTLVStore = fit;
                if (fit->lastInCluster() && ref.fixupWithTLVStore != NULL) {
                    KA_ASSERT(ref.targetOfTLV != NULL);
                    ref.optimizable = optimizable(opts, ref.targetOfTLV);
                    if (!opts.supportsThreadLocalVariables())
                        throwf("targeted OS version does not support use of thread local variables in %s",
                               atom->name());
                    references.push_back(ref);
                }
            }
        }
    }

    // One weak-import decision per variable reached through a pointer, in
    // the order the variables were first found.
    std::vector<const ka::Atom*> entryTargets;
    std::unordered_map<const ka::Atom*, bool> weakImportMap;
    for (const TlVReferenceCluster& ref : references) {
        if (ref.optimizable)
            continue;
        const bool weakImport = ref.fixupWithTarget->weakImport;
        auto pos = weakImportMap.find(ref.targetOfTLV);
        if (pos == weakImportMap.end()) {
            entryTargets.push_back(ref.targetOfTLV);
            weakImportMap[ref.targetOfTLV] = weakImport;
        } else {
            pos->second = reconcileWeakImport(opts, *ref.targetOfTLV, pos->second, weakImport);
        }
    }

    // One pointer per such variable.
    std::unordered_map<const ka::Atom*, const ka::Atom*> variableToPointer;
    for (const ka::Atom* target : entryTargets) {
        if (target->contentType() != ka::Atom::typeTLV)
            throwf("illegal thread local variable reference to regular symbol %s", target->name());
        variableToPointer[target] = new TLVEntryAtom(internal, target, weakImportMap[target]);
    }

    // Pointer sections are ordered by name (equal names keep their order).
    sortSectionAtomsByName(internal, ka::Section::typeTLVPointers);

    // Rewrite the accesses: direct ones become LEAs, the others load the pointer.
    for (const TlVReferenceCluster& ref : references) {
        if (ref.optimizable) {
            ref.fixupWithTLVStore->binding = ka::Fixup::bindingDirectlyBound;
            ref.fixupWithTLVStore->u.target = ref.targetOfTLV;
            const FixupKindProperties& load = fixupKind(ref.fixupWithTLVStore->kind);
            if (!load.has(FixupKindProperties::kTlvLoad))
                KA_ASSERT_MSG(0, "bad store kind for TLV optimization");
            ref.fixupWithTLVStore->kind = load.addressForm;
        } else {
            auto pos = variableToPointer.find(ref.targetOfTLV);
            KA_ASSERT(pos != variableToPointer.end());
            ref.fixupWithTarget->binding = ka::Fixup::bindingDirectlyBound;
            ref.fixupWithTarget->u.target = pos->second;
        }
    }

    // The descriptors' template references become offsets into the template.
    forEachDescriptor(internal, [](const ka::Atom& atom) {
        for (ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit) {
            if (!isTemplateReference(*fit))
                continue;
            // A damaged object may name another symbol, or data that is not
            // thread-local, where the descriptor's template belongs.
            if (fit->binding != ka::Fixup::bindingDirectlyBound)
                throwf("thread local variable %s in %s has a template reference that is not bound to thread "
                       "local data of its own file",
                       atom.name(), pathOf(&atom));
            const ka::Atom::ContentType targetType = fit->u.target->contentType();
            if (targetType != ka::Atom::typeTLVZeroFill && targetType != ka::Atom::typeTLVInitialValue)
                throwf("thread local variable %s in %s has a template reference to %s, which is not thread "
                       "local data",
                       atom.name(), pathOf(&atom), fit->u.target->name());
            KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
            const ka::Fixup::Kind templateOffsetForm = fixupKind(fit->kind).templateOffsetForm;
            if (templateOffsetForm == ka::Fixup::kindNone)
                KA_ASSERT_MSG(0, "bad fixup kind in thread local variable descriptor");
            fit->kind = templateOffsetForm;
            const ka::Atom::ContentType type = fit->u.target->contentType();
            KA_ASSERT(type == ka::Atom::typeTLVZeroFill || type == ka::Atom::typeTLVInitialValue);
        }
    });
}

} // namespace tlvp
} // namespace passes
} // namespace ka
