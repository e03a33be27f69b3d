// The dylibs pass: drops the linked dylibs that nothing uses and that may
// be dropped, and settles for every imported symbol whether it is a weak
// import.
#include "dylibs.h"

#include <vector>

#include "Options.h"
#include "atom_walk.h"
#include "handoff_checks.h"
#include "ka.h"
#include "weak_import.h"

namespace ka {
namespace passes {
namespace dylibs {

void doPass(const Options& opts, ka::Internal& state) {
    for (ka::dylib::File* dylib : state.dylibs)
        dylib->setWillBeRemoved(false);

    // An unused dylib goes when it came in only indirectly, when it says it
    // may be dropped, or when unused dylibs are to be dropped. A dylib this
    // image re-exports always stays: its clients reach its names through
    // this image.
    for (ka::dylib::File* dylib : state.dylibs) {
        if (dylib->providedExportAtom() || dylib->willBeReExported())
            continue;
        if ((dylib->implicitlyLinked() && !dylib->explicitlyLinked()) ||
            (dylib->explicitlyLinked() && dylib->deadStrippable()) || opts.deadStripDylibs())
            dylib->setWillBeRemoved(true);
    }
    std::vector<ka::dylib::File*> kept;
    for (ka::dylib::File* dylib : state.dylibs) {
        if (!dylib->willBeRemoved())
            kept.push_back(dylib);
    }
    state.dylibs.swap(kept);

    // Every reference to an imported symbol, the passes' pointers included,
    // settles its weak-import state. A link without proxies has none.
#ifdef KA_CHECK_HANDOFFS
    auto reachesProxy = [&state](const ka::Fixup& f) {
        const ka::Atom* target = NULL;
        if (f.binding == ka::Fixup::bindingDirectlyBound)
            target = f.u.target;
        else if (f.binding == ka::Fixup::bindingsIndirectlyBound) {
            KA_ASSERT(f.u.bindingIndex < state.indirectBindingTable.size());
            target = state.indirectBindingTable[f.u.bindingIndex];
        }
        return target != NULL && target->definition() == ka::Atom::definitionProxy;
    };
#endif
    if (state.hasProxyAtoms.knownFalse()) {
        KA_CHECK_SKIPPED_LINK_FIXUPS("hasProxyAtoms is false", state, "references an import", reachesProxy);
        return;
    }
    // Which slots of the binding table hold a proxy, read once per slot
    // rather than once per fixup.
    std::vector<uint8_t> slotHoldsProxy(state.indirectBindingTable.size());
    for (size_t slot = 0; slot < state.indirectBindingTable.size(); ++slot) {
        const ka::Atom* atom = state.indirectBindingTable[slot];
        slotHoldsProxy[slot] = atom != NULL && atom->definition() == ka::Atom::definitionProxy;
    }
    // A cluster's later fixups would repeat the decision of the fixup that
    // names its target, which changes nothing: only that fixup is looked at.
    // An atom the stubs pass found without a reference to a proxy is passed
    // over.
    auto mayReferenceProxy = [&](const ka::Atom* atom) {
        if (!atom->noProxyReferences())
            return true;
        KA_CHECK_SKIPPED_FIXUPS("noProxyReferences is set", *atom, "references an import", reachesProxy);
        return false;
    };
    for (const ka::Internal::FinalSection* sect : state.sections) {
        forEachAtomFixups(sect->atoms, mayReferenceProxy, [&](const ka::Atom*, ka::Fixup* begin, ka::Fixup* end) {
            for (ka::Fixup* fit = begin; fit != end; ++fit) {
                const ka::Atom* target;
                switch (fit->binding) {
                case ka::Fixup::bindingDirectlyBound:
                    target = fit->u.target;
                    if (target == NULL || target->definition() != ka::Atom::definitionProxy)
                        continue;
                    break;
                case ka::Fixup::bindingsIndirectlyBound:
                    KA_ASSERT(fit->u.bindingIndex < state.indirectBindingTable.size());
                    if (!slotHoldsProxy[fit->u.bindingIndex])
                        continue;
                    target = state.indirectBindingTable[fit->u.bindingIndex];
                    break;
                default:
                    continue;
                }
                const bool targetIsWeakImport = fit->weakImport;
                ka::Atom* proxy = const_cast<ka::Atom*>(target);
                if (proxy->weakImportState() == ka::Atom::weakImportUnset) {
                    proxy->setWeakImportState(targetIsWeakImport);
                } else if (proxy->weakImported() != targetIsWeakImport) {
                    proxy->setWeakImportState(
                        reconcileWeakImport(opts, *proxy, proxy->weakImported(), targetIsWeakImport));
                }
            }
        });
    }
}

} // namespace dylibs
} // namespace passes
} // namespace ka
