// The dylibs pass: drops the linked dylibs that nothing uses and that may
// be dropped, and settles for every imported symbol whether it is a weak
// import.
#include "dylibs.h"

#include <vector>

#include "Options.h"
#include "atom_walk.h"
#include "handoff_checks.h"
#include "handoff_rules.h"
#include "ka.h"
#include "weak_import.h"

namespace ka {
namespace passes {
namespace dylibs {

namespace {

// Which slots of the binding table hold an import, read once per slot rather
// than once per fixup.
std::vector<uint8_t> slotsHoldingImports(const ka::Internal& state) {
    std::vector<uint8_t> holdsImport(state.indirectBindingTable.size());
    for (size_t slot = 0; slot < state.indirectBindingTable.size(); ++slot)
        holdsImport[slot] = isImport(state.indirectBindingTable[slot]);
    return holdsImport;
}

// The import a fixup reaches (the pass acts on the fixups that reach one).
inline ka::Atom* importReached(const ka::Fixup& fixup, const ka::Internal& state,
                               const std::vector<uint8_t>& slotHoldsImport) {
    return ka::passes::importReached(fixup, state.indirectBindingTable,
                                     [&](uint32_t slot) { return slotHoldsImport[slot] != 0; });
}

} // namespace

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
    if (state.hasProxyAtoms.knownFalse()) {
#ifdef KA_CHECK_HANDOFFS
        const std::vector<uint8_t> slotHoldsImport = slotsHoldingImports(state);
        KA_CHECK_SKIPPED_LINK_FIXUPS("hasProxyAtoms is false", state, "references an import",
                                     [&](const ka::Fixup& f) {
                                         return importReached(f, state, slotHoldsImport) != NULL;
                                     });
#endif
        return;
    }
    const std::vector<uint8_t> slotHoldsImport = slotsHoldingImports(state);
    // A cluster's later fixups would repeat the decision of the fixup that
    // names its target, which changes nothing: only that fixup is looked at.
    // An atom the stubs pass found without a reference to a proxy is passed
    // over.
    auto mayReferenceProxy = [&](const ka::Atom* atom) {
        if (!atom->noProxyReferences())
            return true;
        KA_CHECK_SKIPPED_FIXUPS("noProxyReferences is set", *atom, "references an import",
                                [&](const ka::Fixup& f) { return importReached(f, state, slotHoldsImport) != NULL; });
        return false;
    };
    for (const ka::Internal::FinalSection* sect : state.sections) {
        forEachAtomFixups(sect->atoms, mayReferenceProxy, [&](const ka::Atom*, ka::Fixup* begin, ka::Fixup* end) {
            for (ka::Fixup* fit = begin; fit != end; ++fit) {
                ka::Atom* proxy = importReached(*fit, state, slotHoldsImport);
                if (proxy == NULL)
                    continue;
                const bool targetIsWeakImport = fit->weakImport;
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
