// The relocation tables of __LINKEDIT: local and external relocations of
// images without compressed loader information, and the per-section
// relocations of relocatable output. One class template per table,
// instantiated for x86, x86_64 and arm.
#ifndef KA_LINK_EDIT_RELOCATIONS_HPP
#define KA_LINK_EDIT_RELOCATIONS_HPP

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Architectures.hpp"
#include "FixupKinds.h"
#include "LinkEditClassic.hpp"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// The operations through which the relocation decisions fill the tables.
// Each table implements those of its own kind and ignores the others.
class RelocationsAtomAbstract : public ClassicLinkEditAtom {
public:
    RelocationsAtomAbstract(const Options& opts, ka::Internal& state, OutputFile& writer, const ka::Section& sect,
                            unsigned int pointerSize)
        : ClassicLinkEditAtom(opts, state, writer, sect, pointerSize) {}

    // A local relocation for a pointer at addr. LocalRelocationsAtom stores symNum in r_symbolnum
    // with r_extern clear, so by the Mach-O format it must be a section ordinal, not a symbol
    // table index.
    virtual void addPointerReloc(uint64_t addr, uint32_t symNum) = 0;
    virtual void addTextReloc(uint64_t addr, ka::Fixup::Kind k, uint64_t targetAddr, uint32_t symNum) = 0;
    // Both external operations take the atom and not a symbol number, because the index is looked
    // up when the table is written.
    virtual void addExternalPointerReloc(uint64_t addr, const ka::Atom*) = 0;
    virtual void addExternalCallSiteReloc(uint64_t addr, const ka::Atom*) = 0;
    // The address that places in this table count from. The tables store the addresses handed to
    // them as they are and subtract nothing themselves.
    virtual uint64_t relocBaseAddress(ka::Internal& state) = 0;
    // One store in relocatable output, of toTarget + toAddend, less fromTarget + fromAddend when
    // it is a difference. fromTarget is NULL for a plain reference; toTarget must be an atom,
    // since the encoders read it without a test.
    virtual void addSectionReloc(ka::Internal::FinalSection* sect, ka::Fixup::Kind, const ka::Atom* inAtom,
                                 uint32_t offsetInAtom, bool toTargetUsesExternalReloc,
                                 bool fromTargetExternalReloc, const ka::Atom* toTarget, uint64_t toAddend,
                                 const ka::Atom* fromTarget, uint64_t fromAddend) = 0;

protected:
    // The atom's index in the symbol table. An atom without one is a
    // failure; the whole index map is printed first (in index order).
    uint32_t symbolIndex(const ka::Atom* atom) const {
        // An external record can name an atom only by its place in the symbol table, so those
        // indexes must be assigned before a table asks for them.
        const uint32_t index = atom->symbolTableIndex();
        if (index != ka::Atom::noSymbolTableIndex)
            return index;
        std::fprintf(stderr, "_atomToSymbolIndex content:\n");
        for (const auto& entry : this->_writer.atomsWithSymbolIndexes())
            std::fprintf(stderr, "%p(%s) => %d\n", (const void*)entry.second, entry.second->name(), entry.first);
        internalError("atom not found in symbolIndex(%s)", atom->name());
    }
};

// Per-architecture values of the relocation tables.
template <typename A>
struct RelocationTraits;

template <>
struct RelocationTraits<x86_64> {
    // pointerLength is the r_length code, the log2 of pointerSize: 3 for 8 bytes here, 2 for 4
    // bytes on the 32-bit architectures.
    static constexpr unsigned pointerSize = 8;
    static constexpr uint8_t pointerLength = 3;
    static constexpr uint8_t pointerReloc = X86_64_RELOC_UNSIGNED;
    static uint8_t callReloc() { return X86_64_RELOC_BRANCH; }
};

template <>
struct RelocationTraits<x86> {
    static constexpr unsigned pointerSize = 4;
    static constexpr uint8_t pointerLength = 2;
    static constexpr uint8_t pointerReloc = GENERIC_RELOC_VANILLA;
    static uint8_t callReloc() { return GENERIC_RELOC_VANILLA; }
};

template <>
struct RelocationTraits<arm> {
    static constexpr unsigned pointerSize = 4;
    static constexpr uint8_t pointerLength = 2;
    static constexpr uint8_t pointerReloc = ARM_RELOC_VANILLA;
    // A function and not a constant like its neighbours, so that the assertion fires when a call
    // site record is really asked for and not when the table is instantiated.
    static uint8_t callReloc() {
        KA_ASSERT_MSG(0, "0 && \"external call relocs not implemented\"");
        return 0;
    }
};

// Local relocations are finished records from the moment they are added: they name a section
// ordinal and an address, and nothing in them waits for the symbol table. The size is therefore
// right after each addition, and writing is one copy.
template <typename A>
class LocalRelocationsAtom : public RelocationsAtomAbstract {
public:
    LocalRelocationsAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : RelocationsAtomAbstract(opts, state, writer, _s_section, RelocationTraits<A>::pointerSize) {}

    const char* name() const override { return "local relocations"; }
    // A Mach-O relocation record takes 8 bytes on 32-bit and 64-bit architectures alike.
    uint64_t size() const override { return _relocs.size() * 8; }
    void copyRawContent(uint8_t buffer[]) const override {
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (!_relocs.empty())
            std::memcpy(buffer, _relocs.data(), _relocs.size() * 8);
    }
    // Nothing is left to do, since addPointerReloc builds the final records.
    void encode() override {}

    void addPointerReloc(uint64_t addr, uint32_t symNum) override {
        macho_relocation_info<P> reloc;
        // Cleared first, so that no indeterminate bits of the record reach the output file.
        std::memset(static_cast<void*>(&reloc), 0, sizeof(reloc));
        // r_address has 32 bits, and the upper half of addr is dropped without a check:
        // 0x100002010 would be stored as 0x2010. Callers have to pass an address that fits,
        // counted from relocBaseAddress.
        reloc.set_r_address(uint32_t(addr));
        reloc.set_r_symbolnum(symNum);
        reloc.set_r_pcrel(false);
        reloc.set_r_length(RelocationTraits<A>::pointerLength);
        // With r_extern clear, readers take r_symbolnum as a section ordinal.
        reloc.set_r_extern(false);
        reloc.set_r_type(RelocationTraits<A>::pointerReloc);
        _relocs.push_back(reloc);
    }
    void addTextReloc(uint64_t, ka::Fixup::Kind, uint64_t, uint32_t) override {}
    void addExternalPointerReloc(uint64_t, const ka::Atom*) override {}
    void addExternalCallSiteReloc(uint64_t, const ka::Atom*) override {}
    uint64_t relocBaseAddress(ka::Internal& state) override;
    void addSectionReloc(ka::Internal::FinalSection*, ka::Fixup::Kind, const ka::Atom*, uint32_t, bool, bool,
                         const ka::Atom*, uint64_t, const ka::Atom*, uint64_t) override {}

    // The constructor hands this section to the base class, so all tables of one instantiation lie
    // in the same output section.
    static ka::Section _s_section;

private:
    typedef typename A::P P;
    std::vector<macho_relocation_info<P>> _relocs;
};

template <typename A>
ka::Section LocalRelocationsAtom<A>::_s_section("__LINKEDIT", "__local_relocs", ka::Section::typeLinkEdit, true);

// x86_64 images count relocation addresses from their first __DATA section
// (a kernel extension from its base address).
template <>
inline uint64_t LocalRelocationsAtom<x86_64>::relocBaseAddress(ka::Internal& state) {
    if (_options.outputKind() == Options::kKernelExtension)
        return _options.baseAddress();
    // The first match in the order of state.sections wins, so the result is the start of __DATA
    // only if the sections are already in address order and have their addresses.
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (std::strcmp(sect->segmentName(), "__DATA") == 0)
            return sect->address;
    }
    // Thrown as a plain C string, so a handler has to catch const char*.
    throw "__DATA segment not found";
}

// The rule for x86 and arm; x86_64 has its own specialization above, which must stay declared
// ahead of any use that would instantiate this one.
template <typename A>
uint64_t LocalRelocationsAtom<A>::relocBaseAddress(ka::Internal&) {
    return _options.baseAddress();
}

// External relocations are kept as pairs of address and atom, in one list for pointers and one for
// call sites. The size follows from the counts alone, so it is known before symbol indexes exist;
// the records themselves are made in copyRawContent.
template <typename A>
class ExternalRelocationsAtom : public RelocationsAtomAbstract {
public:
    ExternalRelocationsAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : RelocationsAtomAbstract(opts, state, writer, _s_section, RelocationTraits<A>::pointerSize) {}

    const char* name() const override { return "external relocations"; }
    uint64_t size() const override {
        // A static executable has no loader to bind symbols, so a place collected for one is a
        // mistake made earlier in the link; the assertions catch it here.
        if (_options.outputKind() == Options::kStaticExecutable) {
            KA_ASSERT_MSG(_pointerLocations.size() == 0, "_pointerLocations.size() == 0");
            KA_ASSERT_MSG(_callSiteLocations.size() == 0, "_callSiteLocations.size() == 0");
            return 0;
        }
        // Must agree with what copyRawContent writes: one 8-byte record for each place, with no
        // merging of duplicates.
        return (_pointerLocations.size() + _callSiteLocations.size()) * 8;
    }
    // The records need symbol indexes, so they are made as the table is written.
    void copyRawContent(uint8_t buffer[]) const override {
        uint8_t* out = buffer;
        // Copies, because this method is const while writeSorted fills in the symbol indexes and
        // reorders the list it is given.
        std::vector<LocAndAtom> pointers = _pointerLocations;
        std::vector<LocAndAtom> callSites = _callSiteLocations;
        // Pointers come first and call sites follow them. Each group is sorted by itself, and
        // writeSorted moves out forward so that the second group starts where the first ended.
        writeSorted(pointers, false, RelocationTraits<A>::pointerLength, RelocationTraits<A>::pointerReloc, out);
        // The test also keeps callReloc from being evaluated when there are no call sites, which
        // matters on arm, where calling it asserts. The length code 2 means a 4-byte displacement.
        if (!callSites.empty())
            writeSorted(callSites, true, 2, RelocationTraits<A>::callReloc(), out);
    }
    void encode() override {}

    void addPointerReloc(uint64_t, uint32_t) override {}
    void addTextReloc(uint64_t, ka::Fixup::Kind, uint64_t, uint32_t) override {}
    void addExternalPointerReloc(uint64_t addr, const ka::Atom* target) override {
        _pointerLocations.push_back(LocAndAtom(addr, target));
    }
    void addExternalCallSiteReloc(uint64_t addr, const ka::Atom* target) override {
        _callSiteLocations.push_back(LocAndAtom(addr, target));
    }
    uint64_t relocBaseAddress(ka::Internal&) override { return 0; }
    void addSectionReloc(ka::Internal::FinalSection*, ka::Fixup::Kind, const ka::Atom*, uint32_t, bool, bool,
                         const ka::Atom*, uint64_t, const ka::Atom*, uint64_t) override {}

    // A place and the atom it refers to. symbolIndex stays 0 until writeSorted looks it up, so
    // comparing entries before that orders them by address alone.
    struct LocAndAtom {
        LocAndAtom(uint64_t l, const ka::Atom* a) : loc(l), atom(a), symbolIndex(0) {}
        uint64_t loc;
        const ka::Atom* atom;
        uint32_t symbolIndex;
        // Orders by symbol, then by address, which puts the records of one symbol next to each
        // other. The entries (5, 0x100), (2, 0x300), (2, 0x200) come out as (2, 0x200), (2,
        // 0x300), (5, 0x100).
        bool operator<(const LocAndAtom& rhs) const {
            if (symbolIndex != rhs.symbolIndex)
                return symbolIndex < rhs.symbolIndex;
            return loc < rhs.loc;
        }
    };

    static ka::Section _s_section;

private:
    typedef typename A::P P;

    // Writes one external record for each location and leaves out just past the last one. The
    // buffer must have room for 8 bytes per location, which size() accounts for.
    void writeSorted(std::vector<LocAndAtom>& locations, bool pcRel, uint8_t length, uint8_t type,
                     uint8_t*& out) const {
        // All indexes have to be filled in before the sort, since the comparison reads them.
        for (LocAndAtom& entry : locations)
            entry.symbolIndex = this->symbolIndex(entry.atom);
        std::sort(locations.begin(), locations.end());
        for (const LocAndAtom& entry : locations) {
            macho_relocation_info<P> reloc;
            std::memset(static_cast<void*>(&reloc), 0, sizeof(reloc));
            reloc.set_r_address(uint32_t(entry.loc));
            reloc.set_r_symbolnum(entry.symbolIndex);
            reloc.set_r_pcrel(pcRel);
            reloc.set_r_length(length);
            // With r_extern set, readers take r_symbolnum as an index into the symbol table.
            reloc.set_r_extern(true);
            reloc.set_r_type(type);
            std::memcpy(out, static_cast<const void*>(&reloc), 8);
            out += 8;
        }
    }

    std::vector<LocAndAtom> _pointerLocations;
    std::vector<LocAndAtom> _callSiteLocations;
};

template <typename A>
ka::Section ExternalRelocationsAtom<A>::_s_section("__LINKEDIT", "__extrn_relocs", ka::Section::typeLinkEdit, true);

// Section relocations are made in two phases: addSectionReloc gathers requests by section, and
// encode turns them into records and tells each section where its records lie. One request can
// yield two records, so the number of requests does not give the size of the table.
template <typename A>
class SectionRelocationsAtom : public RelocationsAtomAbstract {
public:
    SectionRelocationsAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : RelocationsAtomAbstract(opts, state, writer, _s_section, RelocationTraits<A>::pointerSize) {}

    const char* name() const override { return "section relocations"; }
    // Counts the encoded records and so gives 0 until encode has run.
    uint64_t size() const override {
        uint64_t count = 0;
        for (const SectionAndEntries& se : _entriesBySection)
            count += se.relocs.size();
        return count * 8;
    }
    void copyRawContent(uint8_t buffer[]) const override {
        uint8_t* out = buffer;
        // Walks the sections in the same order as encode, so each section's records land at the
        // relocStart it was given.
        for (const SectionAndEntries& se : _entriesBySection) {
            if (!se.relocs.empty())
                std::memcpy(out, se.relocs.data(), se.relocs.size() * 8);
            out += se.relocs.size() * 8;
        }
    }
    // Needs final atom and section addresses, section ordinals, and symbol indexes for external
    // targets. It is to be run once, as the records are appended to those already there.
    void encode() override {
        for (SectionAndEntries& se : _entriesBySection) {
            for (const Entry& entry : se.entries)
                encodeSectionReloc(se.sect, entry, se.relocs);
        }
        // relocStart counts records, not bytes, from the start of this table. Two sections with 3
        // and 2 records get the starts 0 and 3, and the second one's records begin 24 bytes in.
        // Sections for which nothing was requested are not in the list and keep the values they
        // had.
        uint32_t start = 0;
        for (SectionAndEntries& se : _entriesBySection) {
            se.sect->relocStart = start;
            se.sect->relocCount = uint32_t(se.relocs.size());
            start += uint32_t(se.relocs.size());
        }
    }

    void addPointerReloc(uint64_t, uint32_t) override {}
    void addTextReloc(uint64_t, ka::Fixup::Kind, uint64_t, uint32_t) override {}
    void addExternalPointerReloc(uint64_t, const ka::Atom*) override {}
    void addExternalCallSiteReloc(uint64_t, const ka::Atom*) override {}
    uint64_t relocBaseAddress(ka::Internal&) override { return 0; }
    // Files the request under its section. Sections keep the order of their first request and
    // requests keep the order in which they arrive, and both orders carry through to the written
    // table.
    void addSectionReloc(ka::Internal::FinalSection* sect, ka::Fixup::Kind kind, const ka::Atom* inAtom,
                         uint32_t offsetInAtom, bool toTargetUsesExternalReloc, bool fromTargetExternalReloc,
                         const ka::Atom* toTarget, uint64_t toAddend, const ka::Atom* fromTarget,
                         uint64_t fromAddend) override {
        Entry entry;
        entry.kind = kind;
        entry.toTargetUsesExternalReloc = toTargetUsesExternalReloc;
        entry.fromTargetUsesExternalReloc = fromTargetExternalReloc;
        entry.inAtom = inAtom;
        entry.offsetInAtom = offsetInAtom;
        entry.toTarget = toTarget;
        entry.toAddend = toAddend;
        entry.fromTarget = fromTarget;
        entry.fromAddend = fromAddend;
        // Long runs of requests name one section: remember the last one.
        if (_lastSectionIndex < _entriesBySection.size() && _entriesBySection[_lastSectionIndex].sect == sect) {
            _entriesBySection[_lastSectionIndex].entries.push_back(entry);
            return;
        }
        // The remembered section did not match, so look through those seen so far; this is linear
        // in the number of sections and runs when the section changes.
        for (size_t i = 0; i < _entriesBySection.size(); ++i) {
            if (_entriesBySection[i].sect == sect) {
                _lastSectionIndex = i;
                _entriesBySection[i].entries.push_back(entry);
                return;
            }
        }
        // Taken before the push_back, when the size is still the index the new element will get.
        _lastSectionIndex = _entriesBySection.size();
        _entriesBySection.push_back(SectionAndEntries(sect));
        _entriesBySection.back().entries.push_back(entry);
    }

    // A request as it was made. It holds atoms, not addresses or symbol numbers, because those are
    // read when encode runs.
    struct Entry {
        ka::Fixup::Kind kind;
        bool toTargetUsesExternalReloc;
        bool fromTargetUsesExternalReloc;
        const ka::Atom* inAtom;
        uint32_t offsetInAtom;
        const ka::Atom* toTarget;
        uint64_t toAddend;
        const ka::Atom* fromTarget;
        uint64_t fromAddend;
    };

    static ka::Section _s_section;

private:
    typedef typename A::P P;
    typedef macho_relocation_info<P> Reloc;
    typedef macho_scattered_relocation_info<P> ScatteredReloc;

    // The requests of one section and the records made from them. The section is not owned, but
    // encode writes its relocStart and relocCount through the pointer.
    struct SectionAndEntries {
        explicit SectionAndEntries(ka::Internal::FinalSection* s) : sect(s) {}
        ka::Internal::FinalSection* sect;
        std::vector<Entry> entries;
        std::vector<Reloc> relocs;
    };

    void encodeSectionReloc(ka::Internal::FinalSection* sect, const Entry& entry, std::vector<Reloc>& relocs);

    // r_length of a store: the log2 of the bytes it writes.
    static uint8_t lengthOf(ka::Fixup::Kind kind) {
        const unsigned width = fixupKind(kind).width;
        // Widths of 8, 4 and 2 bytes give 3, 2 and 1; anything narrower gives 0, the code for one
        // byte.
        return width >= 8 ? 3 : width >= 4 ? 2 : width >= 2 ? 1 : 0;
    }

    // The r_symbolnum for a target. The caller must put the same external flag in r_extern, since
    // that bit tells readers whether the number is a symbol index or a section ordinal.
    uint32_t sectSymNum(bool external, const ka::Atom* target) const {
        // Tested ahead of external: an absolute atom lies in no section, and 0 is the Mach-O
        // number for that.
        if (target->definition() == ka::Atom::definitionAbsolute)
            return 0;
        if (external)
            return this->symbolIndex(target);
        return target->machoSection();
    }

    // The address a scattered record gives for `target` with `addend`.
    static uint32_t scatteredValue(const Entry& entry, const ka::Atom* target, uint64_t addend) {
        // When the target is the atom that holds the place, the addend is included, so the value
        // points inside the atom: an atom at 0x1000 with size 0x40 and addend 0x10 gives 0x1010.
        // For any other target the value is the start of that atom.
        if (target == entry.inAtom) {
            // An addend past the atom's end, which includes a negative one wrapped to a huge
            // unsigned number, would point outside the atom; the address of the place itself is
            // used instead. An addend equal to the size is still accepted.
            if (addend > target->size())
                return uint32_t(entry.inAtom->finalAddress() + entry.offsetInAtom);
            return uint32_t(target->finalAddress() + addend);
        }
        return uint32_t(target->finalAddress());
    }

    // Builds an ordinary record, in which symbolNum means a symbol or a section depending on
    // external.
    static Reloc plain(uint32_t address, uint32_t symbolNum, bool pcRel, uint8_t length, bool external,
                       uint8_t type) {
        Reloc reloc;
        std::memset(static_cast<void*>(&reloc), 0, sizeof(reloc));
        reloc.set_r_address(address);
        reloc.set_r_symbolnum(symbolNum);
        reloc.set_r_pcrel(pcRel);
        reloc.set_r_length(length);
        reloc.set_r_extern(external);
        reloc.set_r_type(type);
        return reloc;
    }

    // Builds a scattered record, which carries an address in r_value where a plain one carries a
    // symbol or section number. The format leaves 24 bits for r_address here, against 32 in a
    // plain record.
    static Reloc scattered(uint32_t address, bool pcRel, uint8_t length, uint8_t type, uint32_t value) {
        ScatteredReloc sreloc;
        std::memset(static_cast<void*>(&sreloc), 0, sizeof(sreloc));
        sreloc.set_r_scattered(true);
        sreloc.set_r_pcrel(pcRel);
        sreloc.set_r_length(length);
        sreloc.set_r_type(type);
        sreloc.set_r_address(address);
        sreloc.set_r_value(value);
        Reloc reloc;
        // Both forms are 8 bytes, and readers tell them apart by the scattered bit, so the bytes
        // can be copied over and kept in the same vector as plain records.
        std::memcpy(static_cast<void*>(&reloc), static_cast<const void*>(&sreloc), sizeof(reloc));
        return reloc;
    }

    std::vector<SectionAndEntries> _entriesBySection;
    // The largest size_t is below no vector size, so the first request fails the shortcut's range
    // test and goes on to the search.
    size_t _lastSectionIndex = ~size_t(0);
};

template <typename A>
ka::Section SectionRelocationsAtom<A>::_s_section("__LINKEDIT", "__sect_relocs", ka::Section::typeLinkEdit, true);

// x86_64 has no scattered records. A difference is expressed by a SUBTRACTOR and UNSIGNED pair,
// and toAddend plays no part in choosing a record.
template <>
inline void SectionRelocationsAtom<x86_64>::encodeSectionReloc(ka::Internal::FinalSection* sect, const Entry& entry,
                                                               std::vector<Reloc>& relocs) {
    // Records of relocatable output count from the start of their section: an atom at 0x1040 with
    // the store at offset 8, in a section at 0x1000, gives 0x48.
    const uint32_t address = uint32_t(entry.inAtom->finalAddress() + entry.offsetInAtom - sect->address);
    const bool toExtern = entry.toTargetUsesExternalReloc;
    const uint32_t symbolNum = sectSymNum(toExtern, entry.toTarget);
    switch (entry.kind) {
    case ka::Fixup::kindStoreLittleEndian32:
    case ka::Fixup::kindStoreLittleEndian64:
    case ka::Fixup::kindStoreTargetAddressLittleEndian32:
    case ka::Fixup::kindStoreTargetAddressLittleEndian64: {
        const uint8_t length = lengthOf(entry.kind);
        // The format wants the SUBTRACTOR directly before the UNSIGNED for the same address, so
        // the two must be pushed in this order with nothing between them.
        if (entry.fromTarget != NULL) {
            const bool fromExtern = entry.fromTargetUsesExternalReloc;
            relocs.push_back(plain(address, sectSymNum(fromExtern, entry.fromTarget), false, length, fromExtern,
                                   X86_64_RELOC_SUBTRACTOR));
        }
        relocs.push_back(plain(address, symbolNum, false, length, toExtern, X86_64_RELOC_UNSIGNED));
        break;
    }
    case ka::Fixup::kindStoreX86BranchPCRel8:
        relocs.push_back(plain(address, symbolNum, true, 0, toExtern, X86_64_RELOC_BRANCH));
        break;
    case ka::Fixup::kindStoreX86BranchPCRel32:
    case ka::Fixup::kindStoreX86DtraceProbeSite:
    case ka::Fixup::kindStoreX86DtraceIsEnabledSite:
    case ka::Fixup::kindStoreTargetAddressX86BranchPCRel32:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_BRANCH));
        break;
    // The SIGNED variants differ in how many immediate bytes follow the displacement in the
    // instruction: none here, then 1, 2 and 4 below. The processor counts from the end of the
    // instruction, so a reader needs that number to find the target.
    case ka::Fixup::kindStoreX86PCRel32:
    case ka::Fixup::kindStoreTargetAddressX86PCRel32:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_SIGNED));
        break;
    case ka::Fixup::kindStoreX86PCRel32_1:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_SIGNED_1));
        break;
    case ka::Fixup::kindStoreX86PCRel32_2:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_SIGNED_2));
        break;
    case ka::Fixup::kindStoreX86PCRel32_4:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_SIGNED_4));
        break;
    // GOT_LOAD is kept for movq loads, which a later link may turn into a lea when the target is
    // near enough; other uses of a GOT slot get the plain GOT type below.
    case ka::Fixup::kindStoreX86PCRel32GOTLoad:
    case ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_GOT_LOAD));
        break;
    case ka::Fixup::kindStoreX86PCRel32GOT:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_GOT));
        break;
    case ka::Fixup::kindStoreX86PCRel32TLVLoad:
    case ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoad:
        relocs.push_back(plain(address, symbolNum, true, 2, toExtern, X86_64_RELOC_TLV));
        break;
    default:
        KA_ASSERT_MSG(0, "0 && \"need to handle -r reloc\"");
    }
}

template <>
inline void SectionRelocationsAtom<x86>::encodeSectionReloc(ka::Internal::FinalSection* sect, const Entry& entry,
                                                            std::vector<Reloc>& relocs) {
    const uint32_t address = uint32_t(entry.inAtom->finalAddress() + entry.offsetInAtom - sect->address);
    const bool toExtern = entry.toTargetUsesExternalReloc;
    // A plain local record names just a section, so a reader has to find the target from the
    // stored value, and an addend may carry that into another atom. With the target at 0x2000 and
    // addend 0x100 the value is 0x2100, while the scattered record still says 0x2000. An external
    // record names its symbol and has no such doubt.
    const bool useScattered = !toExtern && entry.toAddend != 0;
    const uint32_t toAddress = uint32_t(entry.toTarget->finalAddress());
    uint8_t length;
    switch (entry.kind) {
    case ka::Fixup::kindStoreX86BranchPCRel8:
    case ka::Fixup::kindStoreX86PCRel8:
    case ka::Fixup::kindStoreX86PCRel16:
    case ka::Fixup::kindStoreX86BranchPCRel32:
    case ka::Fixup::kindStoreX86PCRel32:
    case ka::Fixup::kindStoreX86DtraceProbeSite:
    case ka::Fixup::kindStoreX86DtraceIsEnabledSite:
    case ka::Fixup::kindStoreTargetAddressX86BranchPCRel32:
        // These kinds store 1, 2 or 4 bytes, so the length code comes from the kind.
        length = lengthOf(entry.kind);
        if (useScattered)
            relocs.push_back(scattered(address, true, length, GENERIC_RELOC_VANILLA, toAddress));
        else
            relocs.push_back(plain(address, sectSymNum(toExtern, entry.toTarget), true, length, toExtern,
                                   GENERIC_RELOC_VANILLA));
        break;
    case ka::Fixup::kindStoreLittleEndian16:
    case ka::Fixup::kindStoreLittleEndian32:
    case ka::Fixup::kindStoreTargetAddressLittleEndian32:
        // A 16-bit word is a difference or a plain pointer: readers take a
        // scattered VANILLA that is not pc-relative only as 32 bits.
        length = entry.kind == ka::Fixup::kindStoreLittleEndian16 ? 1 : 2;
        // A difference takes two scattered records, whether or not the targets are external: the
        // first gives the address of toTarget and the second, the PAIR, that of fromTarget.
        // Readers expect the PAIR directly after its partner. Its r_address has no meaning and is
        // 0.
        if (entry.fromTarget != NULL) {
            // The LOCAL form marks a difference whose target is visible in its translation unit
            // alone.
            const uint8_t type = entry.toTarget->scope() == ka::Atom::scopeTranslationUnit
                                     ? GENERIC_RELOC_LOCAL_SECTDIFF
                                     : GENERIC_RELOC_SECTDIFF;
            relocs.push_back(
                scattered(address, false, length, type, scatteredValue(entry, entry.toTarget, entry.toAddend)));
            relocs.push_back(scattered(0, false, length, GENERIC_RELOC_PAIR,
                                       scatteredValue(entry, entry.fromTarget, entry.fromAddend)));
        } else if (length == 2 && useScattered &&
                   entry.toTarget->symbolTableInclusion() != ka::Atom::symbolTableNotIn) {
            // Reached for a 32-bit local pointer with an addend whose target is in the symbol
            // table. A target left out of the symbol table gets a plain record with its section
            // ordinal.
            relocs.push_back(scattered(address, false, 2, GENERIC_RELOC_VANILLA, toAddress));
        } else {
            relocs.push_back(plain(address, sectSymNum(toExtern, entry.toTarget), false, length, toExtern,
                                   GENERIC_RELOC_VANILLA));
        }
        break;
    // Position-independent code reaches the thread-local variable's descriptor relative to the pc;
    // the absolute kinds below use the same relocation type with r_pcrel clear.
    case ka::Fixup::kindStoreX86PCRel32TLVLoad:
        relocs.push_back(
            plain(address, sectSymNum(toExtern, entry.toTarget), true, 2, toExtern, GENERIC_RELOC_TLV));
        break;
    case ka::Fixup::kindStoreX86Abs32TLVLoad:
    case ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoad:
        relocs.push_back(
            plain(address, sectSymNum(toExtern, entry.toTarget), false, 2, toExtern, GENERIC_RELOC_TLV));
        break;
    default:
        KA_ASSERT_MSG(0, "0 && \"need to handle -r reloc\"");
    }
}

template <>
inline void SectionRelocationsAtom<arm>::encodeSectionReloc(ka::Internal::FinalSection* sect, const Entry& entry,
                                                            std::vector<Reloc>& relocs) {
    const uint32_t address = uint32_t(entry.inAtom->finalAddress() + entry.offsetInAtom - sect->address);
    const bool toExtern = entry.toTargetUsesExternalReloc;
    // The same rule as on x86: a local target with an addend needs its own address in the record,
    // as the stored value may lie in another atom.
    const bool useScattered = !toExtern && entry.toAddend != 0;
    const uint32_t toAddress = uint32_t(entry.toTarget->finalAddress());
    // The minus target of a pair: its own address, plus the addend when it is the place's atom.
    auto pairValue = [&entry]() -> uint32_t {
        // Unlike scatteredValue, this adds the addend without comparing it with the atom's size.
        if (entry.fromTarget == entry.inAtom)
            return uint32_t(entry.fromTarget->finalAddress() + entry.fromAddend);
        return uint32_t(entry.fromTarget->finalAddress());
    };
    switch (entry.kind) {
    case ka::Fixup::kindStoreARMBranch24:
    case ka::Fixup::kindStoreARMDtraceProbeSite:
    case ka::Fixup::kindStoreARMDtraceIsEnabledSite:
    case ka::Fixup::kindStoreTargetAddressARMBranch24:
    case ka::Fixup::kindStoreThumbBranch22:
    case ka::Fixup::kindStoreThumbDtraceProbeSite:
    case ka::Fixup::kindStoreThumbDtraceIsEnabledSite:
    case ka::Fixup::kindStoreTargetAddressThumbBranch22: {
        // The case labels above mix ARM and Thumb branches and this test separates them. An ARM
        // branch kind added to the labels must be added here too, or it would get the Thumb type.
        const bool arm = entry.kind == ka::Fixup::kindStoreARMBranch24 ||
                         entry.kind == ka::Fixup::kindStoreARMDtraceProbeSite ||
                         entry.kind == ka::Fixup::kindStoreARMDtraceIsEnabledSite ||
                         entry.kind == ka::Fixup::kindStoreTargetAddressARMBranch24;
        const uint8_t type = arm ? ARM_RELOC_BR24 : ARM_THUMB_RELOC_BR22;
        if (useScattered)
            relocs.push_back(scattered(address, true, 2, type, toAddress));
        else
            relocs.push_back(plain(address, sectSymNum(toExtern, entry.toTarget), true, 2, toExtern, type));
        break;
    }
    case ka::Fixup::kindStoreLittleEndian32:
    case ka::Fixup::kindStoreTargetAddressLittleEndian32:
        // The first record must be followed directly by its PAIR. The target goes through
        // scatteredValue and the subtracted atom through pairValue.
        if (entry.fromTarget != NULL) {
            const uint8_t type = entry.toTarget->scope() == ka::Atom::scopeTranslationUnit ? ARM_RELOC_LOCAL_SECTDIFF
                                                                                          : ARM_RELOC_SECTDIFF;
            relocs.push_back(scattered(address, false, 2, type, scatteredValue(entry, entry.toTarget, entry.toAddend)));
            relocs.push_back(scattered(0, false, 2, ARM_RELOC_PAIR, pairValue()));
        } else if (useScattered) {
            // Here the addend alone decides; symbol table membership of the target is not asked,
            // as it is for x86.
            relocs.push_back(scattered(address, false, 2, ARM_RELOC_VANILLA, toAddress));
        } else {
            relocs.push_back(
                plain(address, sectSymNum(toExtern, entry.toTarget), false, 2, toExtern, ARM_RELOC_VANILLA));
        }
        break;
    case ka::Fixup::kindStoreARMLow16:
    case ka::Fixup::kindStoreARMHigh16:
    case ka::Fixup::kindStoreThumbLow16:
    case ka::Fixup::kindStoreThumbHigh16: {
        // r_length holds which half and which instruction set, not a size.
        uint8_t code;
        // Bit 0 of the code says high half and bit 1 says Thumb, so the ARM low half is 0 and the
        // Thumb high half is 3.
        switch (entry.kind) {
        case ka::Fixup::kindStoreARMLow16:
            code = 0;
            break;
        case ka::Fixup::kindStoreARMHigh16:
            code = 1;
            break;
        case ka::Fixup::kindStoreThumbLow16:
            code = 2;
            break;
        default:
            code = 3;
            break;
        }
        // The full 32-bit value is worked out because each instruction holds 16 bits of it, and a
        // later link needs both halves to carry correctly between them when the target moves. A
        // negative difference wraps modulo 2^32, as intended for the split.
        uint32_t fullValue = uint32_t(entry.toTarget->finalAddress() + entry.toAddend);
        if (entry.fromTarget != NULL)
            fullValue -= uint32_t(entry.fromTarget->finalAddress() + entry.fromAddend);
        const bool low = entry.kind == ka::Fixup::kindStoreARMLow16 || entry.kind == ka::Fixup::kindStoreThumbLow16;
        // The half that this instruction does not hold. For 0x00012345, the record of a low-half
        // store carries 0x0001 and that of a high-half store carries 0x2345.
        const uint32_t otherHalf = low ? (fullValue >> 16) : (fullValue & 0xFFFF);
        if (entry.fromTarget != NULL) {
            relocs.push_back(scattered(address, false, code, ARM_RELOC_HALF_SECTDIFF, toAddress));
            // The PAIR carries the other half in r_address, so that field is not a place in the
            // section here, and the subtracted address in r_value.
            relocs.push_back(scattered(otherHalf, false, code, ARM_RELOC_PAIR, pairValue()));
        } else {
            if (useScattered)
                relocs.push_back(scattered(address, false, code, ARM_RELOC_HALF, toAddress));
            else
                relocs.push_back(
                    plain(address, sectSymNum(toExtern, entry.toTarget), false, code, toExtern, ARM_RELOC_HALF));
            // A PAIR follows even when there is no difference, because the other half has to be
            // recorded somewhere. It names no symbol, and its r_address is that half.
            relocs.push_back(plain(otherHalf, 0, false, code, false, ARM_RELOC_PAIR));
        }
        break;
    }
    default:
        KA_ASSERT_MSG(0, "0 && \"need to handle -r reloc\"");
    }
}

} // namespace tool
} // namespace ka

#endif
