// Weak-import reconciliation, shared by the passes that make one pointer or
// stub per target: a target referenced by several fixups keeps one decision.
// The first reference decides; a later one whose weak-import bit differs
// applies the -weak_reference_mismatches treatment.
#ifndef KA_PASSES_WEAK_IMPORT_H
#define KA_PASSES_WEAK_IMPORT_H

#include "Diagnostics.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {

// The decision for `target` after a reference with `referenceBit`.
inline bool reconcileWeakImport(const Options& opts, const ka::Atom& target, bool decision, bool referenceBit) {
    if (decision == referenceBit)
        return decision;
    switch (opts.weakReferenceMismatchTreatment()) {
    case Options::kWeakReferenceMismatchError:
        throwf("mismatching weak references for symbol: %s", target.name());
    case Options::kWeakReferenceMismatchWeak:
        return true;
    case Options::kWeakReferenceMismatchNonWeak:
        return false;
    }
    return decision;
}

} // namespace passes
} // namespace ka

#endif
