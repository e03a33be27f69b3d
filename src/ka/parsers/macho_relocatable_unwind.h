// The unwind input sections of an object: "__TEXT,__eh_frame" (call-frame
// records) and "__KA,__compact_unwind" (compact-unwind entries), and the
// arrays of their parsed records that every section is handed while atoms
// and fixups are made.
#ifndef KA_PARSERS_MACHO_RELOCATABLE_UNWIND_H
#define KA_PARSERS_MACHO_RELOCATABLE_UNWIND_H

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

// "__TEXT,__eh_frame". The records are read by the call-frame reader; until it
// is given records (`cfiCount` is 0) the section yields no atoms and no fixups.
template <typename A>
class CFISection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    struct CFI_TargetRef {
        uint8_t pointerEncoding;
        uint32_t offsetInEntry;
        pint_t targetAddress;
    };
    struct CFI_Atom_Info {
        pint_t address;
        uint32_t size;
        bool isCIE;
        CFI_TargetRef function;
        CFI_TargetRef cie;
        CFI_TargetRef lsda;
        uint32_t encoding;
    };

    CFISection(Parser<A>&, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : Section<A>(f, s, nameStorage) {}
    ka::Atom::ContentType contentType() override { return ka::Atom::typeCFI; }
    bool addFollowOnFixups() const override { return false; }
    uint32_t computeAtomCount(Parser<A>&, BreakIterator&, const InfoArrays& arrays) override {
        return arrays.cfiCount;
    }
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays& arrays) override;
    void makeFixups(Parser<A>&, const InfoArrays&) override {}

    uint32_t cfiCount() { return 0; }
    void cfiParse(Parser<A>&, uint8_t* buffer, CFI_Atom_Info cfiArray[], uint32_t count) { KA_ASSERT(count == 0); }
};

// "__KA,__compact_unwind" with the debug attribute: consumed while the object
// is parsed, never atoms. Until its entries are read (`count` is 0) the
// section contributes nothing.
template <typename A>
class CUSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    struct Info {
        pint_t codeStart;
        uint32_t symbolIndex;
        uint32_t codeLength;
        uint32_t encoding;
        const char* personalityName;
        pint_t lsdaStart;
        Atom<A>* functionAtom;
        Atom<A>* lsdaAtom;
    };

    CUSection(Parser<A>&, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : Section<A>(f, s, nameStorage) {}
    bool addFollowOnFixups() const override { return false; }
    uint32_t appendAtoms(Parser<A>&, Atom<A>*, BreakIterator&, const InfoArrays&) override { return 0; }
    uint32_t computeAtomCount(Parser<A>&, BreakIterator&, const InfoArrays&) override { return 0; }
    void makeFixups(Parser<A>&, const InfoArrays&) override {}

    uint32_t count() { return 0; }
    void parse(Parser<A>&, uint32_t cnt, Info array[]) { KA_ASSERT(cnt == 0); }
};

} // namespace relocatable
} // namespace mach_o

#endif
