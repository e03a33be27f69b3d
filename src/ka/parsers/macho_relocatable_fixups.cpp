// Relocations to fixups: the relocation walk of a section, the lookups that
// map an address, a section number, a symbol or an indirect-table slot to a
// target, the one routine that turns a store kind and a target into a fixup
// cluster, the follow-ons that keep atoms together, data-in-code markers, and
// the non-lazy pointers whose fixups come from the indirect symbol table. The
// decoding of each relocation type is its architecture's file.
#include "macho_relocatable_internal.h"

#include <cstring>

namespace mach_o {
namespace relocatable {

//
// Parser: lookups
//

template <typename A>
Section<A>* Parser<A>::sectionForNum(unsigned int num) {
    // Section numbers in symbols and relocations count from 1, so number 1 is `_sectionsStart[0]`,
    // and 0 names no section. The range test comes before the subtraction because `num - 1` would
    // wrap for 0.
    if ((num != 0) && (num <= _machOSectionsCount)) {
        const macho_section<P>* record = &_sectionsStart[num - 1];
        for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
            Section<A>* sect = _file->_sectionsArray[i];
            // Matching the record's address instead of indexing `_sectionsArray` leaves that array
            // free to have its own order and to hold sections without a record. A valid number
            // whose record has no Section object ends in the throw below.
            if (sect->machoSection() == record)
                return sect;
        }
    }
    throwf("sectionForNum(%u) section number not for any section", num);
}

// Throws instead of returning NULL, so callers use the result without a test.
template <typename A>
Section<A>* Parser<A>::sectionForAddress(pint_t addr) {
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
        const macho_section<P>* sect = _file->_sectionsArray[i]->machoSection();
        // The end is computed in 64 bits so that a section touching the top of a 32-bit address
        // space does not wrap: 0xFFFFF000 + 0x1000 is 0x100000000 here, not 0. Sections without a
        // Mach-O record have no address and are passed over.
        if ((sect != NULL) && (sect->addr() <= addr) && (uint64_t(addr) < uint64_t(sect->addr()) + sect->size()))
            return _file->_sectionsArray[i];
    }
    // A zero-size section at exactly the address.
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
        // This second pass runs only after the first has failed, so a section that really holds
        // the byte wins over an empty one that starts at the same address.
        const macho_section<P>* sect = _file->_sectionsArray[i]->machoSection();
        if ((sect != NULL) && (sect->size() == 0) && (sect->addr() == addr))
            return _file->_sectionsArray[i];
    }
    throwf("sectionForAddress(0x%llX) address not in any section", (unsigned long long)addr);
}

// The result can be NULL although the section lookup throws: a section may cover the address and
// still have no atom there. Callers have to test it.
template <typename A>
Atom<A>* Parser<A>::findAtomByAddress(pint_t addr) {
    return sectionForAddress(addr)->findAtomByAddress(addr);
}

// NULL tells the caller that the address is in the symbol stubs, but the plain lookup can return
// NULL as well, so it does not prove a stub.
template <typename A>
Atom<A>* Parser<A>::findAtomByAddressOrNullIfStub(pint_t addr) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size()))
        return NULL;
    return findAtomByAddress(addr);
}

// Unlike `findTargetFromAddress`, which turns a stub into a reference by name, this needs a real
// atom of this file, so a stub is followed through its symbol to the definition and anything else
// is a failure. The result is never NULL.
template <typename A>
Atom<A>* Parser<A>::findAtomByAddressOrLocalTargetOfStub(pint_t addr, uint32_t* offsetInAtom) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size())) {
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        // A global weak definition may lose to another file's copy at link time, so tying the
        // caller to this file's atom would be wrong. Private externs and names starting with 'l'
        // are let through.
        if ((sym.n_desc() & N_WEAK_DEF) && (sym.n_type() & N_EXT) && !(sym.n_type() & N_PEXT) &&
            (nameFromSymbol(sym)[0] != 'l'))
            throwf("malformed .o file, stub at address 0x%llX leads to global weak definition %s",
                   (unsigned long long)addr, nameFromSymbol(sym));
        Atom<A>* target = findAtomByName(nameFromSymbol(sym));
        if (target == NULL)
            throwf("malformed .o file, stub at address 0x%llX leads to %s, which is not defined in this file",
                   (unsigned long long)addr, nameFromSymbol(sym));
        *offsetInAtom = 0;
        // A stub stands for the start of its function, so the offset is 0 wherever in the stub the
        // address fell. Only the direct path below computes a real offset.
        return target;
    }
    Atom<A>* target = findAtomByAddress(addr);
    if (target == NULL)
        throwNoAtomAt(addr);
    *offsetInAtom = uint32_t(addr - target->_objAddress);
    return target;
}

// Scans the whole atom list on every call and returns the first atom of that name. Unnamed atoms
// are skipped, since `strcmp` needs a string.
template <typename A>
Atom<A>* Parser<A>::findAtomByName(const char* name) {
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        const char* atomName = atom->name();
        if ((atomName != NULL) && (std::strcmp(atomName, name) == 0))
            return atom;
    }
    return NULL;
}

template <typename A>
void Parser<A>::targetFromSymbol(const macho_nlist<P>& sym, TargetDesc& target) {
    // The two branches treat `target.addend` differently: the lookup by address overwrites it,
    // while the reference by name leaves the caller's value alone. An addend of the caller's own
    // must therefore be added after this call.
    if (boundByAddress(sym)) {
        findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
    }
    else {
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
    }
}

// Finds the section from the address alone. Use `findTargetFromAddressAndSectionNum` when the
// section is known, because only that one can place an address lying outside the section it
// belongs to.
template <typename A>
void Parser<A>::findTargetFromAddress(pint_t addr, TargetDesc& target) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size())) {
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
        // The distance into the stub is dropped: the reference is to the symbol, not to the stub's
        // bytes.
        target.addend = 0;
        return;
    }
    Section<A>* section = sectionForAddress(addr);
    target.atom = section->findAtomByAddress(addr);
    if (target.atom == NULL)
        throwNoAtomAt(addr);
    // `name` and `weakImport` keep their old values on this path. `addFixups` ignores both once
    // `atom` is set, taking the atom's own name where it binds by name.
    target.addend = int64_t(addr - target.atom->_objAddress);
}

// Every path that returns sets the addend. Either `atom` is set, or `atom` is NULL and `name`
// holds the symbol to bind to.
template <typename A>
void Parser<A>::findTargetFromAddressAndSectionNum(pint_t addr, unsigned int sectNum, TargetDesc& target) {
    if (sectNum == R_ABS) {
        // An absolute value: an absolute symbol of that value.
        if (_absoluteSection != NULL) {
            // Absolute symbols have no section to search, so the value itself is the key, and a
            // value that no absolute symbol has is a failure.
            target.atom = _absoluteSection->findAbsAtomForValue(addr);
            if (target.atom != NULL) {
                target.name = NULL;
                target.weakImport = false;
                target.addend = 0;
                return;
            }
        }
        throw "R_ABS reloc but no absolute symbol at target address";
    }

    // A `_stubsSectionNum` of 0 means the object has no stubs section. Testing it first also
    // guarantees that `_stubsMachOSection` is meant to be used below.
    if ((_stubsSectionNum != 0) && (sectNum == _stubsSectionNum)) {
        // A call into a stub: the target is the stub's symbol.
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        if (boundByAddress(sym)) {
            // The symbol is looked up once: one that leads back into the stubs
            // would be followed for ever.
            if (sym.n_sect() == _stubsSectionNum)
                throwf("malformed .o file, stub at address 0x%llX leads back into the stubs",
                       (unsigned long long)addr);
            // The recursion is one level deep at most: the check above has ruled out the stubs
            // section, so the inner call cannot enter this branch again.
            findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            return;
        }
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
        target.addend = 0;
        return;
    }

    Section<A>* section = sectionForNum(sectNum);
    target.name = NULL;
    target.weakImport = false;
    target.atom = section->findAtomByAddress(addr);
    // An address computed from a symbol and an offset may fall outside its section. The section
    // number still tells which section was meant, so the nearest end of that section serves as the
    // base.
    if (target.atom == NULL) {
        const macho_section<P>* sect = section->machoSection();
        const pint_t sectStart = sect->addr();
        const pint_t sectEnd = sect->addr() + sect->size();
        if (addr < sectStart) {
            // Before the section: relative to its first atom.
            target.atom = section->findAtomByAddress(sectStart);
        }
        else if (addr >= sectEnd) {
            // Past the end: relative to its last atom.
            if (sectEnd != sectStart)
                target.atom = section->findAtomByAddress(sectEnd - 1);
            else
                target.atom = section->findAtomByAddress(sectStart);
        }
        if (target.atom == NULL)
            throwNoAtomAt(addr);
    }
    // Both operands are widened before subtracting so that a 32-bit address below the atom gives a
    // negative addend. With address 0xFC and the first atom at 0x100 the result is -4; a 32-bit
    // subtraction would have left 0xFFFFFFFC, a large positive number.
    target.addend = int64_t(uint64_t(addr) - uint64_t(target.atom->_objAddress));
}

template <typename A>
uint32_t Parser<A>::indirectSymbol(uint32_t indirectIndex) {
    // The index comes from the object's own fields, so it is checked before the table is read. The
    // entry is then read in the object's byte order.
    if (indirectIndex >= _indirectTableCount)
        throw "indirect symbol index out of range";
    return E::get32(&_indirectTable[indirectIndex]);
}

// The section's slots map in order onto consecutive entries of the indirect table, starting at
// `reserved1`. The address must not be below the section's start.
template <typename A>
uint32_t Parser<A>::symbolIndexFromIndirectSectionAddress(pint_t addr, const macho_section<P>* sect) {
    uint32_t elementSize = 0;
    switch (sect->flags() & SECTION_TYPE) {
    case S_SYMBOL_STUBS:
        // Stubs have no fixed size; the section header gives it in `reserved2`. Pointer sections
        // use the architecture's pointer width.
        elementSize = sect->reserved2();
        break;
    case S_LAZY_SYMBOL_POINTERS:
    case S_NON_LAZY_SYMBOL_POINTERS:
        elementSize = sizeof(pint_t);
        break;
    default:
        throw "section does not use inirect symbol table";
    }
    // Guards the division below, as the size of a stub comes straight from the object.
    if (elementSize == 0)
        throwf("malformed .o file, symbol stub section %.16s,%.16s has a stub size of 0", sect->segname(),
               sect->sectname());
    // The division rounds down, so an address inside a slot finds that slot. With stubs of 6 bytes
    // at 0x200 and `reserved1` 10, address 0x20D gives 13 / 6 = 2 and table entry 12.
    const uint64_t indexInSection = (uint64_t(addr) - sect->addr()) / elementSize;
    const uint64_t indirectIndex = uint64_t(sect->reserved1()) + indexInSection;
    // Checked while still 64 bits wide: narrowing first could turn a huge index into a small one
    // that passes.
    if (indirectIndex >= _indirectTableCount)
        throw "indirect symbol index out of range";
    return indirectSymbol(uint32_t(indirectIndex));
}

// An exact match returns at once. Otherwise the answer is the last symbol in table order that lies
// below the address, so it depends on the order of the table. The result is never NULL.
template <typename A>
const char* Parser<A>::scanSymbolTableForAddress(uint64_t addr) {
    const char* closestSymName = NULL;
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        const macho_nlist<P>& sym = _symbols[i];
        if ((sym.n_type() & N_STAB) != 0)
            continue;
        if ((sym.n_type() & N_TYPE) != N_SECT)
            continue;
        if (sym.n_value() == addr)
            return nameFromSymbol(sym);
        if (sym.n_value() < addr) {
            // A symbol at address 0 is taken only while nothing else has been found, so it does
            // not displace a candidate with a non-zero address.
            if ((sym.n_value() != 0) || (closestSymName == NULL))
                closestSymName = nameFromSymbol(sym);
        }
    }
    return (closestSymName != NULL) ? closestSymName : "unknown";
}

//
// Fixups: the collection, the relocation walk and the fixups every section gets
//

template <typename A>
void Parser<A>::countFixupOfNewRun(Atom<A>* atom) {
    // A run is a stretch of consecutive fixups for one atom. Adding fixups for atoms A, A, B, A
    // makes the runs A, B, A; at the third run A's count is already 3, which sets
    // `_fixupsInManyRuns`, since A's fixups no longer lie side by side.
    atom->incrementFixupCount();
    if (atom == _fixupRunAtom)
        return;
    // The new fixup is counted already: more means earlier fixups.
    if (atom->_fixupsCount != 1)
        _fixupsInManyRuns = true;
    _fixupRuns.push_back(FixupRun{atom, uint32_t(fixupCount())});
    _fixupRunAtom = atom;
}

// Makes room for `count` fixups in total, not for `count` more, and never shrinks the storage.
// Growing moves the fixups, so pointers into the old block become invalid while indices stay good.
template <typename A>
void Parser<A>::reserveFixups(size_t count) {
    const size_t made = fixupCount();
    if (count <= size_t(_fixupsLimit - _fixups.get()))
        return;
    ka::Fixup* storage = static_cast<ka::Fixup*>(::operator new(count * sizeof(ka::Fixup)));
    // The copy is skipped when nothing has been made, because the old pointer may then be null and
    // `memcpy` does not accept null even for zero bytes.
    if (made != 0)
        std::memcpy(static_cast<void*>(storage), _fixups.get(), made * sizeof(ka::Fixup));
    // `made` was read before this point because the count depends on the pointers replaced here.
    // All three must change together.
    _fixups.reset(storage);
    _fixupsNext = storage + made;
    _fixupsLimit = storage + count;
}

template <typename A>
void Parser<A>::growFixups() {
    // Doubling keeps the total copying proportional to the number of fixups. The first call gives
    // 64 places, and a full block of 64 grows to 128.
    reserveFixups(std::max<size_t>(2 * fixupCount(), 64));
}

// Reports the store noted in `_storeOutsideIndex` and `_storeOutsideAtom`. An index is used
// because the storage may have been moved since the note was made.
template <typename A>
void Parser<A>::failStoreOutside() {
    const ka::Fixup& fixup = _fixups.get()[_storeOutsideIndex];
    throwf("%u-byte store at offset 0x%X reaches past the end of %s (size 0x%llX)", ka::Fixup::storeWidth(fixup.kind),
           fixup.offsetInAtom, _storeOutsideAtom->name(), (unsigned long long)_storeOutsideAtom->size());
}

template <typename A>
void Section<A>::makeFixups(Parser<A>& parser, const InfoArrays&) {
    // Fixups from the relocations. A failure names the section and the entry.
    const macho_relocation_info<P>* relocs =
        reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + _machOSection->reloff());
    const uint32_t relocCount = _machOSection->nreloc();
    for (uint32_t r = 0; r < relocCount; ++r) {
        try {
            // Clears the note for each entry, so that the check after decoding speaks only of
            // stores made by this relocation.
            parser.forgetStoresOutside();
            const bool consumedPair = addRelocFixup(parser, &relocs[r]);
            // Stays inside the try block so that a store past the atom's end is reported with the
            // section name and relocation number too.
            parser.checkStoresInside();
            // Some relocations take two entries, and the decoder returns true when it has used the
            // following one. Stepping only after the check keeps the first entry's number in a
            // failure message.
            if (consumedPair)
                ++r;
        }
        catch (const char* msg) {
            throwf("in section %s,%s reloc %u: %s", this->segmentName(), this->sectionName(), r, msg);
        }
    }

    // Follow-ons.
    addFollowOns(parser);

    // "L$start$" labels.
    if (parser.hasDataInCodeLabels() && (this->type() == ka::Section::typeCode))
        addDataInCodeLabels(parser);

    // Data-in-code entries.
    if (this->type() == ka::Section::typeCode)
        addDataInCodeEntries(parser);

    // Aliases stay in front of what follows them.
    if (_hasAliases && !addFollowOnFixups())
        addAliasFollowOns(parser);
}

// A follow-on fixup ties an atom to the one after it, so the last atom gets none; hence the bound
// `p + 1`.
template <typename A>
void Section<A>::addFollowOns(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    if (addFollowOnFixups()) {
        // An object whose atoms cannot be scattered keeps every atom before the next.
        for (Atom<A>* p = _beginAtoms; (p + 1) < _endAtoms; ++p)
            parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, p + 1);
    }
    else if (this->type() == ka::Section::typeCode) {
        // Unnamed code stays right after the named atom before it.
        for (Atom<A>* p = _beginAtoms; (p + 1) < _endAtoms; ++p) {
            // Only a named atom followed by an unnamed one is tied. In a row of named, unnamed,
            // unnamed, this adds one follow-on, between the first two.
            if ((p->symbolTableInclusion() == ka::Atom::symbolTableIn) &&
                ((p + 1)->symbolTableInclusion() == ka::Atom::symbolTableNotIn))
                parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, p + 1);
        }
    }
}

// Turns "L$start$" symbols into markers in the atom that contains them. The scan covers the whole
// symbol table and runs once for every code section.
template <typename A>
void Section<A>::addDataInCodeLabels(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    const uint64_t sectStart = _machOSection->addr();
    const uint64_t sectEnd = sectStart + _machOSection->size();
    for (uint32_t i = 0; i < parser.symbolCount(); ++i) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(i);
        if ((sym.n_type() & N_STAB) != 0)
            continue;
        if ((sym.n_type() & N_TYPE) != N_SECT)
            continue;
        const char* symName = parser.nameFromSymbol(sym);
        if (!startsWith(symName, "L$start$"))
            continue;
        // Keeps a label to the section that holds it; without this test every code section would
        // try to place every label.
        if ((sym.n_value() < sectStart) || (sym.n_value() >= sectEnd))
            continue;
        // Skips the 8 characters of "L$start$", so "L$start$data$7" is compared from "data$7" on.
        const char* kindName = &symName[8];
        // A "code$" label says that instructions resume, so it maps to the end marker; the other
        // known labels each open a range.
        ka::Fixup::Kind kind;
        if (std::strncmp(kindName, "data$", 5) == 0)
            kind = ka::Fixup::kindDataInCodeStartData;
        else if (std::strncmp(kindName, "code$", 5) == 0)
            kind = ka::Fixup::kindDataInCodeEnd;
        else if (std::strncmp(kindName, "jt8$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT8;
        else if (std::strncmp(kindName, "jt16$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT16;
        else if (std::strncmp(kindName, "jt32$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT32;
        else if (std::strncmp(kindName, "jta32$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJTA32;
        else {
            warning("unknown L$start$ label %s in file %s", symName, _file.path());
            continue;
        }
        Atom<A>* inAtom = this->findAtomByAddress(sym.n_value());
        if (inAtom == NULL)
            throwNoAtomAt(sym.n_value());
        parser.addFixup(SourceLocation(inAtom, uint32_t(sym.n_value() - inAtom->_objAddress)),
                        ka::Fixup::cluster1of1, kind);
    }
}

template <typename A>
void Section<A>::addDataInCodeEntries(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    const uint64_t sectStart = _machOSection->addr();
    const uint64_t sectEnd = sectStart + _machOSection->size();
    for (const macho_data_in_code_entry<P>* p = parser.dataInCodeStart(); p < parser.dataInCodeEnd(); ++p) {
        // In an object the entry's offset is used as an address: it is compared with section
        // addresses directly and then looked up as one.
        const uint32_t offset = p->offset();
        if ((offset < sectStart) || (offset >= sectEnd))
            continue;
        // An entry of unknown kind is still marked, as plain data, after a warning.
        ka::Fixup::Kind kind = ka::Fixup::kindDataInCodeStartData;
        switch (p->kind()) {
        case DICE_KIND_DATA:
            kind = ka::Fixup::kindDataInCodeStartData;
            break;
        case DICE_KIND_JUMP_TABLE8:
            kind = ka::Fixup::kindDataInCodeStartJT8;
            break;
        case DICE_KIND_JUMP_TABLE16:
            kind = ka::Fixup::kindDataInCodeStartJT16;
            break;
        case DICE_KIND_JUMP_TABLE32:
            kind = ka::Fixup::kindDataInCodeStartJT32;
            break;
        case DICE_KIND_ABS_JUMP_TABLE32:
            kind = ka::Fixup::kindDataInCodeStartJTA32;
            break;
        default:
            warning("uknown LC_DATA_IN_CODE kind (%d) at offset 0x%08X", p->kind(), offset);
            break;
        }
        Atom<A>* inAtom = this->findAtomByAddress(offset);
        if (inAtom == NULL)
            throwNoAtomAt(offset);
        const uint64_t startOffset = offset - inAtom->_objAddress;
        // The end is one past the last byte, so it may equal the atom's size. In an atom at 0x40
        // of size 0x20, an entry at 0x50 of length 0x10 gives 0x10 to 0x20 and passes; length 0x11
        // fails.
        const uint64_t endOffset = startOffset + p->length();
        // The range ends inside the atom it starts in.
        if (endOffset > inAtom->_size)
            throwf("LC_DATA_IN_CODE entry at offset 0x%08X of length %u runs past the end of %s", offset,
                   unsigned(p->length()), inAtom->name());
        parser.addFixup(SourceLocation(inAtom, uint32_t(startOffset)), ka::Fixup::cluster1of1, kind);
        parser.addFixup(SourceLocation(inAtom, uint32_t(endOffset)), ka::Fixup::cluster1of1,
                        ka::Fixup::kindDataInCodeEnd);
    }
}

// Called only when `addFollowOns` has not already tied every atom to its neighbour, which would
// make these fixups duplicates.
template <typename A>
void Section<A>::addAliasFollowOns(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    for (Atom<A>* p = _beginAtoms; p < _endAtoms; ++p) {
        if (!p->isAlias())
            continue;
        // An alias has its target directly behind it at the same address, so it can never be the
        // section's last atom. Code that orders the atoms has to keep this, as `p + 1` is taken as
        // the target.
        KA_ASSERT(p < &_endAtoms[-1]);
        Atom<A>* targetOfAlias = p + 1;
        KA_ASSERT(p->_objAddress == targetOfAlias->_objAddress);
        parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, targetOfAlias);
    }
}

//
// The cluster builder
//

template <typename A>
void Parser<A>::addFixups(const SourceLocation& src, ka::Fixup::Kind setKind, const TargetDesc& target) {
    // The first kind: a store without addend has a combined form for some kinds.
    ka::Fixup::Kind firstKind = ka::Fixup::kindSetTargetAddress;
    bool combined = false;
    // Decides the length of the cluster. With addend 0, a 32-bit little-endian store becomes one
    // combined fixup, and a kind missing from the switch becomes two: set target, store. With
    // addend 8 there are three: set target, add 8, store.
    if (target.addend == 0) {
        combined = true;
        switch (setKind) {
        case ka::Fixup::kindStoreLittleEndian32:
            firstKind = ka::Fixup::kindStoreTargetAddressLittleEndian32;
            break;
        case ka::Fixup::kindStoreLittleEndian64:
            firstKind = ka::Fixup::kindStoreTargetAddressLittleEndian64;
            break;
        case ka::Fixup::kindStoreBigEndian32:
            firstKind = ka::Fixup::kindStoreTargetAddressBigEndian32;
            break;
        case ka::Fixup::kindStoreBigEndian64:
            firstKind = ka::Fixup::kindStoreTargetAddressBigEndian64;
            break;
        case ka::Fixup::kindStoreX86BranchPCRel32:
            firstKind = ka::Fixup::kindStoreTargetAddressX86BranchPCRel32;
            break;
        case ka::Fixup::kindStoreX86PCRel32:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32;
            break;
        case ka::Fixup::kindStoreX86PCRel32GOTLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad;
            break;
        case ka::Fixup::kindStoreX86PCRel32TLVLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoad;
            break;
        case ka::Fixup::kindStoreX86Abs32TLVLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoad;
            break;
        case ka::Fixup::kindStoreARMBranch24:
            firstKind = ka::Fixup::kindStoreTargetAddressARMBranch24;
            break;
        case ka::Fixup::kindStoreThumbBranch22:
            firstKind = ka::Fixup::kindStoreTargetAddressThumbBranch22;
            break;
        default:
            combined = false;
            break;
        }
    }

    // Binding of the first fixup.
    ka::Fixup::TargetBinding binding = ka::Fixup::bindingDirectlyBound;
    const char* targetName = target.name;
    bool weakImport = target.weakImport;
    // The order of these tests matters: each later one assumes that the earlier ones did not
    // apply, and all but this one read the target atom.
    if (target.atom == NULL) {
        binding = ka::Fixup::bindingByNameUnbound;
    }
    else if (reachedByContent(target.atom)) {
        // Tested before scope because an atom matched by content may be replaced by an equal one
        // from another file; binding directly to a file-local copy would miss that.
        binding = ka::Fixup::bindingByContentBound;
    }
    else if (target.atom->scope() == ka::Atom::scopeTranslationUnit) {
        // A name local to this file may also exist in other files, so looking it up by name could
        // find the wrong atom.
        binding = ka::Fixup::bindingDirectlyBound;
    }
    else if ((src.atom->section().type() == ka::Section::typeXFString) && (src.offsetInAtom != 0)) {
        binding = ka::Fixup::bindingDirectlyBound;
    }
    else if (target.atom == src.atom) {
        // A `combineByName` atom that refers to itself stays with its own copy. Other atoms
        // visible outside the file refer to themselves by name, as any other atom would refer to
        // them.
        if (target.atom->combine() == ka::Atom::combineByName)
            binding = ka::Fixup::bindingDirectlyBound;
        else {
            binding = ka::Fixup::bindingByNameUnbound;
            targetName = target.atom->name();
            weakImport = false;
        }
    }
    else {
        binding = ka::Fixup::bindingByNameUnbound;
        // The caller's name and weak-import flag give way to the atom's own name and false,
        // because the target is defined in this file.
        targetName = target.atom->name();
        weakImport = false;
    }
    // Catches both a target that was never filled in and an atom without a name that would have to
    // be found by name.
    if ((binding == ka::Fixup::bindingByNameUnbound) && (targetName == NULL))
        throw "relocation has no target";

    // The cluster.
    const ka::Fixup::Cluster first =
        combined ? ka::Fixup::cluster1of1 : ((target.addend == 0) ? ka::Fixup::cluster1of2 : ka::Fixup::cluster1of3);
    appendFixup(src.atom, (binding == ka::Fixup::bindingByNameUnbound)
                              ? ka::Fixup(src.offsetInAtom, first, firstKind, weakImport, targetName)
                              : ka::Fixup(src.offsetInAtom, first, firstKind, binding, target.atom));
    if (combined)
        return;
    if (target.addend == 0) {
        addFixup(src, ka::Fixup::cluster2of2, setKind);
    }
    else {
        // A negative addend is carried as its two's complement: -4 becomes 0xFFFFFFFFFFFFFFFC. The
        // parts of a cluster must be added in this order with nothing between them.
        addFixup(src, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(target.addend));
        addFixup(src, ka::Fixup::cluster3of3, setKind);
    }
}

template <typename A>
void Parser<A>::addDtraceExtraInfos(const SourceLocation& src, const char* providerName) {
    // The probe text begins with its provider's name and a '$'; every provider
    // symbol of that name gets a by-name link from the site.
    const char* dollar = std::strchr(providerName, '$');
    // Text without a '$' names no provider, so there is nothing to link.
    if (dollar == NULL)
        return;
    // The length includes the '$', so that a provider matches only as a whole: "foo$" matches
    // "x$foo$y" but not "x$foobar$y".
    const size_t providerLength = size_t(dollar - providerName) + 1;
    for (const char* name : _dtraceProviderInfo) {
        const char* firstDollar = std::strchr(name, '$');
        if (firstDollar == NULL)
            continue;
        if (std::strncmp(firstDollar + 1, providerName, providerLength) == 0)
            addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindDtraceExtraInfo, false, name);
    }
}

//
// Non-lazy pointers: their fixups come from the indirect symbol table
//

template <>
ka::Fixup::Kind NonLazyPointerSection<x86>::fixupKind() { return ka::Fixup::kindStoreLittleEndian32; }
// The width of the store has to agree with `sizeof(pint_t)`, the step of the walk in `makeFixups`:
// 4 bytes for the 32-bit architectures, 8 for x86_64.
template <>
ka::Fixup::Kind NonLazyPointerSection<arm>::fixupKind() { return ka::Fixup::kindStoreLittleEndian32; }
template <>
ka::Fixup::Kind NonLazyPointerSection<x86_64>::fixupKind() { return ka::Fixup::kindStoreLittleEndian64; }

// These sections take their targets from the indirect symbol table instead of relocations, so this
// replaces the relocation walk of `Section<A>::makeFixups`.
template <typename A>
void NonLazyPointerSection<A>::makeFixups(Parser<A>& parser, const InfoArrays&) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    typedef typename Parser<A>::TargetDesc TargetDesc;
    const macho_section<P>* sect = this->_machOSection;
    const uint64_t sectStart = sect->addr();
    const uint64_t sectEnd = sectStart + sect->size();
    // Only whole pointers are visited: a 10-byte section with 4-byte pointers has slots at offsets
    // 0 and 4, and the last 2 bytes are left out.
    for (uint64_t addr = sectStart; addr + sizeof(pint_t) <= sectEnd; addr += sizeof(pint_t)) {
        // The source offset is always 0, which relies on every pointer slot being an atom of its
        // own.
        SourceLocation src(this->findAtomByAddress(pint_t(addr)), 0);
        if (src.atom == NULL)
            throwNoAtomAt(addr);
        TargetDesc target;
        const uint32_t symIndex = parser.symbolIndexFromIndirectSectionAddress(pint_t(addr), sect);
        if (symIndex == INDIRECT_SYMBOL_LOCAL) {
            // A pointer to something of this file: the stored value says what.
            const pint_t value = P::getP(this->sectionContent() + (addr - sectStart));
            target.atom = parser.findAtomByAddress(value);
            if (target.atom == NULL)
                throwNoAtomAt(value);
            target.addend = int64_t(value - target.atom->_objAddress);
            // The low bit of a pointer to Thumb code selects the instruction set and is not part
            // of the distance. For an atom at 0x1000 and a stored value of 0x1001 the addend goes
            // from 1 to 0.
            if (target.atom->isThumb())
                target.addend &= -2;
            // A pointer to something local has a meaning only in this file, so it must not be
            // merged with another file's. The atom's combine mode was set before this point and
            // has to agree with the table entry read here.
            KA_ASSERT(src.atom->combine() == ka::Atom::combineNever);
        }
        else {
            const macho_nlist<P>& sym = parser.symbolFromIndex(symIndex);
            // A symbol defined here but not external cannot be found by name from outside, so it
            // is resolved by its address and section number.
            if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0)) {
                parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
                KA_ASSERT(src.atom->combine() == ka::Atom::combineNever);
            }
            else {
                target.name = parser.nameFromSymbol(sym);
                target.weakImport = parser.weakImportFromSymbol(sym);
                // Pointers to the same external symbol are interchangeable between files, so these
                // atoms must be of the kind that can be merged.
                KA_ASSERT(src.atom->combine() == ka::Atom::combineByNameAndReferences);
            }
        }
        parser.addFixups(src, fixupKind(), target);
    }
}

template <>
void NonLazyPointerSection<x86_64>::makeFixups(Parser<x86_64>&, const InfoArrays&) {
    // On x86_64 the linker makes such pointers itself from the GOT relocations, so an object that
    // brings its own is refused.
    throw "x86_64 should not have non-lazy-pointer sections in .o files";
}

// The members other files use, for the three architectures.
#define KA_INSTANTIATE(A)                                                                                          \
    template Section<A>* Parser<A>::sectionForNum(unsigned int);                                                  \
    template Section<A>* Parser<A>::sectionForAddress(Parser<A>::pint_t);                                         \
    template Atom<A>* Parser<A>::findAtomByAddress(Parser<A>::pint_t);                                            \
    template Atom<A>* Parser<A>::findAtomByAddressOrNullIfStub(Parser<A>::pint_t);                                \
    template Atom<A>* Parser<A>::findAtomByAddressOrLocalTargetOfStub(Parser<A>::pint_t, uint32_t*);              \
    template Atom<A>* Parser<A>::findAtomByName(const char*);                                                     \
    template void Parser<A>::targetFromSymbol(const macho_nlist<A::P>&, Parser<A>::TargetDesc&);                  \
    template void Parser<A>::findTargetFromAddress(Parser<A>::pint_t, Parser<A>::TargetDesc&);                    \
    template void Parser<A>::findTargetFromAddressAndSectionNum(Parser<A>::pint_t, unsigned int,                  \
                                                                Parser<A>::TargetDesc&);                          \
    template uint32_t Parser<A>::indirectSymbol(uint32_t);                                                        \
    template uint32_t Parser<A>::symbolIndexFromIndirectSectionAddress(Parser<A>::pint_t,                         \
                                                                       const macho_section<A::P>*);               \
    template const char* Parser<A>::scanSymbolTableForAddress(uint64_t);                                          \
    template void Parser<A>::addFixups(const Parser<A>::SourceLocation&, ka::Fixup::Kind,                         \
                                       const Parser<A>::TargetDesc&);                                             \
    template void Parser<A>::addDtraceExtraInfos(const Parser<A>::SourceLocation&, const char*);                  \
    template void Parser<A>::countFixupOfNewRun(Atom<A>*);                                                        \
    template void Parser<A>::failStoreOutside();                                                                  \
    template void Parser<A>::reserveFixups(size_t);                                                               \
    template void Parser<A>::growFixups();                                                                  \
    template void Section<A>::makeFixups(Parser<A>&, const CFI_CU_InfoArrays<A>&);
// The template bodies are visible only in this source file, so other files can link only to what
// is instantiated here. A member newly used elsewhere has to be added to the macro, or the link
// fails with an undefined symbol.
KA_INSTANTIATE(x86)
KA_INSTANTIATE(x86_64)
KA_INSTANTIATE(arm)
#undef KA_INSTANTIATE
template void NonLazyPointerSection<x86>::makeFixups(Parser<x86>&, const InfoArrays&);
// x86_64 needs no line here: its `makeFixups` is a full specialisation, which is an ordinary
// function and is emitted where it is defined.
template void NonLazyPointerSection<arm>::makeFixups(Parser<arm>&, const InfoArrays&);

} // namespace relocatable
} // namespace mach_o
