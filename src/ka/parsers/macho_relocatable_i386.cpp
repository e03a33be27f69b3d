// i386 relocations to fixups, and the Objective-C 1 class references and
// classes of i386 objects.
#include "macho_relocatable_internal.h"

#include <cstring>

namespace mach_o {
namespace relocatable {

//
// i386 relocations
//

namespace {

// A scattered i386 entry: r_value holds the target's address instead of a
// symbol or section number. Returns whether the entry after it was consumed.
bool addX86ScatteredRelocFixup(Section<x86>& section, Parser<x86>& parser,
                               const macho_relocation_info<x86::P>* reloc) {
    typedef Parser<x86>::SourceLocation SourceLocation;
    typedef Parser<x86>::TargetDesc TargetDesc;
    const macho_scattered_relocation_info<x86::P>* sreloc = asScattered(reloc);
    const uint32_t r_address = sreloc->r_address();
    const uint8_t r_length = sreloc->r_length();
    const uint32_t r_value = sreloc->r_value();
    // r_address counts from the start of the section. Adding the section's address puts the place
    // in the same address space as r_value and the atoms' _objAddress.
    const uint32_t srcAddr = uint32_t(section.machoSection()->addr()) + r_address;

    // The pair: a scattered one is visited on its own afterwards (and makes
    // nothing), an ordinary one is consumed here.
    bool havePair = false;
    bool consumed = false;
    uint32_t pairValue = 0;
    // Looked up before the type is known, because a section difference needs both entries. At the
    // end of the table the result is NULL, so havePair stays false and the difference case throws.
    if (const macho_relocation_info<x86::P>* next = followingReloc(parser, section, reloc)) {
        if (isScattered(next)) {
            if (asScattered(next)->r_type() == GENERIC_RELOC_PAIR) {
                havePair = true;
                pairValue = asScattered(next)->r_value();
            }
        }
        else if (next->r_type() == GENERIC_RELOC_PAIR) {
            havePair = true;
            consumed = true;
        }
    }

    switch (sreloc->r_type()) {
    case GENERIC_RELOC_VANILLA: {
        ka::Fixup::Kind kind;
        uint32_t value;
        if (sreloc->r_pcrel()) {
            // The destination of the displacement, from the end of its field.
            switch (r_length) {
            case 0:
                // storedValue() does not sign-extend single bytes, hence the int8_t cast. A
                // displacement counts from the byte after its field: 0xFE at address 0x100 gives
                // -2 + 0x100 + 1 = 0xFF.
                value = uint32_t(int32_t(int8_t(parser.storedValue(&section, r_address, 0)))) + srcAddr + 1;
                kind = ka::Fixup::kindStoreX86PCRel8;
                break;
            case 1:
                value = uint32_t(parser.storedValue(&section, r_address, 1)) + srcAddr + 2;
                kind = ka::Fixup::kindStoreX86PCRel16;
                break;
            case 2:
                value = uint32_t(parser.storedValue(&section, r_address, 2)) + srcAddr + 4;
                kind = ka::Fixup::kindStoreX86PCRel32;
                break;
            default:
                throw "unsupported r_length=3 for scattered pc-rel vanilla reloc";
            }
        }
        else {
            if (r_length != 2)
                throwf("unsupported r_length=%d for scattered vanilla reloc", r_length);
            value = uint32_t(parser.storedValue(&section, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
        }
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        // The atom is chosen by r_value, not by the stored value, since a large offset can carry
        // the latter into another atom. With an atom at 0x1F0, r_value 0x200 and a stored 0x210,
        // the addend is 0x20.
        target.atom = atomAt(parser, r_value);
        // Relative to the atom, which may begin before the symbol r_value names.
        target.addend = int32_t(value - uint32_t(target.atom->_objAddress));
        parser.addFixups(src, kind, target);
        return consumed;
    }
    case GENERIC_RELOC_SECTDIFF:
    case GENERIC_RELOC_LOCAL_SECTDIFF: {
        if (!havePair)
            throw "GENERIC_RELOC_SECTDIFF missing following pair";
        ka::Fixup::Kind kind;
        uint32_t content;
        if (r_length == 1) {
            content = uint32_t(parser.storedValue(&section, r_address, 1));
            kind = ka::Fixup::kindStoreLittleEndian16;
        }
        else if (r_length == 2) {
            content = uint32_t(parser.storedValue(&section, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
        }
        else {
            throw "bad length for GENERIC_RELOC_SECTDIFF";
        }
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<x86>* fromAtom = atomAt(parser, pairValue);
        // The subtracted address may lie inside its atom, so the distance from the atom's start is
        // kept for the subtracting half of the cluster.
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        TargetDesc to;
        parser.findTargetFromAddress(r_value, to);
        // The field holds the difference of the two addresses plus any written offset; taking the
        // difference away leaves the offset. With r_value 0x300, pairValue 0x100 and content
        // 0x208, delta is 8; with content 0x1FC it is -4, which addDifferenceFixups() moves to the
        // subtracted side. The cast to int32_t is what makes the wrapped result negative.
        const int64_t delta = int32_t(content - (r_value - pairValue));
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, delta, kind);
        return consumed;
    }
    default:
        // PAIR (visited after its SECTDIFF), PB_LA_PTR, TLV: nothing.
        return consumed;
    }
}

} // namespace

// Rebuilds the target from the stored bytes and the entry, then adds the fixups that store it
// again. Only the scattered path can return true; an ordinary entry here stands alone. The
// Objective-C overrides below end in this method.
template <>
bool Section<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<x86>::SourceLocation SourceLocation;
    typedef Parser<x86>::TargetDesc TargetDesc;
    // Must come before any other field is read: both forms occupy the same bytes but lay out type,
    // length and address differently.
    if (isScattered(reloc))
        return addX86ScatteredRelocFixup(*this, parser, reloc);

    const uint32_t r_address = reloc->r_address();
    const uint8_t r_length = reloc->r_length();
    const uint32_t srcAddr = uint32_t(_machOSection->addr()) + r_address;
    TargetDesc target;
    switch (reloc->r_type()) {
    case GENERIC_RELOC_VANILLA: {
        ka::Fixup::Kind kind;
        uint32_t value;
        switch (r_length) {
        case 0:
            if (!reloc->r_pcrel())
                throw "r_length=0 and r_pcrel=0 not supported";
            value = uint32_t(int32_t(int8_t(parser.storedValue(this, r_address, 0)))) + srcAddr + 1;
            kind = ka::Fixup::kindStoreX86BranchPCRel8;
            break;
        case 1:
            value = uint32_t(parser.storedValue(this, r_address, 1));
            kind = ka::Fixup::kindStoreLittleEndian16;
            if (reloc->r_pcrel()) {
                value += srcAddr + 2;
                kind = ka::Fixup::kindStoreX86PCRel16;
            }
            break;
        case 2:
            value = uint32_t(parser.storedValue(this, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
            if (reloc->r_pcrel()) {
                // Unsigned wrap-around makes backward displacements work. A call at 0x10 to an
                // external symbol usually stores -0x14; adding 0x10 + 4 leaves 0, the addend of a
                // plain call.
                value += srcAddr + 4;
                kind = ka::Fixup::kindStoreX86BranchPCRel32;
            }
            break;
        default:
            throw "r_length=3 not supported";
        }
        const SourceLocation src = placeIn(*this, srcAddr);
        if (reloc->r_extern()) {
            // Extern entries name their target, whatever the symbol's kind.
            const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            // With the pc-relative bias already removed, what remains is the offset from the
            // symbol. The signed cast keeps a small negative one small: 0xFFFFFFFC becomes -4.
            target.addend = int32_t(value);
        }
        else {
            // In an entry that is not extern, r_symbolnum is a section number and the value is an
            // address in the object.
            parser.findTargetFromAddressAndSectionNum(value, reloc->r_symbolnum(), target);
        }
        // A dtrace site replaces the ordinary branch: addDtraceSite() has then added its own
        // fixups, and going on would add a second store at the same place. A target known only by
        // its atom has a NULL name and falls through.
        if ((kind == ka::Fixup::kindStoreX86BranchPCRel32) &&
            addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreX86DtraceProbeSite,
                          ka::Fixup::kindStoreX86DtraceIsEnabledSite))
            return false;
        parser.addFixups(src, kind, target);
        return false;
    }
    case GENERIC_RELOC_TLV: {
        if (!reloc->r_extern())
            throw "r_extern=0 and r_type=GENERIC_RLEOC_TLV not supported";
        if (r_length != 2)
            throw "r_length!=2 and r_type=GENERIC_RLEOC_TLV not supported";
        const int64_t content = parser.storedValue(this, r_address, 2);
        const SourceLocation src = placeIn(*this, srcAddr);
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        // A local symbol is bound by its address and section, taken from the symbol entry; the
        // others are bound by name.
        if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
        }
        // Set after the lookup so that the stored field is the addend in both branches. It is used
        // as it stands, with no srcAddr added even when pc-relative.
        target.addend = content;
        parser.addFixups(src, reloc->r_pcrel() ? ka::Fixup::kindStoreX86PCRel32TLVLoad
                                               : ka::Fixup::kindStoreX86Abs32TLVLoad,
                         target);
        return false;
    }
    default:
        throwf("unsupported i386 relocation type (%d)", reloc->r_type());
    }
}

//
// Objective-C 1 class references and classes (i386 only): the class named by
// a pointer to a class-name string is also referred to by its symbol.
//

namespace {

// ".objc_class_name_" followed by the C string a class-name pointer refers to
// (its stored address and section number), owned by the file.
const char* objc1ClassSymbolName(Section<x86>& section, Parser<x86>& parser,
                                 const macho_relocation_info<x86::P>* reloc) {
    Parser<x86>::TargetDesc str;
    const uint32_t content = uint32_t(parser.storedValue(&section, reloc->r_address(), 2));
    parser.findTargetFromAddressAndSectionNum(content, reloc->r_symbolnum(), str);
    // A target known only by name has no atom and is refused too, since the text must be read from
    // this file.
    if ((str.atom == NULL) || (str.atom->contentType() != ka::Atom::typeCString))
        throw "Objective-C 1 class pointer does not point to a class name string";
    const char* text = reinterpret_cast<const char*>(str.atom->contentPointer());
    // The atom's size bounds the scan, so a string without a terminator is not read past its end.
    // "Foo" with size 4 yields ".objc_class_name_Foo".
    return section.file().makeName(".objc_class_name_", text, strnlen(text, size_t(str.atom->_size)));
}

// r_length is a power of two, so 2 means four bytes. Valid for ordinary entries only; callers rule
// out scattered ones first.
template <typename P>
bool isPlainPointer(const macho_relocation_info<P>* reloc) {
    return (reloc->r_length() == 2) && !reloc->r_pcrel();
}

} // namespace

template <>
bool Objc1ClassReferences<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    if (isScattered(reloc) || (reloc->r_type() != GENERIC_RELOC_VANILLA) || !isPlainPointer(reloc))
        throw "Objective-C 1 class reference is not a plain pointer";
    const char* className = objc1ClassSymbolName(*this, parser, reloc);
    const Parser<x86>::SourceLocation src = placeIn<x86>(*this, uint32_t(this->sectionAddress()) + reloc->r_address());
    // A strong reference to the class symbol, in a cluster of its own that stores nothing. The
    // base decoder called next makes the fixups that write the pointer.
    parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindSetTargetAddress, false, className);
    return Section<x86>::addRelocFixup(parser, reloc);
}

template <>
bool ObjC1ClassSection<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    if (!isScattered(reloc) && (reloc->r_type() == GENERIC_RELOC_VANILLA)) {
        if (!isPlainPointer(reloc))
            throw "Objective-C 1 class pointer is not a plain pointer";
        // Called for its range check alone: it throws when the four bytes do not fit in the
        // section, before the place is looked up.
        parser.storedValue(this, reloc->r_address(), 2);
        const Parser<x86>::SourceLocation src =
            placeIn<x86>(*this, uint32_t(this->sectionAddress()) + reloc->r_address());
        // The superclass field names the superclass.
        if (src.offsetInAtom == 4) {
            // Offset 4 is the second 32-bit pointer of the class record. For an atom at section
            // offset 0x30, r_address 0x34 arrives here, while 0x30 and 0x38 get only the ordinary
            // fixups.
            const char* superName = objc1ClassSymbolName(*this, parser, reloc);
            parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindSetTargetAddress, false, superName);
        }
    }
    // Every entry that has not thrown gets its ordinary fixups, scattered ones included, and the
    // base decoder's result tells whether the next entry was consumed.
    return Section<x86>::addRelocFixup(parser, reloc);
}

} // namespace relocatable
} // namespace mach_o
