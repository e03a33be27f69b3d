// The unwind input sections of an object.
#include "macho_relocatable_unwind.h"

#include <new>

namespace mach_o {
namespace relocatable {

// Builds the atoms in place, in the order of arrays.cfiArray. The return value must equal what
// computeAtomCount promised for the same arrays; both are cfiCount.
template <typename A>
uint32_t CFISection<A>::appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays& arrays) {
    // One atom per record, "CIE" or "FDE".
    this->_beginAtoms = buffer;
    Atom<A>* p = buffer;
    for (uint32_t i = 0; i < arrays.cfiCount; ++i) {
        const CFI_Atom_Info& info = arrays.cfiArray[i];
        // The name is what tells the two record kinds apart later: makeFixups compares it with
        // "CIE" when it checks where an FDE's CIE pointer leads.
        new (parser.atomSlot(p))
            Atom<A>(*this, info.isCIE ? "CIE" : "FDE", info.address, info.size, ka::Atom::definitionRegular,
                    ka::Atom::combineNever, ka::Atom::scopeTranslationUnit, ka::Atom::typeCFI,
                    ka::Atom::symbolTableNotIn, false, false, false, this->alignmentForAddress(info.address));
        ++p;
    }
    // One past the last atom, so with no records the range is empty.
    this->_endAtoms = p;
    return arrays.cfiCount;
}

template uint32_t CFISection<x86>::appendAtoms(Parser<x86>&, Atom<x86>*, BreakIterator&, const InfoArrays&);
template uint32_t CFISection<x86_64>::appendAtoms(Parser<x86_64>&, Atom<x86_64>*, BreakIterator&, const InfoArrays&);
template uint32_t CFISection<arm>::appendAtoms(Parser<arm>&, Atom<arm>*, BreakIterator&, const InfoArrays&);

} // namespace relocatable
} // namespace mach_o
