// The unwind input sections of an object: "__TEXT,__eh_frame" (call-frame
// records) and "__KA,__compact_unwind" (compact-unwind entries), and the
// arrays of their parsed records that every section is handed while atoms
// and fixups are made.
#ifndef KA_PARSERS_MACHO_RELOCATABLE_UNWIND_H
#define KA_PARSERS_MACHO_RELOCATABLE_UNWIND_H

#include "kestra/DwarfInstructions.hpp"
#include "macho_relocatable_internal.h"

namespace mach_o {
namespace relocatable {

// The parsed call-frame records and compact-unwind entries of one object,
// handed to every section while atoms and fixups are made.
template <typename A>
struct CFI_CU_InfoArrays {
    typedef typename CFISection<A>::CFI_Atom_Info CFI_Atom_Info;
    typedef typename CUSection<A>::Info CU_Info;
    CFI_CU_InfoArrays(CFI_Atom_Info* cfiAr, uint32_t cfiC, CU_Info* cuAr, uint32_t cuC)
        : cfiArray(cfiAr), cuArray(cuAr), cfiCount(cfiC), cuCount(cuC) {}
    CFI_Atom_Info* const cfiArray;
    CU_Info* const cuArray;
    const uint32_t cfiCount;
    const uint32_t cuCount;
};

// "__TEXT,__eh_frame" and "__KA,__compact_unwind", with the unwind ranges
// they give the function atoms.
#include "macho_unwind_sections.hpp"

} // namespace relocatable
} // namespace mach_o

#endif
