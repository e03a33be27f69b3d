// The rules by which a pass picks the fixups it acts on, for the facts that
// other steps of the link leave for it (the hand-off table beside the pass
// sequence in ka.cpp). The step that makes a fact, the pass that skips on it
// and the pass's hand-off check all ask the rule here, so that a fact is
// never broader than the pass's own walk, which would make it work for
// nothing, nor narrower, which would make it skip work.
#ifndef KA_PASSES_HANDOFF_RULES_H
#define KA_PASSES_HANDOFF_RULES_H

#include <vector>

#include "Diagnostics.h"
#include "FixupKinds.h"
#include "ka.h"

namespace ka {
namespace passes {

// A fixup kind the GOT pass acts on: a load through the GOT, or an access
// that always goes through it. The object reader marks the atoms with no
// such fixup.
inline bool isGOTUse(ka::Fixup::Kind kind) { return fixupKind(kind).gotUse != FixupKindProperties::kGotNone; }

// An atom a reference to which settles a weak-import state: an import (a
// proxy).
inline bool isImport(const ka::Atom* atom) {
    return atom != NULL && atom->definition() == ka::Atom::definitionProxy;
}

// The import a fixup reaches, directly or through a slot of the binding
// table `table` (the link state's indirectBindingTable), or NULL: the dylibs
// pass acts on the fixups that reach one, and the stubs pass marks the atoms
// with none. `slotHoldsImport(slot)` tells whether the slot's atom is an
// import (isImport), as a table of the caller's made once per slot.
template <typename SlotHoldsImport>
inline ka::Atom* importReached(const ka::Fixup& fixup, const std::vector<const ka::Atom*>& table,
                               SlotHoldsImport&& slotHoldsImport) {
    switch (fixup.binding) {
    case ka::Fixup::bindingDirectlyBound:
        return isImport(fixup.u.target) ? const_cast<ka::Atom*>(fixup.u.target) : NULL;
    case ka::Fixup::bindingsIndirectlyBound:
        KA_ASSERT(fixup.u.bindingIndex < table.size());
        return slotHoldsImport(fixup.u.bindingIndex) ? const_cast<ka::Atom*>(table[fixup.u.bindingIndex]) : NULL;
    default:
        return NULL;
    }
}

} // namespace passes
} // namespace ka

#endif
