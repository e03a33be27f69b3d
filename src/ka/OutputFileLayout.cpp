// Layout: section sizes and alignments, the header padding, section
// addresses and file offsets, atom addresses, and the encoding and packing
// of __LINKEDIT.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Architectures.h"
#include "LinkEdit.hpp"
#include "LinkEditClassic.hpp"
#include "LinkEditRelocations.hpp"
#include "Options.h"
#include "OutputFile.h"

namespace ka {
namespace tool {

//
// Sizes, alignments, padding, addresses and file offsets
//

void OutputFile::setSectionSizesAndAlignments(ka::Internal& state) {
    // Walks each section once, packing its atoms from offset 0 and collecting the size and
    // strictest alignment that setLoadCommandsPadding and assignFileOffsets work from, so this
    // pass has to run before them.
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeAbsoluteSymbols) {
            // Absolute symbols keep their value as their offset.
            for (const ka::Atom* atom : sect->atoms)
                const_cast<ka::Atom*>(atom)->setSectionOffset(atom->objectAddress());
            // Skips the size and alignment code below, so this section's size and alignment stay
            // as they were.
            continue;
        }
        // The offset is not advanced past link-edit atoms, because their sizes are known only
        // after encoding. updateLINKEDITAddresses later replaces the section size and alignment
        // recorded here for them.
        const bool isLinkEdit = (sect->type() == ka::Section::typeLinkEdit);
        uint64_t offset = 0;
        unsigned maxAlignment = 0;
        for (const ka::Atom* atom : sect->atoms) {
            unsigned p = atom->alignment().powerOf2;
            const uint64_t m = atom->alignment().modulus;
            bool pageAligned = false;
            // With this option, ordinary, zero-fill and tentative data in __DATA gets pages of its
            // own; atoms of other section types in __DATA keep their packing.
            if (_options.pageAlignDataAtoms() && std::strcmp(atom->section().segmentName(), "__DATA") == 0) {
                switch (atom->section().type()) {
                case ka::Section::typeUnclassified:
                case ka::Section::typeZeroFill:
                case ka::Section::typeTentativeDefs:
                    pageAligned = true;
                    // Raises the alignment to at least 2^12, or 4096 bytes; an atom that already
                    // asks for more keeps its own value.
                    if (p < 12)
                        p = 12;
                    break;
                default:
                    break;
                }
            }
            offset = ka::Atom::Alignment::alignOffset(offset, p, m);
            if (!isLinkEdit) {
                const_cast<ka::Atom*>(atom)->setSectionOffset(offset);
                offset += atom->size();
                // Moves the next atom off this atom's last page: a 100-byte variable at offset 0
                // leaves the next offset at 4096, not 100. After the last atom, the rounding also
                // becomes part of the section size.
                if (pageAligned)
                    offset = pageAlign(offset, 4096);
            }
            // Notes that the image has a weak definition other images can see: global, regular,
            // combined by name and kept in the symbol table. One such atom sets the flag for the
            // whole output, whichever section holds it.
            if (atom->scope() == ka::Atom::scopeGlobal && atom->definition() == ka::Atom::definitionRegular &&
                atom->combine() == ka::Atom::combineByName &&
                (atom->symbolTableInclusion() == ka::Atom::symbolTableIn ||
                 atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip)) {
                _hasWeakExternalSymbols = true;
                if (_options.warnWeakExports())
                    warning("weak external symbol: %s", atom->name());
            }
            // The section takes the strictest alignment of its atoms, since their offsets are
            // relative to its start.
            if (p > maxAlignment)
                maxAlignment = p;
        }
        sect->size = offset;
        sect->alignment = uint8_t(maxAlignment);
        // A custom alignment replaces the computed one even when it is smaller. The call-frame
        // rule below comes after it and so overrides both.
        if (_options.hasCustomSectionAlignment(sect->segmentName(), sect->sectionName()))
            sect->alignment = _options.customSectionAlignment(sect->segmentName(), sect->sectionName());
        // Call-frame information is always 8-byte aligned.
        if (sect->type() == ka::Section::typeCFI)
            sect->alignment = 3;
        if (sect->type() == ka::Section::typeTLVDefs)
            _hasThreadLocalVariableDefinitions = true;
    }
}

// Adds padding to the size of the header section, which pushes the following sections along. It
// needs the section sizes and alignments to be set already, and must run before assignFileOffsets
// turns them into addresses.
void OutputFile::setLoadCommandsPadding(ka::Internal& state) {
    uint64_t paddingSize = 0;
    switch (_options.outputKind()) {
    case Options::kObjectFile:
        paddingSize = 32;
        break;
    case Options::kDynamicLinker:
        // The dynamic linker's code starts on its own page: whatever follows
        // the header (__text, code of another section, or the next segment
        // when there is no code) starts on the next page boundary.
        if (state.sections.size() > 1)
            state.sections[1]->alignment = 12;
        break;
    default: {
        const uint64_t segAlign = _options.segmentAlignment();
        // Room between the preceding page boundary and the header when the
        // __TEXT contents are packed against the end of the segment.
        uint64_t addr = 0;
        // Lays the __TEXT sections out backwards from address 0, letting the unsigned value wrap;
        // with a power-of-two segment alignment the remainder is still right. For alignment
        // 0x1000, a 0x500-byte header and one 0x1234-byte section aligned to 16, addr goes to
        // ...EDC0, then ...E8C0, and the padding is 0x8C0. The code then starts at 0xDC0 and ends
        // at 0x1FF4, just below the page end.
        bool headerSeen = false;
        for (auto it = state.sections.rbegin(); it != state.sections.rend(); ++it) {
            ka::Internal::FinalSection* sect = *it;
            if (std::strcmp(sect->segmentName(), "__TEXT") != 0)
                continue;
            if (sect == headerAndLoadCommandsSection) {
                addr -= sect->size;
                headerSeen = true;
                break;
            }
            addr -= sect->size;
            addr = addr & (uint64_t(0) - (uint64_t(1) << sect->alignment));
        }
        // If the walk never met the header among the __TEXT sections, the remainder says nothing
        // about the header, so only the minimum padding counts.
        paddingSize = headerSeen ? addr % segAlign : 0;
        uint64_t minPad = _options.headerPad();
        // Leaves room to rewrite the dylib paths in the load commands later: 1024 bytes for each
        // dylib loaded, plus 1024 for a dynamic library's own name. Three dylibs in a dynamic
        // library give 4096 bytes. The maximum keeps a larger requested header pad.
        if (_options.headerPadMaxInstallNames()) {
            uint64_t dylibCommands = _dylibsToLoad.size();
            if (_options.outputKind() == Options::kDynamicLibrary)
                ++dylibCommands;
            minPad = std::max(minPad, dylibCommands * 1024);
        }
        if (paddingSize < minPad) {
            // Grows the padding by whole segment alignments only, which keeps the contents packed
            // against the end of the segment. With 0x8C0 bytes of padding, a minimum of 0x1000 and
            // an alignment of 0x1000, one unit is added, giving 0x18C0.
            const uint64_t extraPages = (minPad - paddingSize + segAlign - 1) / segAlign;
            paddingSize += extraPages * segAlign;
        }
        if (_options.makeEncryptable()) {
            // The encrypted range starts on the first page boundary after the
            // page holding the end of the header and its minimum padding.
            const uint64_t headerSize = headerAndLoadCommandsSection->size;
            uint64_t textSegPagesToSkip = (paddingSize + headerSize) / segAlign;
            // When the padded header ends on the same page as the header with its bare minimum,
            // another page is added so that the code begins beyond the encryption boundary. With a
            // 0x500-byte header, a minimum of 0x20, padding of 0x8C0 and 0x1000-byte pages, both
            // quotients are 0; the padding becomes 0x18C0, encryption starts at 0x1000 and the
            // code at 0x1DC0.
            if (textSegPagesToSkip == (minPad + headerSize) / segAlign) {
                paddingSize += segAlign;
                ++textSegPagesToSkip;
            }
            _encryptedTextStartOffset = uint32_t(textSegPagesToSkip * segAlign);
        }
        break;
    }
    }
    // The padding counts as header content, so later passes need no special case for it.
    headerAndLoadCommandsSection->size += paddingSize;
}

// Places sections in three steps: segments with a fixed address first, then the others in list
// order, then file offsets for all of them. The fixed ones go first because they can move the
// floating start and because each floating section is tested against them. Sections of one segment
// must be adjacent in the list, as a change of segment name is what starts a new segment.
void OutputFile::assignFileOffsets(ka::Internal& state) {
    // In object files and preload output, a hidden section still gets an address, but the next
    // section starts from that same address instead of after it.
    const bool hiddenSectionsOccupyAddressSpace =
        (_options.outputKind() != Options::kObjectFile && _options.outputKind() != Options::kPreload);
    // Object files have their sections run on without rounding at segment boundaries, both in
    // memory and in the file.
    const bool segmentsArePageAligned = (_options.outputKind() != Options::kObjectFile);
    // The link-edit tables hold pointer-sized fields: __LINKEDIT starts on a
    // multiple of the pointer size, in memory and in the file, whatever the
    // segment alignment.
    const ArchitectureInfo* arch = archInfoForCpuType(_options.architecture());
    // An architecture missing from the table gets the stricter 8-byte alignment.
    const uint64_t linkEditAlignment = (arch != NULL) ? arch->pointerSize : 8;
    auto segmentStart = [&](uint64_t value, const ka::Internal::FinalSection* sect) {
        return std::strcmp(sect->segmentName(), "__LINKEDIT") == 0 ? pageAlign(value, linkEditAlignment) : value;
    };
    // Every output kind: a section must end inside the address space, tested
    // so that a size near 2^64 cannot wrap the sum.
    auto rangeCheck = [&](const ka::Internal::FinalSection* sect) {
        const uint64_t maxAddress = _options.maxAddress();
        if (sect->address > maxAddress || sect->size > maxAddress - sect->address)
            throwf("section %s (address=0x%08llX, size=%llu) would make the output executable exceed available "
                   "address range",
                   sect->sectionName(), (unsigned long long)sect->address, (unsigned long long)sect->size);
    };
    auto alignSection = [](ka::Internal::FinalSection* sect, uint64_t address) {
        // Rounds up to a power of two: address 0x1234 with alignment 2^4 becomes 0x1240, with 12
        // padding bytes. The padding is stored because the file offset pass adds the same amount,
        // keeping distances in the file equal to those in memory.
        const uint64_t alignment = uint64_t(1) << sect->alignment;
        const uint64_t aligned = (address + alignment - 1) & (uint64_t(0) - alignment);
        sect->alignmentPaddingBytes = uint32_t(aligned - address);
        sect->address = aligned;
    };

    // Sections of segments placed by -segaddr (or the stack).
    uint64_t address = 0;
    const char* lastSegName = "";
    uint64_t floatingAddressStart = _options.baseAddress();
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (!_options.hasCustomSegmentAddress(sect->segmentName()))
            continue;
        // The fixed address applies to the first section of the segment; the rest follow on from
        // it. In object files it is not applied at all.
        if (segmentsArePageAligned && std::strcmp(lastSegName, sect->segmentName()) != 0)
            address = _options.customSegmentAddress(sect->segmentName());
        lastSegName = sect->segmentName();
        alignSection(sect, address);
        rangeCheck(sect);
        address = sect->address + sect->size;
        if (sect->isHidden() && !hiddenSectionsOccupyAddressSpace)
            address = sect->address;
        // When __TEXT itself has a fixed address, the floating segments follow its last section
        // instead of starting at the base address.
        if (std::strcmp(sect->segmentName(), "__TEXT") == 0)
            floatingAddressStart = address;
    }

    // Every other section, after the floating start.
    address = floatingAddressStart;
    lastSegName = NULL;
    ka::Internal::FinalSection* overlappingFixedSection = NULL;
    ka::Internal::FinalSection* overlappingFlowSection = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (_options.hasCustomSegmentAddress(sect->segmentName()))
            continue;
        // The Mach header of preload output takes no address space, so the first real section
        // starts at the floating start.
        if (_options.outputKind() == Options::kPreload && sect->type() == ka::Section::typeMachHeader) {
            sect->alignmentPaddingBytes = 0;
            continue;
        }
        // A new segment starts after two roundings: the end of the previous one goes up to that
        // segment's own page size, then the result goes up to the segment alignment. The first
        // floating segment has no predecessor and needs only the second.
        if (segmentsArePageAligned && (lastSegName == NULL || std::strcmp(lastSegName, sect->segmentName()) != 0)) {
            if (lastSegName != NULL)
                address = pageAlign(address, _options.segPageSize(lastSegName));
            address = segmentStart(pageAlign(address, _options.segmentAlignment()), sect);
            lastSegName = sect->segmentName();
        }
        alignSection(sect, address);
        rangeCheck(sect);
        // Both ranges exclude their end, so a section covering 0x1000 to 0x2000 does not overlap a
        // fixed one at 0x2000. The range checks already made on both keep these sums from
        // wrapping.
        for (ka::Internal::FinalSection* otherSect : state.sections) {
            if (!_options.hasCustomSegmentAddress(otherSect->segmentName()))
                continue;
            bool overlaps;
            if (otherSect->address >= sect->address)
                overlaps = otherSect->address < sect->address + sect->size;
            else
                overlaps = sect->address < otherSect->address + otherSect->size;
            if (overlaps) {
                overlappingFixedSection = otherSect;
                overlappingFlowSection = sect;
            }
        }
        address = sect->address + sect->size;
        if (sect->isHidden() && !hiddenSectionsOccupyAddressSpace)
            address = sect->address;
    }

    // The error waits until every section has been placed, so that the printed layout is complete.
    // With several overlaps, the message names the last one found.
    if (overlappingFixedSection != NULL) {
        std::fprintf(stderr, "Section layout:\n");
        for (const ka::Internal::FinalSection* sect : state.sections) {
            if (sect->isHidden())
                continue;
            std::fprintf(stderr, "  address:0x%08llX, alignment:2^%d, size:0x%08llX, padBytes:%d, section:%s/%s\n",
                         (unsigned long long)sect->address, int(sect->alignment), (unsigned long long)sect->size,
                         int(sect->alignmentPaddingBytes), sect->segmentName(), sect->sectionName());
        }
        throwf("Section (%s/%s) overlaps fixed address section (%s/%s)", overlappingFlowSection->segmentName(),
               overlappingFlowSection->sectionName(), overlappingFixedSection->segmentName(),
               overlappingFixedSection->sectionName());
    }

    // A segment's file content runs from its start to the end of its last
    // section with bytes, at the distances its addresses give: a zero-fill
    // section before that section takes its file space (zeros) too.
    if (segmentsArePageAligned && _options.optimizeZeroFill()) {
        // Walking backwards shows whether bytes follow a zero-fill section in its segment. In the
        // order data, zero-fill, data, zero-fill, the last section is met before any bytes and is
        // left out, while the middle one is recorded. The flag is cleared at each segment change,
        // as bytes of a later segment do not matter.
        const char* segName = NULL;
        bool bytesFollow = false;
        for (auto it = state.sections.rbegin(); it != state.sections.rend(); ++it) {
            const ka::Internal::FinalSection* sect = *it;
            if (segName == NULL || std::strcmp(segName, sect->segmentName()) != 0) {
                segName = sect->segmentName();
                bytesFollow = false;
            }
            switch (sect->type()) {
            case ka::Section::typeZeroFill:
            case ka::Section::typeTLVZeroFill:
                if (bytesFollow)
                    _zeroFillSectionsWithFileSpace.insert(sect);
                break;
            // These types neither count as bytes that follow nor get recorded themselves.
            case ka::Section::typeTentativeDefs:
            case ka::Section::typeAbsoluteSymbols:
            case ka::Section::typeLastSection:
                break;
            default:
                bytesFollow = true;
                break;
            }
        }
    }

    // File offsets.
    uint64_t fileOffset = 0;
    lastSegName = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        // A section without file content adds its alignment padding but not its size, so the next
        // section with bytes stays at the right distance.
        if (this->hasZeroForFileOffset(sect)) {
            sect->fileOffset = 0;
            fileOffset += sect->alignmentPaddingBytes;
            continue;
        }
        // Section records and the link-edit commands hold 32-bit file
        // offsets; a page size near 2^64 would wrap the rounding around.
        bool wrapped = false;
        if (segmentsArePageAligned && lastSegName != NULL && std::strcmp(lastSegName, sect->segmentName()) != 0) {
            const uint64_t pageSize = _options.segPageSize(lastSegName);
            // A wrapped rounding would give a small offset that passes the 4 GB test below, so it
            // is detected beforehand and remembered.
            wrapped = fileOffset > UINT64_MAX - (pageSize - 1);
            fileOffset = segmentStart(pageAlign(fileOffset, pageSize), sect);
        }
        lastSegName = sect->segmentName();
        // Adding the padding found for the address, rather than aligning the file offset again,
        // keeps the two in step within a segment.
        sect->fileOffset = fileOffset + sect->alignmentPaddingBytes;
        if (wrapped || sect->fileOffset > UINT32_MAX)
            throwf("section %s,%s would start past 4 GB in the file, where a 32-bit file offset cannot reach it",
                   sect->segmentName(), sect->sectionName());
        fileOffset = sect->fileOffset + sect->size;
    }

    if (_options.makeEncryptable()) {
        // Each __TEXT section overwrites the end, so the last one in the list decides it, rounded
        // up to a page.
        for (const ka::Internal::FinalSection* sect : state.sections) {
            if (std::strcmp(sect->segmentName(), "__TEXT") == 0)
                _encryptedTextEndOffset = uint32_t(pageAlign(sect->fileOffset + sect->size));
        }
    }

    // Provisional for output with link-edit content: updateLINKEDITAddresses sets the size again
    // once the tables are encoded.
    _fileSize = fileOffset;

    // A 32-bit image has 4 GB of address space: a section that a damaged
    // object made larger ends past it, where no load command can describe it.
    if (arch != NULL && arch->pointerSize == 4) {
        for (const ka::Internal::FinalSection* sect : state.sections) {
            // Ending exactly at 0x100000000 is accepted, since the end is the first byte after the
            // section.
            if (sect->address + sect->size > 0x100000000ULL)
                throwf("section %s,%s ends at 0x%llX, past the 4 GB address space of a 32-bit image",
                       sect->segmentName(), sect->sectionName(), (unsigned long long)(sect->address + sect->size));
        }
    }
}

// Gives each atom the start of its section, to go with the section offset set earlier. It has to
// follow assignFileOffsets, which decides the section addresses.
void OutputFile::assignAtomAddresses(ka::Internal& state) {
    for (ka::Internal::FinalSection* sect : state.sections) {
        switch (sect->type()) {
        case ka::Section::typeLinkEdit:
            // Placed once their contents are encoded.
            break;
        case ka::Section::typeAbsoluteSymbols:
        // With a start of 0, an absolute symbol's address is just its offset, which
        // setSectionSizesAndAlignments set to the symbol's own value.
        case ka::Section::typeImportProxies:
            for (const ka::Atom* atom : sect->atoms)
                const_cast<ka::Atom*>(atom)->setSectionStartAddress(0);
            break;
        default:
            for (const ka::Atom* atom : sect->atoms)
                const_cast<ka::Atom*>(atom)->setSectionStartAddress(sect->address);
            break;
        }
    }
}

// Encodes the link-edit tables first and packs them second, because a table's size is known only
// after encoding. The rebase, bind and relocation records must have been collected by
// generateLinkEditInfo before this runs.
void OutputFile::updateLINKEDITAddresses(ka::Internal& state) {
    if (_hasVornInfo) {
        KA_ASSERT(_rebasingInfoAtom != NULL);
        _rebasingInfoAtom->encode();
        KA_ASSERT(_bindingInfoAtom != NULL);
        _bindingInfoAtom->encode();
        KA_ASSERT(_lazyBindingInfoAtom != NULL);
        _lazyBindingInfoAtom->encode();
        KA_ASSERT(_weakBindingInfoAtom != NULL);
        _weakBindingInfoAtom->encode();
        KA_ASSERT(_exportInfoAtom != NULL);
        _exportInfoAtom->encode();
    }
    // These tables exist only where the writer made their atoms (never for
    // preload output).
    if (_hasSplitSegInfo) {
        KA_ASSERT(_splitSegInfoAtom != NULL);
        _splitSegInfoAtom->encode();
    }
    if (_hasFunctionStartsInfo) {
        KA_ASSERT(_functionStartsAtom != NULL);
        _functionStartsAtom->encode();
    }
    if (_hasDataInCodeInfo) {
        KA_ASSERT(_dataInCodeAtom != NULL);
        _dataInCodeAtom->encode();
    }
    if (_hasDependentDRInfo) {
        KA_ASSERT(_dependentDRInfoAtom != NULL);
        _dependentDRInfoAtom->encode();
    }
    // The symbol table and the indirect symbol table are required for every output kind, unlike
    // the tables around them.
    KA_ASSERT(_symbolTableAtom != NULL);
    _symbolTableAtom->encode();
    KA_ASSERT(_indirectSymbolTableAtom != NULL);
    _indirectSymbolTableAtom->encode();
    if (_options.outputKind() == Options::kObjectFile) {
        KA_ASSERT(_sectionsRelocationsAtom != NULL);
        _sectionsRelocationsAtom->encode();
    }
    // Without compressed loader information, the loader's work is described by external and local
    // relocations, so both tables must exist here.
    if (!_options.makeCompressedVornInfo()) {
        KA_ASSERT(_externalRelocsAtom != NULL);
        _externalRelocsAtom->encode();
        KA_ASSERT(_localRelocsAtom != NULL);
        _localRelocsAtom->encode();
    }

    // Pack the link-edit sections one after another, with no padding
    // between them.
    ka::Internal::FinalSection* firstLinkEdit = NULL;
    // The first link-edit section keeps the address and file offset from assignFileOffsets,
    // including the pointer-size rounding, and anchors all the others.
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeLinkEdit) {
            firstLinkEdit = sect;
            break;
        }
    }
    if (firstLinkEdit != NULL) {
        uint64_t curLinkEditAddress = firstLinkEdit->address;
        uint64_t curLinkEditfileOffset = firstLinkEdit->fileOffset;
        for (ka::Internal::FinalSection* sect : state.sections) {
            if (sect->type() != ka::Section::typeLinkEdit)
                continue;
            // Repeats the layout of setSectionSizesAndAlignments, now with the encoded sizes, and
            // replaces the section's earlier size, alignment, address and file offset.
            uint64_t offset = 0;
            unsigned maxAlignment = 0;
            for (const ka::Atom* atom : sect->atoms) {
                const unsigned p = atom->alignment().powerOf2;
                offset = ka::Atom::Alignment::alignOffset(offset, p, atom->alignment().modulus);
                ka::Atom* a = const_cast<ka::Atom*>(atom);
                a->setSectionOffset(offset);
                a->setSectionStartAddress(curLinkEditAddress);
                offset += atom->size();
                if (p > maxAlignment)
                    maxAlignment = p;
            }
            sect->size = offset;
            sect->alignment = uint8_t(maxAlignment);
            sect->address = curLinkEditAddress;
            sect->fileOffset = curLinkEditfileOffset;
            // Both positions advance by the same size, so the distance between address and file
            // offset is the same throughout the link-edit sections.
            curLinkEditAddress += sect->size;
            curLinkEditfileOffset += sect->size;
        }
    }

    // The file ends where the last section in the list ends, so the list must not be empty and its
    // last section must also come last in the file.
    const ka::Internal::FinalSection* lastSect = state.sections.back();
    _fileSize = lastSect->fileOffset + lastSect->size;
}

} // namespace tool
} // namespace ka
