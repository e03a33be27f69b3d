// ARM relocations (ARM and Thumb code) to fixups.
#include "macho_relocatable_internal.h"

namespace mach_o {
namespace relocatable {

//
// ARM relocations
//

namespace {

// Sign extension of the low `bits` bits of a 32-bit value.
int32_t signExtend(uint32_t value, unsigned bits) {
    // Masks the field, then flips and subtracts the sign bit, so higher bits of the input do not
    // matter. With 26 bits, 0x03FFFFFC becomes 0x01FFFFFC after the flip and -4 after subtracting
    // 0x02000000. `bits` must be 1 to 32, as 0 would make the shift undefined.
    const uint32_t sign = uint32_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int32_t((value ^ sign) - sign);
}

// ARM `b`/`bl`/`blx`: the distance from the instruction to its destination.
int32_t armBranch24Displacement(uint32_t instruction) {
    // The 24-bit field counts words, hence the shift to a 26-bit byte offset, and the 8 is how far
    // ahead of the instruction ARM code sees its program counter. For 0xEBFFFFFE the field gives
    // -8 and the result is 0, a branch to itself.
    int32_t displacement = signExtend((instruction & 0x00FFFFFF) << 2, 26) + 8;
    // blx with an immediate: the H bit selects the halfword.
    if ((instruction & 0xFE000000) == 0xFA000000)
        displacement += int32_t((instruction >> 24) & 1) << 1;
    return displacement;
}

// Thumb `bl`/`blx`: the distance from the instruction + 4 to its destination.
int32_t thumbBranch22Displacement(uint32_t instruction) {
    // The word is read little-endian, so the first halfword of the instruction is in the low 16
    // bits and the second in the high 16. Bits 29 and 27 here are therefore bits 13 and 11 of the
    // second halfword.
    const uint32_t s = (instruction >> 10) & 1;
    const uint32_t j1 = (instruction >> 29) & 1;
    const uint32_t j2 = (instruction >> 27) & 1;
    const uint32_t imm10 = instruction & 0x3FF;
    const uint32_t imm11 = (instruction >> 16) & 0x7FF;
    // The two J bits are stored relative to the sign, and each yields 1 when it equals it. For
    // 0xFFFEF7FF all of s, j1 and j2 are 1, the assembled value is 0x1FFFFFC, and the result is
    // -4, which the callers' + 4 turns into a branch to itself.
    const uint32_t i1 = (j1 == s) ? 1 : 0;
    const uint32_t i2 = (j2 == s) ? 1 : 0;
    return signExtend((s << 24) | (i1 << 23) | (i2 << 22) | (imm10 << 12) | (imm11 << 1), 25);
}

// The 16-bit immediate of an ARM or Thumb-2 `movw`/`movt`.
uint32_t movImmediate(uint32_t instruction, bool thumb) {
    // Both encodings scatter the same 16 bits differently. The ARM word 0xE3010234 gives 1 and
    // 0x234, and the Thumb word 0x2034F241 gives 1, 0, 2 and 0x34; both make 0x1234.
    if (thumb)
        return ((instruction & 0xF) << 12) | (((instruction >> 10) & 1) << 11) | (((instruction >> 28) & 7) << 8) |
               ((instruction >> 16) & 0xFF);
    return (((instruction >> 16) & 0xF) << 12) | (instruction & 0xFFF);
}

// A `movw`/`movt` relocation's r_length: bit 0 the half (high when set), bit 1
// the instruction set (Thumb when set). The full value from the instruction's
// half and the other half carried by the pair.
uint32_t halfValue(uint8_t r_length, uint32_t instruction, uint32_t otherHalf) {
    // Either half leads to the same full value: a high immediate of 0x0001 with 0x2345 from the
    // pair, or a low immediate of 0x2345 with 0x0001 from the pair, gives 0x00012345. The pair's
    // half comes from a wider address field, so it is cut to 16 bits first.
    const uint32_t immediate = movImmediate(instruction, (r_length & 2) != 0);
    otherHalf &= 0xFFFF;
    return ((r_length & 1) != 0) ? ((immediate << 16) | otherHalf) : ((otherHalf << 16) | immediate);
}

// Reads the same two bits as halfValue, so that the half decoded and the half stored agree. After
// the mask only 3 is left for the default.
ka::Fixup::Kind halfStoreKind(uint8_t r_length) {
    switch (r_length & 3) {
    case 0:
        return ka::Fixup::kindStoreARMLow16;
    case 1:
        return ka::Fixup::kindStoreARMHigh16;
    case 2:
        return ka::Fixup::kindStoreThumbLow16;
    default:
        return ka::Fixup::kindStoreThumbHigh16;
    }
}

// A scattered ARM entry: r_value holds the target's address. Returns whether
// the entry after it, its pair, was consumed.
bool addArmScatteredRelocFixup(Section<arm>& section, Parser<arm>& parser, const macho_relocation_info<arm::P>* reloc) {
    typedef Parser<arm>::SourceLocation SourceLocation;
    typedef Parser<arm>::TargetDesc TargetDesc;
    const macho_scattered_relocation_info<arm::P>* sreloc = asScattered(reloc);
    const uint32_t r_address = sreloc->r_address();
    const uint8_t r_length = sreloc->r_length();
    const uint32_t r_value = sreloc->r_value();
    // r_address counts from the start of the section. Address arithmetic stays in 32 unsigned bits
    // and wraps, and differences become signed only when they are cast to int32_t.
    const uint32_t srcAddr = uint32_t(section.machoSection()->addr()) + r_address;

    // The pair, always consumed.
    bool havePair = false;
    uint32_t pairAddress = 0;
    uint32_t pairValue = 0;
    // The pair may be scattered or plain. Both forms supply r_address, where the half relocations
    // keep the other 16 bits, but only a scattered pair supplies the r_value that the differences
    // subtract.
    if (const macho_relocation_info<arm::P>* next = followingReloc(parser, section, reloc)) {
        if (isScattered(next)) {
            if (asScattered(next)->r_type() == ARM_RELOC_PAIR) {
                havePair = true;
                pairAddress = asScattered(next)->r_address();
                pairValue = asScattered(next)->r_value();
            }
        }
        else if (next->r_type() == ARM_RELOC_PAIR) {
            havePair = true;
            pairAddress = next->r_address();
        }
    }

    switch (sreloc->r_type()) {
    case ARM_RELOC_VANILLA: {
        // r_length is the base-2 logarithm of the size, so 2 means a 4-byte word.
        if (r_length != 2)
            throw "bad length for ARM_RELOC_VANILLA";
        const uint32_t word = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        // The atom is chosen by r_value and not by the stored word, which may point outside it.
        // With an atom at 0x1000 and a word of 0x0FF0, the target stays that atom and the addend
        // is -0x10.
        target.atom = parser.findAtomByAddress(r_value);
        if (target.atom == NULL)
            throwf("bad r_value (0x%08X) for ARM_RELOC_VANILLA\n", r_value);
        target.addend = int32_t(word - uint32_t(target.atom->_objAddress));
        // A pointer to Thumb code has bit 0 set as a mark, not as an offset: a word of 0x2001 for
        // an atom at 0x2000 must give addend 0, not 1.
        if (target.atom->isThumb())
            target.addend &= -2;
        parser.addFixups(src, ka::Fixup::kindStoreLittleEndian32, target);
        return havePair;
    }
    case ARM_RELOC_BR24:
    case ARM_THUMB_RELOC_BR22: {
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        uint32_t destination;
        ka::Fixup::Kind kind;
        if (sreloc->r_type() == ARM_RELOC_BR24) {
            destination = srcAddr + uint32_t(armBranch24Displacement(instruction));
            kind = ka::Fixup::kindStoreARMBranch24;
        }
        else {
            // Thumb code sees its program counter 4 bytes ahead; thumbBranch22Displacement leaves
            // that out, while the ARM helper already includes its 8.
            destination = srcAddr + 4 + uint32_t(thumbBranch22Displacement(instruction));
            if ((instruction & 0xF8000000) == 0xE8000000)
                destination &= -4;
            kind = ka::Fixup::kindStoreThumbBranch22;
        }
        TargetDesc target;
        target.atom = atomAt(parser, r_value);
        // r_value names the atom and the decoded branch says where it lands, so a branch to 0x1010
        // with an atom at 0x1000 gets addend 0x10.
        target.addend = int32_t(destination - uint32_t(target.atom->_objAddress));
        parser.addFixups(src, kind, target);
        return havePair;
    }
    case ARM_RELOC_SECTDIFF:
    case ARM_RELOC_LOCAL_SECTDIFF: {
        if (!havePair)
            throw "ARM_RELOC_SECTDIFF missing following pair";
        if (r_length != 2)
            throw "bad length for ARM_RELOC_SECTDIFF";
        const uint32_t word = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<arm>* fromAtom = atomAt(parser, pairValue);
        // The place being subtracted need not be the start of an atom, so its offset within
        // `fromAtom` is kept.
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        TargetDesc to;
        uint32_t toOffset = 0;
        to.atom = parser.findAtomByAddressOrLocalTargetOfStub(r_value, &toOffset);
        to.addend = int32_t(toOffset);
        // What the word holds beyond the plain difference of the two addresses. With r_value
        // 0x3000, pairValue 0x1000 and a word of 0x2008, the delta is 8.
        int64_t delta = int32_t(word - (r_value - pairValue));
        if (to.atom->isThumb())
            delta &= -2;
        // The group fixup is a cluster of its own at offset 0 of the referring atom, apart from
        // the fixups that compute the difference.
        if (to.atom->contentType() == ka::Atom::typeLSDA)
            parser.addFixup(SourceLocation(src.atom, 0), ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateLSDA,
                            to.atom);
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, delta, ka::Fixup::kindStoreLittleEndian32);
        return havePair;
    }
    case ARM_RELOC_HALF: {
        if (!havePair)
            throw "scattered ARM_RELOC_HALF reloc missing following pair";
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        target.atom = atomAt(parser, r_value);
        const uint32_t value = halfValue(r_length, instruction, pairAddress);
        // Three fixups at one location form a single cluster: set the target, add the addend,
        // store one half. The addend comes from the full 32-bit value, and the cast through
        // int32_t keeps it negative when widened: 0x1FF0 against an atom at 0x2000 gives -0x10.
        addSetTargetAddress(parser, src, ka::Fixup::cluster1of3, target);
        parser.addFixup(src, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend,
                        uint64_t(int64_t(int32_t(value - uint32_t(target.atom->_objAddress)))));
        parser.addFixup(src, ka::Fixup::cluster3of3, halfStoreKind(r_length));
        return true;
    }
    case ARM_RELOC_HALF_SECTDIFF: {
        if (!havePair)
            throw "ARM_RELOC_HALF_SECTDIFF reloc missing following pair";
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<arm>* fromAtom = atomAt(parser, pairValue);
        TargetDesc to;
        to.atom = atomAt(parser, r_value);
        uint32_t value = halfValue(r_length, instruction, pairAddress);
        if (to.atom->isThumb())
            value &= -2;
        // The instruction encodes a difference, so adding pairValue restores the destination:
        // 0x2008 + 0x1000 is 0x3008, or addend 8 for an atom at 0x3000. The whole excess is now in
        // the addend, which is why the delta passed below is 0.
        to.addend = int32_t(value + pairValue - uint32_t(to.atom->_objAddress));
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, 0, halfStoreKind(r_length));
        return true;
    }
    default:
        throwf("unknown ARM scattered relocation type %d", sreloc->r_type());
    }
}

} // namespace

// Turns one relocation entry into fixups. A true result means that the following entry was used as
// its pair, so the caller must not process that entry by itself.
template <>
bool Section<arm>::addRelocFixup(Parser<arm>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<arm>::SourceLocation SourceLocation;
    typedef Parser<arm>::TargetDesc TargetDesc;
    // Scattered entries lay out their bits differently, so this test has to come before any field
    // is read through the plain form.
    if (isScattered(reloc))
        return addArmScatteredRelocFixup(*this, parser, reloc);

    const uint32_t r_address = reloc->r_address();
    const uint8_t r_type = reloc->r_type();
    const uint8_t r_length = reloc->r_length();
    const uint32_t srcAddr = uint32_t(_machOSection->addr()) + r_address;

    // The target named by a symbol; a name defined in Thumb code is marked.
    TargetDesc target;
    // A target bound by name has no atom to ask isThumb(), so the mark is taken from the symbol
    // itself.
    bool thumbName = false;
    if (reloc->r_extern()) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        if (parser.boundByAddress(sym)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            thumbName = ((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_desc() & N_ARM_THUMB_DEF) != 0);
        }
    }

    switch (r_type) {
    case ARM_RELOC_VANILLA: {
        if (r_length != 2)
            throw "bad length for ARM_RELOC_VANILLA";
        const uint32_t word = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        // In an external entry the word is just the addend to the symbol. In a local one it is the
        // destination address, and r_symbolnum is a section number instead of a symbol index.
        if (reloc->r_extern()) {
            target.addend = int32_t(word);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            parser.findTargetFromAddressAndSectionNum(word, reloc->r_symbolnum(), target);
            // The lookup may leave a name instead of an atom, so the atom is tested before use.
            if (target.atom != NULL) {
                if (target.atom->isThumb())
                    target.addend &= -2;
                // A pointer to exception data ties that data to the function.
                if (target.atom->contentType() == ka::Atom::typeLSDA)
                    parser.addFixup(SourceLocation(src.atom, 0), ka::Fixup::cluster1of1,
                                    ka::Fixup::kindGroupSubordinateLSDA, target.atom);
            }
        }
        parser.addFixups(src, ka::Fixup::kindStoreLittleEndian32, target);
        return false;
    }
    case ARM_RELOC_BR24: {
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        const uint32_t destination = srcAddr + uint32_t(armBranch24Displacement(instruction));
        // An external branch is encoded as if its symbol were at address 0, so the decoded
        // destination is itself the addend. At 0x100, 0xEBFFFFBE decodes to -0x100, giving
        // destination and addend 0.
        if (reloc->r_extern()) {
            target.addend = int32_t(destination);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            parser.findTargetFromAddressAndSectionNum(destination, reloc->r_symbolnum(), target);
        }
        // A call to a dtrace symbol gets a probe-site fixup in place of the branch, so the
        // ordinary fixup is added only when addDtraceSite declines.
        if (!addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreARMDtraceProbeSite,
                           ka::Fixup::kindStoreARMDtraceIsEnabledSite))
            parser.addFixups(src, ka::Fixup::kindStoreARMBranch24, target);
        return false;
    }
    case ARM_THUMB_RELOC_BR22: {
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        // Rounding the sum down for blx equals rounding the program counter first, since its
        // displacement is a multiple of 4: at 0x1002 with displacement 0x100, 0x1106 becomes
        // 0x1104.
        uint32_t destination = srcAddr + 4 + uint32_t(thumbBranch22Displacement(instruction));
        // blx goes to ARM code, at a multiple of 4.
        if ((instruction & 0xD0000000) == 0xC0000000)
            destination &= -4;
        if (reloc->r_extern())
            target.addend = int32_t(destination);
        else
            parser.findTargetFromAddressAndSectionNum(destination, reloc->r_symbolnum(), target);
        if (!addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreThumbDtraceProbeSite,
                           ka::Fixup::kindStoreThumbDtraceIsEnabledSite))
            parser.addFixups(src, ka::Fixup::kindStoreThumbBranch22, target);
        return false;
    }
    case ARM_THUMB_32BIT_BRANCH:
        return false;
    case ARM_RELOC_HALF: {
        // One instruction holds only 16 bits of the value, so the pair must be present before
        // anything can be decoded. It is consumed here, hence the true result below.
        const macho_relocation_info<P>* next = followingReloc(parser, *this, reloc);
        if ((next == NULL) || (relocType(next) != ARM_RELOC_PAIR))
            throw "for ARM_RELOC_HALF, next reloc is not ARM_RELOC_PAIR";
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        const uint32_t value = halfValue(r_length, instruction, next->r_address());
        if (reloc->r_extern()) {
            target.addend = int32_t(value);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            // By address, not by section number; a stub is a name.
            parser.findTargetFromAddress(value, target);
            if ((target.atom != NULL) && target.atom->isThumb())
                target.addend &= -2;
        }
        parser.addFixups(src, halfStoreKind(r_length), target);
        return true;
    }
    default:
        // A pair entry that no preceding relocation consumed also ends here, as do difference
        // relocations in plain form.
        throwf("unknown relocation type %d", r_type);
    }
}

//
// Objective-C 1 sections: i386 only.
//

template <>
bool Objc1ClassReferences<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<P>*) {
    // Fails before looking at either argument, so an object with a relocation in such a section is
    // refused rather than parsed without its fixups.
    throw "Objective-C 1 class references are not supported for arm";
}

template <>
bool ObjC1ClassSection<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 classes are not supported for arm";
}

} // namespace relocatable
} // namespace mach_o
