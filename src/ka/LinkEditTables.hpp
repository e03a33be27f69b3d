// Link-edit tables beside the loader's streams: function starts, data-in-code
// entries, the dependent libraries' code-signing requirements, and the
// split-segment information of shared-region images.
#ifndef KA_LINK_EDIT_TABLES_HPP
#define KA_LINK_EDIT_TABLES_HPP

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "CodeSigningBlobs.hpp"
#include "Diagnostics.h"
#include "FixupKinds.h"
#include "LinkEdit.hpp"
#include "MachOConstants.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// Where each function of the image starts: ULEB128 deltas from the Mach-O
// header, Thumb starts with bit 0 set, then a zero byte.
template <typename A>
class FunctionStartsAtom : public LinkEditAtom {
public:
    FunctionStartsAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "function starts"; }
    void encode() override;

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
};

template <typename A>
ka::Section FunctionStartsAtom<A>::_s_section("__LINKEDIT", "__funcStarts", ka::Section::typeLinkEdit, true);

template <typename A>
void FunctionStartsAtom<A>::encode() {
    const uint64_t badAddress = uint64_t(-1);
    ByteStream& out = this->_encodedData;
    out.reserve(8192);
    uint64_t addr = badAddress;
    for (const ka::Internal::FinalSection* sect : this->_state.sections) {
        if (sect->type() == ka::Section::typeMachHeader) {
            addr = sect->address;
        } else if (sect->type() == ka::Section::typeCode) {
            KA_ASSERT(addr != badAddress);
            for (const ka::Atom* atom : sect->atoms) {
                // Zero-sized atoms (labels at a function's end) start nothing.
                if (atom->size() == 0)
                    continue;
                uint64_t start = atom->finalAddress();
                if (atom->isThumb())
                    start |= 1;
                // An alias at a function's start adds nothing.
                if (start != addr) {
                    out.append_uleb128(start - addr);
                    addr = start;
                }
            }
        }
    }
    out.append_byte(0);
    out.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

// The ranges of code sections that hold data, as 8-byte entries {offset from
// the Mach-O header, length, kind}, from the data-in-code labels of the atoms.
template <typename A>
class DataInCodeAtom : public LinkEditAtom {
public:
    DataInCodeAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "data-in-code info"; }
    void encode() override;
    // Appends the entries of one range; a range longer than an entry can
    // hold is split into entries of at most 0xFFF8 bytes.
    void encodeEntry(uint32_t startImageOffset, int len, ka::Fixup::Kind kind);

    // Labels by their offset in the atom; labels at one offset keep their
    // fixup order.
    struct FixupByAddressSorter {
        bool operator()(const ka::Fixup* l, const ka::Fixup* r) const { return l->offsetInAtom < r->offsetInAtom; }
    };

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;

    static bool isDataInCodeLabel(ka::Fixup::Kind kind) {
        return kind >= ka::Fixup::kindDataInCodeStartData && kind <= ka::Fixup::kindDataInCodeEnd;
    }
};

template <typename A>
ka::Section DataInCodeAtom<A>::_s_section("__LINKEDIT", "__dataInCode", ka::Section::typeLinkEdit, true);

template <typename A>
void DataInCodeAtom<A>::encodeEntry(uint32_t startImageOffset, int len, ka::Fixup::Kind kind) {
    uint16_t dataKind;
    switch (kind) {
    case ka::Fixup::kindDataInCodeStartData:
        dataKind = DICE_KIND_DATA;
        break;
    case ka::Fixup::kindDataInCodeStartJT8:
        dataKind = DICE_KIND_JUMP_TABLE8;
        break;
    case ka::Fixup::kindDataInCodeStartJT16:
        dataKind = DICE_KIND_JUMP_TABLE16;
        break;
    case ka::Fixup::kindDataInCodeStartJT32:
        dataKind = DICE_KIND_JUMP_TABLE32;
        break;
    case ka::Fixup::kindDataInCodeStartJTA32:
        dataKind = DICE_KIND_ABS_JUMP_TABLE32;
        break;
    default:
        KA_ASSERT_MSG(0, "0 && \"bad L$start$ label to encode\"");
        return;
    }
    auto entry = [&](uint32_t offset, uint16_t length) {
        uint8_t bytes[8];
        A::P::E::set32(static_cast<void*>(bytes), offset);
        A::P::E::set16(static_cast<void*>(bytes + 4), length);
        A::P::E::set16(static_cast<void*>(bytes + 6), dataKind);
        this->_encodedData.append_mem(bytes, sizeof(bytes));
    };
    const int maxLength = 0xFFF8;
    while (len > maxLength) {
        entry(startImageOffset, uint16_t(maxLength));
        startImageOffset += maxLength;
        len -= maxLength;
    }
    entry(startImageOffset, uint16_t(len));
}

template <typename A>
void DataInCodeAtom<A>::encode() {
    this->_encoded = true;
    if (!this->_writer.hasDataInCode())
        return;
    uint64_t mhAddress = 0;
    std::vector<const ka::Fixup*> labels;
    for (const ka::Internal::FinalSection* sect : this->_state.sections) {
        if (sect->type() == ka::Section::typeMachHeader)
            mhAddress = sect->address;
        if (sect->type() != ka::Section::typeCode)
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            labels.clear();
            for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                if (isDataInCodeLabel(fit->kind))
                    labels.push_back(fit);
            }
            if (labels.empty())
                continue;
            std::stable_sort(labels.begin(), labels.end(), FixupByAddressSorter());
            const uint32_t atomImageOffset = uint32_t(atom->finalAddress() - mhAddress);
            ka::Fixup::Kind prevKind = ka::Fixup::kindDataInCodeEnd;
            uint32_t prevOffset = 0;
            for (const ka::Fixup* label : labels) {
                if (label->kind != prevKind && prevKind != ka::Fixup::kindDataInCodeEnd) {
                    if (label->offsetInAtom == prevOffset)
                        warning("multiple L$start$ labels found at same address in %s at offset 0x%04X",
                                atom->name(), prevOffset);
                    encodeEntry(atomImageOffset + prevOffset, int(label->offsetInAtom - prevOffset), prevKind);
                }
                prevKind = label->kind;
                prevOffset = label->offsetInAtom;
            }
            // A range still open runs to the end of the atom.
            if (prevKind != ka::Fixup::kindDataInCodeEnd)
                encodeEntry(atomImageOffset + prevOffset, int(atom->size() - prevOffset), prevKind);
        }
    }
}

// The designated code-signing requirement of each dependent library, in a
// super-blob with one entry per dylib load command (type: the command's
// position among the dylib commands, from 0; offset 0 when the library has
// no requirement).
template <typename A>
class DependentDRAtom : public LinkEditAtom {
public:
    DependentDRAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "dependent dylib DR info"; }
    void encode() override;

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
};

template <typename A>
ka::Section DependentDRAtom<A>::_s_section("__LINKEDIT", "__dependentDR", ka::Section::typeLinkEdit, true);

template <typename A>
void DependentDRAtom<A>::encode() {
    // The writer's list of dylibs to load is the list of dylib load commands:
    // dylibs that share an install path share one command, and the bundle
    // loader has none.
    Vigil::DependentDRList::Maker maker;
    const std::vector<const ka::dylib::File*>& dylibs = this->_writer.dylibsToLoad();
    for (size_t i = 0; i < dylibs.size(); ++i) {
        const Vigil::BlobCore* dr = static_cast<const Vigil::BlobCore*>(dylibs[i]->codeSignatureDR());
        Vigil::BlobCore* copy = NULL;
        if (dr != NULL) {
            copy = static_cast<Vigil::BlobCore*>(std::malloc(dr->length()));
            if (copy == NULL)
                throw "out of memory building the dependent libraries' requirement list";
            std::memcpy(copy, dr, dr->length());
        }
        maker.add(uint32_t(i), copy);
    }
    // Made once per link and kept, like every other link-edit buffer.
    const Vigil::DependentDRList* list = static_cast<const Vigil::DependentDRList*>(maker.make());
    if (list == NULL)
        throw "out of memory building the dependent libraries' requirement list";
    this->_encodedData.append_mem(list, list->length());
    this->_encodedData.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

// The locations that change when the segments of a shared-region library are
// moved apart: groups of ULEB128 address deltas, one group per kind of
// location.
template <typename A>
class SplitSegInfoAtom : public LinkEditAtom {
public:
    SplitSegInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "split seg info"; }
    void encode() override;
    void addSplitSegInfo(uint64_t address, ka::Fixup::Kind kind, uint32_t extra);
    void uleb128EncodeAddresses(const std::vector<uint64_t>& sortedAddresses);

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;

    std::vector<uint64_t> _32bitPointerLocations;
    std::vector<uint64_t> _64bitPointerLocations;
    std::vector<uint64_t> _thumbLo16Locations;
    std::vector<uint64_t> _thumbHi16Locations[16];
    std::vector<uint64_t> _armLo16Locations;
    std::vector<uint64_t> _armHi16Locations[16];
};

template <typename A>
ka::Section SplitSegInfoAtom<A>::_s_section("__LINKEDIT", "__splitSegInfo", ka::Section::typeLinkEdit, true);

template <typename A>
void SplitSegInfoAtom<A>::uleb128EncodeAddresses(const std::vector<uint64_t>& sortedAddresses) {
    // Addresses and deltas take the width of the image's pointers.
    const uint64_t mask = sizeof(pint_t) == 8 ? ~uint64_t(0) : uint64_t(0xFFFFFFFF);
    const uint64_t base = this->_options.baseAddress() & mask;
    uint64_t prev = base;
    for (uint64_t address : sortedAddresses) {
        address &= mask;
        if (address == prev)
            throw "double split seg info for same address";
        // The list is sorted: only its first address can lie below the base.
        if (address < base)
            throwf("split seg info location 0x%08llX lies below the image base address 0x%08llX",
                   (unsigned long long)address, (unsigned long long)base);
        this->_encodedData.append_uleb128((address - prev) & mask);
        prev = address;
    }
}

template <typename A>
void SplitSegInfoAtom<A>::encode() {
    for (const OutputFile::SplitSegInfoEntry& entry : this->_writer.splitSegInfos())
        this->addSplitSegInfo(entry.address, entry.kind, entry.extra);

    ByteStream& out = this->_encodedData;
    out.reserve(8192);
    auto group = [&](uint8_t kindByte, std::vector<uint64_t>& addresses) {
        if (addresses.empty())
            return;
        out.append_byte(kindByte);
        std::sort(addresses.begin(), addresses.end());
        this->uleb128EncodeAddresses(addresses);
        out.append_byte(0);
    };
    group(1, _32bitPointerLocations);
    group(2, _64bitPointerLocations);
    group(5, _thumbLo16Locations);
    group(6, _armLo16Locations);
    for (uint8_t e = 0; e < 16; ++e)
        group(uint8_t(0x10 + e), _thumbHi16Locations[e]);
    for (uint8_t e = 0; e < 16; ++e)
        group(uint8_t(0x20 + e), _armHi16Locations[e]);
    out.append_byte(0);
    out.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

// The architecture's row says which locations it records; the kind says
// which location it stores.
template <typename A>
void SplitSegInfoAtom<A>::addSplitSegInfo(uint64_t address, ka::Fixup::Kind kind, uint32_t extra) {
    static const uint32_t accepted = archInfoForCpuType(ArchFacts<A>::cpuType)->splitSegLocations;
    switch (ka::splitSegLocation(kind, accepted)) {
    case ka::FixupKindProperties::kSplitSegPointer32:
    case ka::FixupKindProperties::kSplitSegPcRel32:
        _32bitPointerLocations.push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegPointer64:
        _64bitPointerLocations.push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegArmLow16:
        _armLo16Locations.push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegThumbLow16:
        _thumbLo16Locations.push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegArmHigh16:
        KA_ASSERT(extra < 16);
        _armHi16Locations[extra].push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegThumbHigh16:
        KA_ASSERT(extra < 16);
        _thumbHi16Locations[extra].push_back(address);
        break;
    case ka::FixupKindProperties::kSplitSegNoLocation:
        warning("codegen at address 0x%08llX prevents image from working in vorn shared cache",
                (unsigned long long)address);
        break;
    }
}

} // namespace tool
} // namespace ka

#endif
