// x86_64 relocations to fixups.
#include "macho_relocatable_internal.h"

namespace mach_o {
namespace relocatable {

//
// x86_64 relocations
//

template <typename A>
uint32_t Section<A>::x86_64PcRelOffset(uint8_t r_type) {
    // Distance from the start of a displacement field to the end of its instruction: the 4 bytes
    // of the field plus the 1, 2 or 4 immediate bytes behind it. SIGNED_4, for example, gives 4 +
    // 4 = 8. Other types get 0, and addRelocFixup works out the branch case itself.
    switch (r_type) {
    case X86_64_RELOC_SIGNED:
        return 4;
    case X86_64_RELOC_SIGNED_1:
        return 5;
    case X86_64_RELOC_SIGNED_2:
        return 6;
    case X86_64_RELOC_SIGNED_4:
        return 8;
    }
    return 0;
}

// Turns one relocation entry into fixups on the atom that holds the field. It first finds the
// source atom, then the target (by name or by address), and then lets the type pick the fixup
// kind. The result is true only for SUBTRACTOR, where the entry after this one has been used up as
// well; a caller that walks the table must not process that entry again.
template <>
bool Section<x86_64>::addRelocFixup(Parser<x86_64>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<x86_64>::SourceLocation SourceLocation;
    typedef Parser<x86_64>::TargetDesc TargetDesc;
    const macho_section<P>* sect = this->machoSection();
    // r_address counts from the start of the section: with the section at 0x1000 and r_address
    // 0x20, the field is at 0x1020.
    const uint64_t srcAddr = uint64_t(sect->addr()) + reloc->r_address();
    const uint8_t r_type = reloc->r_type();
    const uint8_t r_length = reloc->r_length();

    // The place and the value stored there.
    const int64_t contentValue = parser.storedValue(this, reloc->r_address(), r_length);
    SourceLocation src;
    src.atom = this->relocSourceAtom(srcAddr);
    if (src.atom == NULL)
        throwNoAtomAt(srcAddr);
    src.offsetInAtom = uint32_t(srcAddr - src.atom->_objAddress);

    // The target.
    TargetDesc target;
    if (reloc->r_extern()) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        // A symbol bound by address is resolved to the atom at its value. That lookup may already
        // have set an addend, so the stored value is added to it, while the branch by name simply
        // assigns it.
        if (parser.boundByAddress(sym)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            target.addend += contentValue;
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            target.addend = contentValue;
        }
        // The string pointers inside constant-string objects refer to the
        // string data by address.
        if ((this->type() == ka::Section::typeXFString) && (src.offsetInAtom != 0)) {
            // The reset drops the name and weak-import flag set above, so that the fixup refers to
            // the atom found by address. The field at offset 0 keeps the target it already has.
            target = TargetDesc();
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            target.addend = contentValue;
        }
    }
    else {
        // Without an external symbol the field itself leads to the target: it holds the address,
        // or a displacement if the entry is pc-relative. With the field at 0x1000 and 0x20 stored,
        // SIGNED gives 0x1000 + 4 + 0x20 = 0x1024, and SIGNED_1 gives 0x1025.
        uint64_t targetAddr = uint64_t(contentValue);
        if (reloc->r_pcrel()) {
            // A displacement counts from the end of the instruction; a branch's
            // instruction ends with its field.
            uint32_t toEnd = x86_64PcRelOffset(r_type);
            // r_length is the base-2 logarithm of the field width, so a branch of length 2 has a
            // 4-byte field and one of length 0 a single byte.
            if (r_type == X86_64_RELOC_BRANCH)
                toEnd = 1u << r_length;
            targetAddr = uint64_t(contentValue) + srcAddr + toEnd;
        }
        parser.findTargetFromAddressAndSectionNum(pint_t(targetAddr), reloc->r_symbolnum(), target);
    }

    // The relocation type decides the fixups.
    switch (r_type) {
    case X86_64_RELOC_UNSIGNED:
        if (reloc->r_pcrel())
            throw "pcrel and X86_64_RELOC_UNSIGNED not supported";
        // r_length is a two-bit field, so past this check it is 2 or 3 and the choice between a
        // 4-byte and an 8-byte store is complete.
        if (r_length < 2)
            throw "length < 2 and X86_64_RELOC_UNSIGNED not supported";
        parser.addFixups(src, (r_length == 2) ? ka::Fixup::kindStoreLittleEndian32 : ka::Fixup::kindStoreLittleEndian64,
                         target);
        return false;
    case X86_64_RELOC_SIGNED:
    case X86_64_RELOC_SIGNED_1:
    case X86_64_RELOC_SIGNED_2:
    case X86_64_RELOC_SIGNED_4: {
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_SIGNED* not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_SIGNED* not supported";
        // The suffix of the kind keeps the number of immediate bytes behind the field. An external
        // entry has them in its stored value: a plain reference with one byte behind the field
        // stores -1, and adding 1 brings the addend to 0. A local entry must not be adjusted
        // again, since toEnd has already counted them.
        ka::Fixup::Kind kind = ka::Fixup::kindStoreX86PCRel32;
        if (r_type == X86_64_RELOC_SIGNED_1) {
            kind = ka::Fixup::kindStoreX86PCRel32_1;
            if (reloc->r_extern())
                target.addend += 1;
        }
        else if (r_type == X86_64_RELOC_SIGNED_2) {
            kind = ka::Fixup::kindStoreX86PCRel32_2;
            if (reloc->r_extern())
                target.addend += 2;
        }
        else if (r_type == X86_64_RELOC_SIGNED_4) {
            kind = ka::Fixup::kindStoreX86PCRel32_4;
            if (reloc->r_extern())
                target.addend += 4;
        }
        parser.addFixups(src, kind, target);
        return false;
    }
    case X86_64_RELOC_BRANCH:
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_BRANCH not supported";
        switch (r_length) {
        case 0:
            parser.addFixups(src, ka::Fixup::kindStoreX86BranchPCRel8, target);
            return false;
        case 2: {
            // A target reached by address may have no name, so the null test must come before the
            // prefix tests. The indexes below are prefix lengths: "___dtrace_" has 10 characters,
            // with "probe$" it is 16, with "isenabled$" it is 20. For "___dtrace_probe$abc" the
            // extra infos get "abc".
            const bool dtraceName = (target.name != NULL) && startsWith(target.name, "___dtrace_");
            if (dtraceName && startsWith(&target.name[10], "probe$")) {
                parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceProbeSite, false,
                                target.name);
                parser.addDtraceExtraInfos(src, &target.name[16]);
            }
            else if (dtraceName && startsWith(&target.name[10], "isenabled$")) {
                parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceIsEnabledSite, false,
                                target.name);
                parser.addDtraceExtraInfos(src, &target.name[20]);
            }
            else {
                parser.addFixups(src, ka::Fixup::kindStoreX86BranchPCRel32, target);
            }
            return false;
        }
        default:
            // This relies on throwf not returning; otherwise control would run on into the
            // GOT_LOAD case.
            throwf("length=%d and X86_64_RELOC_BRANCH not supported", r_length);
        }
    // GOT_LOAD marks a movq from a GOT slot, an instruction a linker may rewrite as leaq; plain
    // GOT promises nothing about the instruction. That is why the two have separate fixup kinds,
    // although they and TLV have the same preconditions.
    case X86_64_RELOC_GOT_LOAD:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_GOT_LOAD not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_GOT_LOAD not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_GOT_LOAD not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32GOTLoad, target);
        return false;
    case X86_64_RELOC_GOT:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_GOT not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_GOT not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_GOT not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32GOT, target);
        return false;
    case X86_64_RELOC_TLV:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_TLV not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_TLV not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_TLV not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32TLVLoad, target);
        return false;
    // A difference takes two entries for one field: this one names what is subtracted, the next
    // one what it is subtracted from.
    case X86_64_RELOC_SUBTRACTOR: {
        if (reloc->r_pcrel())
            throw "X86_64_RELOC_SUBTRACTOR cannot be pc-relative";
        if (r_length < 2)
            throw "X86_64_RELOC_SUBTRACTOR must have r_length of 2 or 3";
        if (!reloc->r_extern())
            throw "X86_64_RELOC_SUBTRACTOR must have r_extern=1";
        const macho_relocation_info<P>* relocsEnd =
            reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + sect->reloff()) + sect->nreloc();
        const macho_relocation_info<P>* nextReloc = reloc + 1;
        // The bounds test must come first, because a SUBTRACTOR in the last place of the table has
        // no next entry to read.
        if ((nextReloc >= relocsEnd) || (nextReloc->r_type() != X86_64_RELOC_UNSIGNED))
            throw "X86_64_RELOC_SUBTRACTOR must be followed by X86_64_RELOC_UNSIGNED";
        if (nextReloc->r_pcrel())
            throw "X86_64_RELOC_UNSIGNED following a X86_64_RELOC_SUBTRACTOR cannot be pc-relative";
        if (nextReloc->r_length() != r_length)
            throw "X86_64_RELOC_UNSIGNED following a X86_64_RELOC_SUBTRACTOR must have same r_length";

        // The minuend, from the next entry: a name, or the atom that a local
        // label or the section's address leads to.
        TargetDesc toTarget;
        bool throughLocalLabel = false;
        if (nextReloc->r_extern()) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(nextReloc->r_symbolnum());
            throughLocalLabel = parser.boundByAddress(sym);
            if (throughLocalLabel) {
                parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), toTarget);
            }
            else {
                toTarget.name = parser.nameFromSymbol(sym);
                toTarget.weakImport = parser.weakImportFromSymbol(sym);
            }
            toTarget.addend = contentValue;
        }
        else {
            // A local minuend has its address in the field, so the lookup consumes the stored
            // value and no separate addend is assigned.
            parser.findTargetFromAddressAndSectionNum(pint_t(contentValue), nextReloc->r_symbolnum(), toTarget);
        }

        // Both halves bind by one rule: a literal by content, so that the
        // difference follows the equal copy that stays; otherwise the minuend
        // through a local label, and the subtrahend (this entry's target: a
        // name, or what a local label leads to), directly. A subtracted name
        // is not a weak import.
        addAddressFixup(parser, src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, toTarget,
                        throughLocalLabel);
        // The four fixups work on one running value: set the minuend, add the addend, subtract the
        // subtrahend, store. With the minuend at 0x2010, an addend of 8 and the subtrahend at
        // 0x2000, the field gets 0x18.
        parser.addFixup(src, ka::Fixup::cluster2of4, ka::Fixup::kindAddAddend, uint64_t(toTarget.addend));
        target.weakImport = false;
        addAddressFixup(parser, src, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, target, true);
        parser.addFixup(src, ka::Fixup::cluster4of4,
                        (r_length == 2) ? ka::Fixup::kindStoreLittleEndian32 : ka::Fixup::kindStoreLittleEndian64);
        return true;
    }
    default:
        throwf("unknown relocation type %d", r_type);
    }
}

//
// Objective-C 1 sections: i386 only.
//

template <>
bool Objc1ClassReferences<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<P>*) {
    // The refusal comes with the first relocation of such a section, not when the section is
    // created.
    throw "Objective-C 1 class references are not supported for x86_64";
}

template <>
bool ObjC1ClassSection<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 classes are not supported for x86_64";
}

} // namespace relocatable
} // namespace mach_o
