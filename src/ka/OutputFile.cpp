#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <uuid/uuid.h>

// The digest is taken with the block functions directly: the same code the
// EVP interface ends in, without loading the library's configuration and
// algorithm providers first (several milliseconds of a small link).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "Architectures.hpp"
#include "HeaderAndLoadCommands.hpp"
#include "LinkEdit.hpp"
#include "LinkEditClassic.hpp"
#include "MachOConstants.hpp"
#include "LinkEditRelocations.hpp"
#include "Options.h"

namespace ka {
namespace tool {

const char* OutputFile::_s_fileSystemTypeNameOverride = NULL;

SegInfo::SegInfo(const char* n, const Options& opts)
    : segName(n), nonHiddenSectionCount(0), maxProt(opts.maxSegProtection(n)),
      initProt(opts.initialSegProtection(n)) {}

OutputFile::OutputFile(const Options& opts)
    : _hasWeakExternalSymbols(false), _referencesWeakImports(false), _overridesWeakExternalSymbols(false),
      _noReExportedDylibs(false), _hasThreadLocalVariableDefinitions(false), _pieDisabled(false),
      _hasDataInCode(false), headerAndLoadCommandsSection(NULL), rebaseSection(NULL), bindingSection(NULL),
      weakBindingSection(NULL), lazyBindingSection(NULL), exportSection(NULL), splitSegInfoSection(NULL),
      functionStartsSection(NULL), dataInCodeSection(NULL), dependentDRsSection(NULL), symbolTableSection(NULL),
      stringPoolSection(NULL), localRelocationsSection(NULL), externalRelocationsSection(NULL),
      sectionRelocationsSection(NULL), indirectSymbolTableSection(NULL), _options(opts),
      _hasVornInfo(opts.makeCompressedVornInfo() && opts.outputKind() != Options::kPreload), _hasSymbolTable(true),
      _hasSectionRelocations(opts.outputKind() == Options::kObjectFile),
      _hasSplitSegInfo(opts.sharedRegionEligible() && opts.outputKind() != Options::kPreload),
      _hasFunctionStartsInfo(opts.addFunctionStarts() && opts.outputKind() != Options::kPreload),
      _hasDataInCodeInfo(opts.addDataInCodeInfo() && opts.outputKind() != Options::kPreload),
      _hasDependentDRInfo(opts.addDependentDRInfo() && opts.outputKind() != Options::kPreload),
      _hasLocalRelocations(!opts.makeCompressedVornInfo()), _hasExternalRelocations(!opts.makeCompressedVornInfo()),
      _fileSize(0), _encryptedTextStartOffset(0), _encryptedTextEndOffset(0), _localSymbolsStartIndex(0),
      _localSymbolsCount(0), _globalSymbolsStartIndex(0), _globalSymbolsCount(0), _importSymbolsStartIndex(0),
      _importSymbolsCount(0), _headerAndLoadCommandAtom(NULL), _sectionsRelocationsAtom(NULL),
      _localRelocsAtom(NULL), _externalRelocsAtom(NULL), _symbolTableAtom(NULL), _indirectSymbolTableAtom(NULL),
      _stringPoolAtom(NULL), _rebasingInfoAtom(NULL), _bindingInfoAtom(NULL), _lazyBindingInfoAtom(NULL),
      _weakBindingInfoAtom(NULL), _exportInfoAtom(NULL), _splitSegInfoAtom(NULL), _functionStartsAtom(NULL),
      _dataInCodeAtom(NULL), _dependentDRInfoAtom(NULL) {}

OutputFile::~OutputFile() {}

void OutputFile::write(ka::Internal& state) {
    this->checkEntryPointSegment(state);
    this->buildDylibOrdinalMapping(state);
    this->addLoadCommands(state);
    if (_options.outputKind() == Options::kPreload)
        this->addPreloadLinkEdit(state);
    else
        this->addLinkEdit(state);
    this->setSectionSizesAndAlignments(state);
    this->setLoadCommandsPadding(state);
    this->assignFileOffsets(state);
    this->assignAtomAddresses(state);
    this->synthesizeDebugNotes(state);
    this->buildSymbolTable(state);
    this->generateLinkEditInfo(state);
    this->makeSplitSegInfo(state);
    this->updateLINKEDITAddresses(state);
    this->writeOutputFile(state);
    this->writeMapFile(state);
}

// A main executable starts in __TEXT, where its loader and imagelint look for
// the entry point: an object that puts it into a section of another segment
// (a damaged segment name) fails here, naming the object, rather than giving
// an image nothing can start.
void OutputFile::checkEntryPointSegment(const ka::Internal& state) const {
    const ka::Atom* entry = state.entryPoint;
    if (entry == NULL || (_options.outputKind() != Options::kDynamicExecutable &&
                          _options.outputKind() != Options::kStaticExecutable))
        return;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (std::strcmp(sect->segmentName(), "__TEXT") == 0)
            continue;
        if (std::find(sect->atoms.begin(), sect->atoms.end(), entry) != sect->atoms.end())
            throwf("entry point (%s) from %s is in segment %s, not __TEXT", entry->name(),
                   entry->file() != NULL ? entry->file()->path() : "the link", sect->segmentName());
    }
}

//
// Dylib ordinals
//

bool OutputFile::hasOrdinalForInstallPath(const char* path, int* ordinal) const {
    for (const auto& entry : _dylibToOrdinal) {
        const char* installPath = entry.first->installPath();
        if (installPath != NULL && std::strcmp(path, installPath) == 0) {
            *ordinal = entry.second;
            return true;
        }
    }
    return false;
}

int OutputFile::dylibToOrdinal(const ka::dylib::File* dylib) {
    return _dylibToOrdinal[dylib];
}

const ka::dylib::File* OutputFile::dylibByOrdinal(unsigned int ordinal) const {
    KA_ASSERT(ordinal > 0);
    KA_ASSERT(ordinal <= _dylibsToLoad.size());
    return _dylibsToLoad[ordinal - 1];
}

void OutputFile::buildDylibOrdinalMapping(ka::Internal& state) {
    // Re-exported dylibs without a public install name are numbered 0 (the
    // image itself) when there are two or more of them.
    int dylibsReExportedWithNonPublicInstallName = 0;
    for (const ka::dylib::File* dylib : state.dylibs) {
        if (dylib->willBeReExported() && !dylib->hasPublicInstallName())
            ++dylibsReExportedWithNonPublicInstallName;
    }

    bool hasReExports = false;
    bool haveLazyDylibs = false;
    for (const ka::dylib::File* dylib : state.dylibs) {
        int ordinal;
        if (dylib == state.bundleLoader) {
            _dylibToOrdinal[dylib] = -1;
        } else if (dylib->installPath() != NULL && this->hasOrdinalForInstallPath(dylib->installPath(), &ordinal)) {
            _dylibToOrdinal[dylib] = ordinal;
        } else if (dylib->willBeLazyLoaded()) {
            haveLazyDylibs = true;
        } else if (dylib->willBeReExported() && !dylib->hasPublicInstallName() &&
                   dylibsReExportedWithNonPublicInstallName >= 2) {
            _dylibsToLoad.push_back(dylib);
            _dylibToOrdinal[dylib] = 0;
        } else {
            _dylibsToLoad.push_back(dylib);
            _dylibToOrdinal[dylib] = int(_dylibsToLoad.size());
        }
        if (dylib->explicitlyLinked() && dylib->willBeReExported())
            hasReExports = true;
    }
    if (haveLazyDylibs) {
        // Lazily loaded dylibs come after all the others.
        for (const ka::dylib::File* dylib : state.dylibs) {
            if (!dylib->willBeLazyLoaded() || dylib == state.bundleLoader)
                continue;
            int ordinal;
            if (dylib->installPath() != NULL && this->hasOrdinalForInstallPath(dylib->installPath(), &ordinal)) {
                _dylibToOrdinal[dylib] = ordinal;
            } else {
                _dylibsToLoad.push_back(dylib);
                _dylibToOrdinal[dylib] = int(_dylibsToLoad.size());
            }
        }
    }
    _noReExportedDylibs = !hasReExports;
}

//
// Layout lookups
//

bool OutputFile::findSegment(ka::Internal& state, uint64_t addr, uint64_t* start, uint64_t* end,
                             uint32_t* index) const {
    uint32_t segIndex = 0;
    ka::Internal::FinalSection* segFirstSection = NULL;
    ka::Internal::FinalSection* lastSection = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (segFirstSection == NULL || std::strcmp(segFirstSection->segmentName(), sect->segmentName()) != 0) {
            if (segFirstSection != NULL) {
                if (addr >= segFirstSection->address && addr < lastSection->address + lastSection->size) {
                    *start = segFirstSection->address;
                    *end = lastSection->address + lastSection->size;
                    *index = segIndex;
                    return true;
                }
                ++segIndex;
            }
            segFirstSection = sect;
        }
        lastSection = sect;
    }
    return false;
}

void OutputFile::setLazyBindingInfoOffset(uint64_t lpAddress, uint32_t lpInfoOffset) {
    _lazyPointerAddressToInfoOffset[lpAddress] = lpInfoOffset;
}

uint32_t OutputFile::lazyBindingInfoOffsetForLazyPointerAddress(uint64_t lpAddress) {
    return _lazyPointerAddressToInfoOffset[lpAddress];
}

uint64_t OutputFile::pageAlign(uint64_t addr) const {
    return pageAlign(addr, _options.segmentAlignment());
}

uint64_t OutputFile::pageAlign(uint64_t addr, uint64_t pageSize) {
    return (addr + pageSize - 1) & (-pageSize);
}

bool OutputFile::takesNoDiskSpace(const ka::Section* sect) const {
    switch (sect->type()) {
    case ka::Section::typeZeroFill:
    case ka::Section::typeTLVZeroFill:
        return _options.optimizeZeroFill();
    case ka::Section::typePageZero:
    case ka::Section::typeStack:
    case ka::Section::typeTentativeDefs:
    case ka::Section::typeAbsoluteSymbols:
        return true;
    default:
        break;
    }
    return false;
}

bool OutputFile::hasZeroForFileOffset(const ka::Section* sect) const {
    switch (sect->type()) {
    case ka::Section::typeZeroFill:
    case ka::Section::typeTLVZeroFill:
        return _options.optimizeZeroFill();
    case ka::Section::typePageZero:
    case ka::Section::typeStack:
    case ka::Section::typeTentativeDefs:
        return true;
    default:
        break;
    }
    return false;
}

const char* OutputFile::assureFullPath(const char* path) {
    if (path[0] == '/')
        return path;
    char cwdbuff[1024];
    if (::getcwd(cwdbuff, sizeof(cwdbuff)) != NULL) {
        char* result;
        if (::asprintf(&result, "%s/%s", cwdbuff, path) != -1 && result != NULL)
            return result;
    }
    return path;
}

void OutputFile::printSectionLayout(ka::Internal& state) const {
    std::fprintf(stderr, "final section layout:\n");
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        std::fprintf(stderr, "    %s/%s addr=0x%08llX, size=0x%08llX, fileOffset=0x%08llX, type=%d\n",
                     sect->segmentName(), sect->sectionName(), (unsigned long long)sect->address,
                     (unsigned long long)sect->size, (unsigned long long)sect->fileOffset, int(sect->type()));
    }
}

const char* makeName(const ka::Atom& atom) {
    static char buffer[4096];
    switch (atom.symbolTableInclusion()) {
    case ka::Atom::symbolTableNotIn:
    case ka::Atom::symbolTableNotInFinalLinkedImages:
        std::snprintf(buffer, sizeof(buffer), "%s@0x%08llX", atom.name(),
                      (unsigned long long)atom.objectAddress());
        break;
    default:
        std::snprintf(buffer, sizeof(buffer), "%s", atom.name());
        break;
    }
    return buffer;
}

const char* referenceTargetAtomName(ka::Internal& state, const ka::Fixup* ref) {
    switch (ref->binding) {
    case ka::Fixup::bindingNone:
        return "NO BINDING";
    case ka::Fixup::bindingByNameUnbound:
        return ref->u.name;
    case ka::Fixup::bindingByContentBound:
    case ka::Fixup::bindingDirectlyBound:
        return makeName(*ref->u.target);
    case ka::Fixup::bindingsIndirectlyBound:
        return makeName(*state.indirectBindingTable[ref->u.bindingIndex]);
    }
    return "BAD BINDING";
}

//
// Header and link-edit atoms
//

void OutputFile::addLoadCommands(ka::Internal& state) {
    if (!LinkerArchitectures::dispatch(_options.architecture(), [&](auto arch) {
            _headerAndLoadCommandAtom = new HeaderAndLoadCommandsAtom<decltype(arch)>(_options, state, *this);
        }))
        throw "unknown architecture";
    headerAndLoadCommandsSection = state.addAtom(*_headerAndLoadCommandAtom);
}

template <typename A>
void OutputFile::addLinkEditAtoms(ka::Internal& state) {
    const unsigned pointerSize = sizeof(typename A::P::uint_t);
    if (_hasSectionRelocations) {
        _sectionsRelocationsAtom = new SectionRelocationsAtom<A>(_options, state, *this);
        sectionRelocationsSection = state.addAtom(*_sectionsRelocationsAtom);
    }
    if (_hasVornInfo) {
        // All but the bind atom start out encoded, with no content, until
        // their encode() runs.
        _rebasingInfoAtom = new RebaseInfoAtom<A>(_options, state, *this);
        _rebasingInfoAtom->_encoded = true;
        rebaseSection = state.addAtom(*_rebasingInfoAtom);

        _bindingInfoAtom = new BindingInfoAtom<A>(_options, state, *this);
        bindingSection = state.addAtom(*_bindingInfoAtom);

        _weakBindingInfoAtom = new WeakBindingInfoAtom<A>(_options, state, *this);
        _weakBindingInfoAtom->_encoded = true;
        weakBindingSection = state.addAtom(*_weakBindingInfoAtom);

        _lazyBindingInfoAtom = new LazyBindingInfoAtom<A>(_options, state, *this);
        _lazyBindingInfoAtom->_encoded = true;
        lazyBindingSection = state.addAtom(*_lazyBindingInfoAtom);

        _exportInfoAtom = new ExportInfoAtom<A>(_options, state, *this);
        _exportInfoAtom->_encoded = true;
        exportSection = state.addAtom(*_exportInfoAtom);
    }
    if (_hasLocalRelocations) {
        _localRelocsAtom = new LocalRelocationsAtom<A>(_options, state, *this);
        localRelocationsSection = state.addAtom(*_localRelocsAtom);
    }
    if (_hasSplitSegInfo) {
        _splitSegInfoAtom = new SplitSegInfoAtom<A>(_options, state, *this);
        splitSegInfoSection = state.addAtom(*_splitSegInfoAtom);
    }
    if (_hasFunctionStartsInfo) {
        _functionStartsAtom = new FunctionStartsAtom<A>(_options, state, *this);
        functionStartsSection = state.addAtom(*_functionStartsAtom);
    }
    if (_hasDataInCodeInfo) {
        _dataInCodeAtom = new DataInCodeAtom<A>(_options, state, *this);
        dataInCodeSection = state.addAtom(*_dataInCodeAtom);
    }
    if (_hasDependentDRInfo) {
        _dependentDRInfoAtom = new DependentDRAtom<A>(_options, state, *this);
        dependentDRsSection = state.addAtom(*_dependentDRInfoAtom);
    }
    if (_hasSymbolTable) {
        _symbolTableAtom = new SymbolTableAtom<A>(_options, state, *this);
        symbolTableSection = state.addAtom(*_symbolTableAtom);
    }
    if (_hasExternalRelocations) {
        _externalRelocsAtom = new ExternalRelocationsAtom<A>(_options, state, *this);
        externalRelocationsSection = state.addAtom(*_externalRelocsAtom);
    }
    if (_hasSymbolTable) {
        _indirectSymbolTableAtom = new IndirectSymbolTableAtom<A>(_options, state, *this);
        indirectSymbolTableSection = state.addAtom(*_indirectSymbolTableAtom);

        _stringPoolAtom = new StringPoolAtom(_options, state, *this, pointerSize);
        stringPoolSection = state.addAtom(*_stringPoolAtom);
    }
}

template <typename A>
void OutputFile::addPreloadLinkEditAtoms(ka::Internal& state) {
    if (_hasLocalRelocations) {
        _localRelocsAtom = new LocalRelocationsAtom<A>(_options, state, *this);
        localRelocationsSection = state.addAtom(*_localRelocsAtom);
    }
    if (_hasExternalRelocations) {
        _externalRelocsAtom = new ExternalRelocationsAtom<A>(_options, state, *this);
        externalRelocationsSection = state.addAtom(*_externalRelocsAtom);
    }
    if (_hasSymbolTable) {
        _indirectSymbolTableAtom = new IndirectSymbolTableAtom<A>(_options, state, *this);
        indirectSymbolTableSection = state.addAtom(*_indirectSymbolTableAtom);

        _symbolTableAtom = new SymbolTableAtom<A>(_options, state, *this);
        symbolTableSection = state.addAtom(*_symbolTableAtom);

        _stringPoolAtom = new StringPoolAtom(_options, state, *this, 4);
        stringPoolSection = state.addAtom(*_stringPoolAtom);
    }
}

void OutputFile::addLinkEdit(ka::Internal& state) {
    if (!LinkerArchitectures::dispatch(_options.architecture(),
                                       [&](auto arch) { addLinkEditAtoms<decltype(arch)>(state); }))
        throw "unknown architecture";
}

void OutputFile::addPreloadLinkEdit(ka::Internal& state) {
    if (!LinkerArchitectures::dispatch(_options.architecture(),
                                       [&](auto arch) { addPreloadLinkEditAtoms<decltype(arch)>(state); }))
        throw "architecture not supported for -preload";
}

//
// Sizes, alignments, padding, addresses and file offsets
//

void OutputFile::setSectionSizesAndAlignments(ka::Internal& state) {
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeAbsoluteSymbols) {
            // Absolute symbols keep their value as their offset.
            for (const ka::Atom* atom : sect->atoms)
                const_cast<ka::Atom*>(atom)->setSectionOffset(atom->objectAddress());
            continue;
        }
        const bool isLinkEdit = (sect->type() == ka::Section::typeLinkEdit);
        uint64_t offset = 0;
        unsigned maxAlignment = 0;
        for (const ka::Atom* atom : sect->atoms) {
            unsigned p = atom->alignment().powerOf2;
            const uint64_t m = atom->alignment().modulus;
            bool pageAligned = false;
            if (_options.pageAlignDataAtoms() && std::strcmp(atom->section().segmentName(), "__DATA") == 0) {
                switch (atom->section().type()) {
                case ka::Section::typeUnclassified:
                case ka::Section::typeZeroFill:
                case ka::Section::typeTentativeDefs:
                    pageAligned = true;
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
                if (pageAligned)
                    offset = pageAlign(offset, 4096);
            }
            if (atom->scope() == ka::Atom::scopeGlobal && atom->definition() == ka::Atom::definitionRegular &&
                atom->combine() == ka::Atom::combineByName &&
                (atom->symbolTableInclusion() == ka::Atom::symbolTableIn ||
                 atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip)) {
                _hasWeakExternalSymbols = true;
                if (_options.warnWeakExports())
                    warning("weak external symbol: %s", atom->name());
            }
            if (p > maxAlignment)
                maxAlignment = p;
        }
        sect->size = offset;
        sect->alignment = uint8_t(maxAlignment);
        if (_options.hasCustomSectionAlignment(sect->segmentName(), sect->sectionName()))
            sect->alignment = _options.customSectionAlignment(sect->segmentName(), sect->sectionName());
        // Call-frame information is always 8-byte aligned.
        if (sect->type() == ka::Section::typeCFI)
            sect->alignment = 3;
        if (sect->type() == ka::Section::typeTLVDefs)
            _hasThreadLocalVariableDefinitions = true;
    }
}

void OutputFile::setLoadCommandsPadding(ka::Internal& state) {
    uint64_t paddingSize = 0;
    switch (_options.outputKind()) {
    case Options::kObjectFile:
        paddingSize = 32;
        break;
    case Options::kDynamicLinker:
        // The dynamic linker's code starts on its own page.
        KA_ASSERT_MSG(state.sections.size() > 1 && std::strcmp(state.sections[1]->sectionName(), "__text") == 0,
                      "strcmp(state.sections[1]->sectionName(),\"__text\") == 0");
        state.sections[1]->alignment = 12;
        break;
    default: {
        const uint64_t segAlign = _options.segmentAlignment();
        // Room between the preceding page boundary and the header when the
        // __TEXT contents are packed against the end of the segment.
        uint64_t addr = 0;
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
        paddingSize = headerSeen ? addr % segAlign : 0;
        uint64_t minPad = _options.headerPad();
        if (_options.headerPadMaxInstallNames()) {
            uint64_t dylibCommands = _dylibsToLoad.size();
            if (_options.outputKind() == Options::kDynamicLibrary)
                ++dylibCommands;
            minPad = std::max(minPad, dylibCommands * 1024);
        }
        if (paddingSize < minPad) {
            const uint64_t extraPages = (minPad - paddingSize + segAlign - 1) / segAlign;
            paddingSize += extraPages * segAlign;
        }
        if (_options.makeEncryptable()) {
            // The encrypted range starts on the first page boundary after the
            // page holding the end of the header and its minimum padding.
            const uint64_t headerSize = headerAndLoadCommandsSection->size;
            uint64_t textSegPagesToSkip = (paddingSize + headerSize) / segAlign;
            if (textSegPagesToSkip == (minPad + headerSize) / segAlign) {
                paddingSize += segAlign;
                ++textSegPagesToSkip;
            }
            _encryptedTextStartOffset = uint32_t(textSegPagesToSkip * segAlign);
        }
        break;
    }
    }
    headerAndLoadCommandsSection->size += paddingSize;
}

void OutputFile::assignFileOffsets(ka::Internal& state) {
    const bool hiddenSectionsOccupyAddressSpace =
        (_options.outputKind() != Options::kObjectFile && _options.outputKind() != Options::kPreload);
    const bool segmentsArePageAligned = (_options.outputKind() != Options::kObjectFile);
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
        if (segmentsArePageAligned && std::strcmp(lastSegName, sect->segmentName()) != 0)
            address = _options.customSegmentAddress(sect->segmentName());
        lastSegName = sect->segmentName();
        alignSection(sect, address);
        rangeCheck(sect);
        address = sect->address + sect->size;
        if (sect->isHidden() && !hiddenSectionsOccupyAddressSpace)
            address = sect->address;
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
        if (_options.outputKind() == Options::kPreload && sect->type() == ka::Section::typeMachHeader) {
            sect->alignmentPaddingBytes = 0;
            continue;
        }
        if (segmentsArePageAligned && (lastSegName == NULL || std::strcmp(lastSegName, sect->segmentName()) != 0)) {
            if (lastSegName != NULL)
                address = pageAlign(address, _options.segPageSize(lastSegName));
            address = pageAlign(address, _options.segmentAlignment());
            lastSegName = sect->segmentName();
        }
        alignSection(sect, address);
        rangeCheck(sect);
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

    // File offsets.
    uint64_t fileOffset = 0;
    lastSegName = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (this->hasZeroForFileOffset(sect)) {
            sect->fileOffset = 0;
            fileOffset += sect->alignmentPaddingBytes;
            continue;
        }
        if (segmentsArePageAligned && lastSegName != NULL && std::strcmp(lastSegName, sect->segmentName()) != 0)
            fileOffset = pageAlign(fileOffset, _options.segPageSize(lastSegName));
        lastSegName = sect->segmentName();
        sect->fileOffset = fileOffset + sect->alignmentPaddingBytes;
        fileOffset = sect->fileOffset + sect->size;
    }

    if (_options.makeEncryptable()) {
        for (const ka::Internal::FinalSection* sect : state.sections) {
            if (std::strcmp(sect->segmentName(), "__TEXT") == 0)
                _encryptedTextEndOffset = uint32_t(pageAlign(sect->fileOffset + sect->size));
        }
    }

    _fileSize = fileOffset;
}

void OutputFile::assignAtomAddresses(ka::Internal& state) {
    for (ka::Internal::FinalSection* sect : state.sections) {
        switch (sect->type()) {
        case ka::Section::typeLinkEdit:
            // Placed once their contents are encoded.
            break;
        case ka::Section::typeAbsoluteSymbols:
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
    KA_ASSERT(_symbolTableAtom != NULL);
    _symbolTableAtom->encode();
    KA_ASSERT(_indirectSymbolTableAtom != NULL);
    _indirectSymbolTableAtom->encode();
    if (_options.outputKind() == Options::kObjectFile) {
        KA_ASSERT(_sectionsRelocationsAtom != NULL);
        _sectionsRelocationsAtom->encode();
    }
    if (!_options.makeCompressedVornInfo()) {
        KA_ASSERT(_externalRelocsAtom != NULL);
        _externalRelocsAtom->encode();
        KA_ASSERT(_localRelocsAtom != NULL);
        _localRelocsAtom->encode();
    }

    // Pack the link-edit sections one after another, with no padding
    // between them.
    ka::Internal::FinalSection* firstLinkEdit = NULL;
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
            curLinkEditAddress += sect->size;
            curLinkEditfileOffset += sect->size;
        }
    }

    const ka::Internal::FinalSection* lastSect = state.sections.back();
    _fileSize = lastSect->fileOffset + lastSect->size;
}

//
// Symbol table
//

static const ka::relocatable::File* objectFileOf(const ka::Atom* atom) {
    const ka::File* file = atom->file();
    if (file == NULL || file->type() != ka::File::typeRelocatable)
        return NULL;
    return static_cast<const ka::relocatable::File*>(file);
}

namespace {

// Atoms of DWARF files in file order, then address order.
struct DebugNoteSorter {
    bool operator()(const ka::Atom* left, const ka::Atom* right) const {
        const ka::File::Ordinal leftOrdinal = left->file()->ordinal();
        const ka::File::Ordinal rightOrdinal = right->file()->ordinal();
        if (leftOrdinal != rightOrdinal)
            return leftOrdinal < rightOrdinal;
        return left->finalAddress() < right->finalAddress();
    }
};

// Sorts atoms by name (byte order), atoms of equal names in the order they
// came. Each name is read once, with its first eight bytes as a number whose
// order is the names' order; only names that share those bytes are compared
// as strings.
void sortAtomsByName(std::vector<const ka::Atom*>& atoms) {
    struct Named {
        uint64_t prefix;
        const char* name;
        const ka::Atom* atom;
    };
    std::vector<Named> named;
    named.reserve(atoms.size());
    for (const ka::Atom* atom : atoms) {
        const char* name = atom->name();
        uint64_t prefix = 0;
        for (unsigned i = 0; i < 8 && name[i] != '\0'; ++i)
            prefix |= uint64_t(uint8_t(name[i])) << (56 - 8 * i);
        named.push_back(Named{prefix, name, atom});
    }
    std::stable_sort(named.begin(), named.end(), [](const Named& left, const Named& right) {
        if (left.prefix != right.prefix)
            return left.prefix < right.prefix;
        return std::strcmp(left.name, right.name) < 0;
    });
    for (size_t i = 0; i < atoms.size(); ++i)
        atoms[i] = named[i].atom;
}

ka::relocatable::File::Stab makeStab(const ka::Atom* atom, uint8_t type, uint8_t other, uint16_t desc,
                                     uint32_t value, const char* string) {
    ka::relocatable::File::Stab stab;
    stab.atom = atom;
    stab.type = type;
    stab.other = other;
    stab.desc = desc;
    stab.value = value;
    stab.string = string;
    return stab;
}

} // namespace

void OutputFile::synthesizeDebugNotes(ka::Internal& state) {
    if (_options.debugInfoStripping() == Options::kDebugInfoNone)
        return;

    // Atoms that need notes made from DWARF, and atoms whose files carry
    // their own stabs.
    std::vector<const ka::Atom*> atomsNeedingDebugNotes;
    atomsNeedingDebugNotes.reserve(1024);
    std::unordered_set<const ka::Atom*> atomsWithStabs;
    std::vector<const ka::Atom*> firstAtomOfStabsFile;
    std::unordered_set<const ka::File*> stabsFilesSeen;
    // The atom a file's named N_SO notes are placed at: its first atom in a
    // section the output numbers. A file whose atoms all lie elsewhere
    // (tentative definitions of -r output) keeps those notes as it had them.
    std::unordered_map<const ka::File*, const ka::Atom*> sourceNoteAtom;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        const bool numberedSection = !sect->isHidden() && sect->type() != ka::Section::typeTentativeDefs;
        for (const ka::Atom* atom : sect->atoms) {
            switch (atom->symbolTableInclusion()) {
            case ka::Atom::symbolTableNotIn:
            case ka::Atom::symbolTableNotInFinalLinkedImages:
            case ka::Atom::symbolTableInAsRandomAutoStripLabel:
                continue;
            default:
                break;
            }
            if (atom->definition() == ka::Atom::definitionAbsolute)
                continue;
            if (atom->contentType() == ka::Atom::typeCFI || atom->contentType() == ka::Atom::typeCString)
                continue;
            if (_options.outputKind() == Options::kStaticExecutable &&
                std::strncmp(atom->name(), "__dtrace_probe$", 15) == 0)
                continue;
            const ka::relocatable::File* objFile = objectFileOf(atom);
            if (objFile == NULL)
                continue;
            switch (objFile->debugInfo()) {
            case ka::relocatable::File::debugInfoDwarf:
                atomsNeedingDebugNotes.push_back(atom);
                break;
            case ka::relocatable::File::debugInfoStabs:
            case ka::relocatable::File::debugInfoStabsUUID:
                atomsWithStabs.insert(atom);
                if (stabsFilesSeen.insert(objFile).second)
                    firstAtomOfStabsFile.push_back(atom);
                if (numberedSection)
                    sourceNoteAtom.emplace(objFile, atom);
                break;
            default:
                break;
            }
        }
    }
    std::stable_sort(atomsNeedingDebugNotes.begin(), atomsNeedingDebugNotes.end(), DebugNoteSorter());

    state.stabs.reserve(atomsNeedingDebugNotes.size() * 4);
    const ka::File* currentObjFile = NULL;
    const char* currentLeaf = NULL;
    bool blockOpen = false;
    std::unordered_set<std::string> seenFiles;
    for (const ka::Atom* atom : atomsNeedingDebugNotes) {
        const char* sourcePath = atom->translationUnitSource();
        if (sourcePath == NULL)
            continue;
        const char* lastSlash = std::strrchr(sourcePath, '/');
        if (lastSlash == NULL)
            continue;
        const char* leaf = lastSlash + 1;
        const ka::relocatable::File* objFile = objectFileOf(atom);
        // A new source block for every object file, even when two objects
        // were built from sources with the same leaf name.
        if (currentLeaf == NULL || objFile != currentObjFile || std::strcmp(leaf, currentLeaf) != 0) {
            if (blockOpen)
                state.stabs.push_back(makeStab(NULL, N_SO, 1, 0, 0, ""));
            const char* dirPath = strndup(sourcePath, size_t(leaf - sourcePath));
            if (dirPath == NULL)
                throw "out of memory";
            state.stabs.push_back(makeStab(NULL, N_SO, 0, 0, 0, dirPath));
            state.stabs.push_back(makeStab(NULL, N_SO, 0, 0, 0, leaf));
            state.stabs.push_back(makeStab(NULL, N_OSO, uint8_t(objFile->cpuSubType()), 1,
                                           uint32_t(objFile->debugInfoModificationTime()),
                                           assureFullPath(objFile->debugInfoPath())));
            seenFiles.insert(leaf);
            seenFiles.insert(std::string(dirPath) + leaf);
            currentObjFile = objFile;
            currentLeaf = leaf;
            blockOpen = true;
        }
        if (atom->section().type() == ka::Section::typeCode) {
            state.stabs.push_back(makeStab(atom, N_BNSYM, 1, 0, 0, ""));
            state.stabs.push_back(makeStab(atom, N_FUN, 1, 0, 0, atom->name()));
            const char* curFile = NULL;
            for (const ka::Atom::LineInfo* it = atom->beginLineInfo(), *end = atom->endLineInfo(); it != end;
                 ++it) {
                // A row whose file number names no file in the line table has no name.
                if (it->fileName == NULL)
                    continue;
                if (it->fileName != curFile) {
                    if (seenFiles.insert(it->fileName).second)
                        state.stabs.push_back(makeStab(NULL, N_SOL, 0, 0, 0, it->fileName));
                    curFile = it->fileName;
                }
            }
            state.stabs.push_back(makeStab(atom, N_FUN, 0, 0, 0, ""));
            state.stabs.push_back(makeStab(atom, N_ENSYM, 1, 0, 0, ""));
        } else if (atom->scope() == ka::Atom::scopeTranslationUnit) {
            state.stabs.push_back(makeStab(atom, N_STSYM, 1, 0, 0, atom->name()));
        } else {
            state.stabs.push_back(makeStab(atom, N_GSYM, 1, 0, 0, atom->name()));
        }
    }
    if (blockOpen)
        state.stabs.push_back(makeStab(NULL, N_SO, 1, 0, 0, ""));

    // Copy the stabs of object files that carry their own, each file once,
    // in link order.
    std::stable_sort(firstAtomOfStabsFile.begin(), firstAtomOfStabsFile.end(),
                     [](const ka::Atom* left, const ka::Atom* right) {
                         return left->file()->ordinal() < right->file()->ordinal();
                     });
    for (const ka::Atom* visitingAtom : firstAtomOfStabsFile) {
        const ka::relocatable::File* objFile = objectFileOf(visitingAtom);
        const std::vector<ka::relocatable::File::Stab>* stabs = objFile->stabs();
        if (stabs == NULL)
            continue;
        const auto noteAtom = sourceNoteAtom.find(objFile);
        for (const ka::relocatable::File::Stab& stab : *stabs) {
            if (stab.atom != NULL && atomsWithStabs.count(stab.atom) == 0)
                continue;
            ka::relocatable::File::Stab copy = stab;
            if (copy.type == N_SO && copy.string != NULL && copy.string[0] != '\0' &&
                noteAtom != sourceNoteAtom.end())
                copy.atom = noteAtom->second;
            state.stabs.push_back(copy);
        }
    }
}

void OutputFile::buildSymbolTable(ka::Internal& state) {
    const bool relocatable = (_options.outputKind() == Options::kObjectFile);
    const bool isX86_64 = (_options.architecture() == CPU_TYPE_X86_64);
    unsigned int machoSectionIndex = 0;
    for (ka::Internal::FinalSection* sect : state.sections) {
        const bool setMachoSectionIndex = !sect->isHidden() && sect->type() != ka::Section::typeTentativeDefs;
        if (setMachoSectionIndex)
            ++machoSectionIndex;
        for (const ka::Atom* constAtom : sect->atoms) {
            ka::Atom* atom = const_cast<ka::Atom*>(constAtom);
            if (setMachoSectionIndex)
                atom->setMachoSection(machoSectionIndex);
            else if (sect->type() == ka::Section::typeMachHeader)
                atom->setMachoSection(1);
            else if (sect->type() == ka::Section::typeLastSection)
                atom->setMachoSection(machoSectionIndex);
            else if (sect->type() == ka::Section::typeFirstSection)
                atom->setMachoSection(machoSectionIndex + 1);

            if (relocatable) {
                // Anonymous x86_64 literals get "LC" labels.
                if (isX86_64 && sect->type() == ka::Section::typeCString &&
                    atom->combine() == ka::Atom::combineByNameAndContent) {
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableIn);
                    _localSymbolAtoms.push_back(atom);
                    continue;
                }
                if (sect->type() == ka::Section::typeCFI) {
                    atom->setSymbolTableInclusion(_options.noEHLabels() ? ka::Atom::symbolTableNotIn
                                                                        : ka::Atom::symbolTableIn);
                }
                if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableIn);
            }

            if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip &&
                atom->scope() == ka::Atom::scopeLinkageUnit && _options.outputKind() == Options::kDynamicLibrary)
                atom->setScope(ka::Atom::scopeGlobal);

            if (!relocatable && atom->autoHide()) {
                if (!(_options.exportMode() == Options::kExportList && _options.shouldExport(atom->name())))
                    atom->setScope(ka::Atom::scopeLinkageUnit);
            }

            if (atom->contentType() == ka::Atom::typeResolver && atom->scope() == ka::Atom::scopeLinkageUnit)
                warning("resolver functions should be external, but '%s' is hidden", atom->name());

            if (sect->type() == ka::Section::typeImportProxies) {
                if (atom->combine() == ka::Atom::combineByName)
                    _referencesWeakImports = true;
                if (!atom->isAlias())
                    _importedAtoms.push_back(atom);
                if (atom->scope() == ka::Atom::scopeGlobal)
                    _exportedAtoms.push_back(atom);
                continue;
            }

            if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotIn)
                continue;
            if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                continue;
            if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAsRandomAutoStripLabel && !relocatable)
                continue;

            if (relocatable && atom->definition() == ka::Atom::definitionTentative) {
                if (_options.makeTentativeDefinitionsReal())
                    _exportedAtoms.push_back(atom);
                else
                    _importedAtoms.push_back(atom);
                continue;
            }

            switch (atom->scope()) {
            case ka::Atom::scopeGlobal:
                _exportedAtoms.push_back(atom);
                break;
            case ka::Atom::scopeLinkageUnit:
                if (relocatable) {
                    if (_options.keepPrivateExterns()) {
                        KA_ASSERT((atom->combine() == ka::Atom::combineNever) ||
                                  (atom->combine() == ka::Atom::combineByName));
                        _exportedAtoms.push_back(atom);
                    } else {
                        if (!_options.keepLocalSymbol(atom->name()))
                            atom->setSymbolTableInclusion(ka::Atom::symbolTableInAsRandomAutoStripLabel);
                        _localSymbolAtoms.push_back(atom);
                    }
                } else if (_options.keepLocalSymbol(atom->name()) ||
                           (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip &&
                            !_options.makeCompressedVornInfo())) {
                    _localSymbolAtoms.push_back(atom);
                } else {
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableNotIn);
                }
                break;
            case ka::Atom::scopeTranslationUnit:
                if (_options.keepLocalSymbol(atom->name())) {
                    _localSymbolAtoms.push_back(atom);
                } else if (relocatable) {
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableInAsRandomAutoStripLabel);
                    _localSymbolAtoms.push_back(atom);
                } else {
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableNotIn);
                }
                break;
            }
        }
    }

    // A kernel extension with an export list imports only what it references.
    if (_options.outputKind() == Options::kKernelExtension && _options.exportMode() != Options::kExportDefault) {
        std::unordered_set<const ka::Atom*> referencedAtoms;
        for (const ka::Internal::FinalSection* sect : state.sections) {
            for (const ka::Atom* atom : sect->atoms) {
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->binding == ka::Fixup::bindingDirectlyBound)
                        referencedAtoms.insert(fit->u.target);
                    else if (fit->binding == ka::Fixup::bindingsIndirectlyBound)
                        referencedAtoms.insert(state.indirectBindingTable[fit->u.bindingIndex]);
                }
            }
        }
        _importedAtoms.erase(std::remove_if(_importedAtoms.begin(), _importedAtoms.end(),
                                            [&](const ka::Atom* atom) { return referencedAtoms.count(atom) == 0; }),
                             _importedAtoms.end());
    }

    sortAtomsByName(_exportedAtoms);
    sortAtomsByName(_importedAtoms);
}

//
// Writing the file
//

// Fills [from, to) of the image with no-operation instructions for the
// architecture; the last unit may reach past `to` but never past `limit`.
static void copyNoOps(int cpuType, uint8_t* from, uint8_t* to, uint8_t* limit, bool thumb) {
    auto fill = [&](uint32_t unit, unsigned width) {
        for (uint8_t* p = from; p < to; p += width)
            for (unsigned i = 0; i < width && p + i < limit; ++i)
                p[i] = uint8_t(unit >> (8 * i));
    };
    // x86: nop; ARM: mov r8, r8 in Thumb code, mov r0, r0 in ARM code.
    if (!LinkerArchitectures::dispatch(cpuType, [&](auto arch) {
            if constexpr (!std::is_same_v<decltype(arch), arm>)
                fill(0x90, 1);
            else if (thumb)
                fill(0x46C0, 2);
            else
                fill(0xE1A00000, 4);
        }))
        fill(0x00, 1);
}

void OutputFile::writeAtoms(ka::Internal& state, uint8_t* wholeBuffer) {
    uint64_t mhAddress = 0;
    uint64_t lastAtomEndFileOffset = 0;
    bool lastAtomWasCode = false;
    uint8_t* const bufferEnd = wholeBuffer + _fileSize;
    // The loader runs initializers and terminators only from __TEXT: in an
    // image it loads, a pointer that a damaged object aims elsewhere (at code
    // in another segment, or past its function) fails, naming the object.
    const Options::OutputKind kind = _options.outputKind();
    const bool checkInitTerms = kind == Options::kDynamicExecutable || kind == Options::kStaticExecutable ||
                                kind == Options::kDynamicLibrary || kind == Options::kBundle;
    const unsigned pointerSize = (_options.architecture() == CPU_TYPE_X86_64) ? 8 : 4;
    uint64_t textStart = UINT64_MAX, textEnd = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (std::strcmp(sect->segmentName(), "__TEXT") == 0) {
            textStart = std::min(textStart, sect->address);
            textEnd = std::max(textEnd, sect->address + sect->size);
        }
    }
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeMachHeader)
            mhAddress = sect->address;
        if (this->takesNoDiskSpace(sect))
            continue;
        const bool sectionIsCode = (sect->type() == ka::Section::typeCode);
        bool lastAtomWasThumb = false;
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->definition() == ka::Atom::definitionProxy)
                continue;
            try {
                const uint64_t fileOffset = sect->fileOffset + atom->finalAddress() - sect->address;
                const uint64_t atomSize = atom->size();
                KA_ASSERT(fileOffset <= _fileSize && atomSize <= _fileSize - fileOffset);
                if (fileOffset > lastAtomEndFileOffset && lastAtomWasCode) {
                    copyNoOps(_options.architecture(), &wholeBuffer[lastAtomEndFileOffset], &wholeBuffer[fileOffset],
                              bufferEnd, lastAtomWasThumb);
                }
                atom->copyRawContent(&wholeBuffer[fileOffset]);
                this->applyFixUps(state, mhAddress, atom, &wholeBuffer[fileOffset]);
                if (checkInitTerms && (sect->type() == ka::Section::typeInitializerPointers ||
                                       sect->type() == ka::Section::typeTerminatorPointers)) {
                    for (uint64_t at = 0; at + pointerSize <= atomSize; at += pointerSize) {
                        uint64_t value = 0;
                        for (unsigned b = 0; b < pointerSize; ++b)
                            value |= uint64_t(wholeBuffer[fileOffset + at + b]) << (8 * b);
                        if (value < textStart || value >= textEnd)
                            throwf("%s 0x%llX points outside the __TEXT segment",
                                   sect->type() == ka::Section::typeInitializerPointers ? "initializer" : "terminator",
                                   (unsigned long long)value);
                    }
                }
                lastAtomEndFileOffset = fileOffset + atomSize;
                lastAtomWasThumb = atom->isThumb();
                lastAtomWasCode = sectionIsCode;
            } catch (const char* msg) {
                if (atom->file() != NULL)
                    throwf("%s in '%s' from %s", msg, atom->name(), atom->file()->path());
                else
                    throwf("%s in '%s'", msg, atom->name());
            }
        }
    }
}

void OutputFile::computeContentUUID(ka::Internal& state, uint8_t* wholeBuffer) {
    if (_options.outputKind() == Options::kObjectFile && !state.someObjectFileHasDwarf)
        return;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_CTX context;
    if (MD5_Init(&context) != 1)
        throw "can't compute the content UUID";
    auto update = [&](uint64_t start, uint64_t end) {
        if (end > start)
            MD5_Update(&context, &wholeBuffer[start], size_t(end - start));
    };
    uint32_t stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart, stabsOffsetEnd;
    if (_symbolTableAtom != NULL &&
        _symbolTableAtom->hasStabs(stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart,
                                   stabsOffsetEnd)) {
        // The digest leaves out the debug notes and their strings, which
        // record paths and times of the inputs.
        const uint64_t firstStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetStart;
        const uint64_t lastStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetEnd;
        const uint64_t firstStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetStart;
        const uint64_t lastStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetEnd;
        KA_ASSERT(firstStabNlistFileOffset <= firstStabStringFileOffset);
        update(0, firstStabNlistFileOffset);
        update(lastStabNlistFileOffset, firstStabStringFileOffset);
        update(lastStabStringFileOffset, _fileSize);
    } else {
        update(0, _fileSize);
    }
    MD5_Final(digest, &context);
    // A name-based (version 3) UUID.
    digest[6] = uint8_t((digest[6] & 0x0F) | (3 << 4));
    digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);
    _headerAndLoadCommandAtom->setUUID(digest);
    _headerAndLoadCommandAtom->recopyUUIDCommand();
}

const char* OutputFile::fileSystemTypeName(const char* path) {
    struct statfs statfsBuffer;
    if (::statfs(path, &statfsBuffer) != 0)
        return NULL;
    if (_s_fileSystemTypeNameOverride != NULL)
        return _s_fileSystemTypeNameOverride;
    // This host names no file-system types.
    return "";
}

// Writes all of `buffer` to `fd`, however many calls it takes.
static bool writeWhole(int fd, const uint8_t* buffer, uint64_t length) {
    while (length > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(length, 0x40000000));
        const ssize_t written = ::write(fd, buffer, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        buffer += written;
        length -= uint64_t(written);
    }
    return true;
}

// The file a regular output replaces: through a symbolic link, the file it
// names, as writing through the link would.
static std::string replacedFilePath(const char* path) {
    std::string target = path;
    struct stat linkStat;
    if (::lstat(path, &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* resolved = ::realpath(path, NULL)) {
            target = resolved;
            std::free(resolved);
        }
    }
    return target;
}

// Gives the complete temporary file `fd` (at tmpPath) its mode, closes it and
// moves it over `path`; on failure the temporary file is removed.
static void installTemporaryFile(int fd, const std::string& tmpPath, const char* path, int permissions) {
    if (::fchmod(fd, mode_t(permissions)) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throwf("can't set permissions on output file: %s, errno=%d", tmpPath.c_str(), err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        throwf("can't write to output file: %s, errno=%d", path, err);
    }
    if (::rename(tmpPath.c_str(), path) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        throwf("can't move output file in place, errno=%d", err);
    }
}

// The image's bytes, in a buffer of _fileSize zero bytes: a random UUID when
// asked, every atom with its fixups, then the content UUID.
void OutputFile::buildImage(ka::Internal& state, uint8_t* wholeBuffer) {
    if (_options.uuidMode() == Options::kUUIDRandom) {
        uuid_t bits;
        ::uuid_generate_random(bits);
        _headerAndLoadCommandAtom->setUUID(bits);
    }
    this->writeAtoms(state, wholeBuffer);
    if (_options.uuidMode() == Options::kUUIDContent)
        this->computeContentUUID(state, wholeBuffer);
}

// A regular output file is built straight in a shared mapping of its
// temporary file, which then replaces the output path: the image is written
// once, rather than built in memory and copied into the file. The file's
// blocks are reserved before it is mapped, so that a full volume is a
// failure here and never a fault while the image is written. Answers false,
// leaving nothing behind, when the temporary file cannot be made, reserved or
// mapped; the caller then builds the image in memory.
bool OutputFile::writeImageInMappedFile(ka::Internal& state, const char* path, int permissions) {
    const std::string target = replacedFilePath(path);
    std::string tmpPath = target + ".ka_XXXXXX";
    const int fd = ::mkstemp(tmpPath.data());
    if (fd == -1)
        return false;
    void* mapping = MAP_FAILED;
    if (_fileSize > 0 && ::fallocate(fd, 0, 0, off_t(_fileSize)) == 0)
        mapping = ::mmap(NULL, size_t(_fileSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd);
        ::unlink(tmpPath.c_str());
        return false;
    }
    try {
        this->buildImage(state, static_cast<uint8_t*>(mapping));
    } catch (const char*) {
        ::munmap(mapping, size_t(_fileSize));
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throw;
    }
    ::munmap(mapping, size_t(_fileSize));
    installTemporaryFile(fd, tmpPath, target.c_str(), permissions);
    return true;
}

void OutputFile::writeImageToPath(const char* path, uint8_t* buffer, bool pathIsRegularFile, int permissions) {
    if (!pathIsRegularFile) {
        // A device or FIFO: written in place, nothing created or moved.
        const int fd = ::open(path, O_WRONLY);
        if (fd == -1)
            throwf("can't open output file for writing: %s, errno=%d", path, errno);
        if (!writeWhole(fd, buffer, _fileSize)) {
            const int err = errno;
            ::close(fd);
            throwf("can't write to output file: %s, errno=%d", path, err);
        }
        ::close(fd);
        return;
    }

    // A regular file: the image goes to a temporary file beside it, which
    // replaces the output path only once it is complete.
    const std::string target = replacedFilePath(path);
    path = target.c_str();
    std::string tmpPath = target + ".ka_XXXXXX";
    const int fd = ::mkstemp(tmpPath.data());
    if (fd == -1) {
        // No temporary file can be made there (a directory that takes no
        // new names, or a name too long): the image is complete, so write it
        // in place.
        const int directFd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, permissions);
        if (directFd == -1)
            throwf("can't open output file for writing: %s, errno=%d", path, errno);
        if (!writeWhole(directFd, buffer, _fileSize)) {
            const int err = errno;
            ::close(directFd);
            throwf("can't write to output file: %s, errno=%d", path, err);
        }
        if (::close(directFd) != 0)
            throwf("can't write to output file: %s, errno=%d", path, errno);
        return;
    }
    if (!writeWhole(fd, buffer, _fileSize)) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throwf("can't write to output file: %s, errno=%d", path, err);
    }
    installTemporaryFile(fd, tmpPath, path, permissions);
}

void OutputFile::writeOutputFile(ka::Internal& state) {
    const char* path = _options.outputFilePath();
    // An existing output that cannot be written is reported before anything else.
    if ((::access(path, F_OK) == 0) && (::access(path, W_OK) == -1))
        throwf("can't write output file: %s", path);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    int permissions = 0777 & ~mask;
    if (_options.outputKind() == Options::kObjectFile)
        permissions = 0666 & ~mask;

    bool outputIsRegularFile = false;
    bool outputIsMappableFile = false;
    int existingPermissions = -1;
    struct stat statBuf;
    if (::stat(path, &statBuf) != 0) {
        // A new file: on a volume that wants it, built in a mapped temporary file.
        outputIsRegularFile = true;
        const char* lastSlash = std::strrchr(path, '/');
        if (lastSlash != NULL) {
            const std::string dirPath(path, size_t(lastSlash - path) + 1);
            const char* typeName = fileSystemTypeName(dirPath.c_str());
            if (typeName != NULL && std::strcmp(typeName, "tovra") == 0)
                outputIsMappableFile = true;
        }
    } else if (S_ISREG(statBuf.st_mode)) {
        outputIsRegularFile = true;
        existingPermissions = int(statBuf.st_mode & 07777);
        const char* typeName = fileSystemTypeName(path);
        if (typeName != NULL && std::strcmp(typeName, "tovra") == 0) {
            ::unlink(path);
            outputIsMappableFile = true;
        }
    }

    if (outputIsMappableFile) {
        std::string tmpOutput;
        int fd;
        if (std::strlen(path) <= 1013) {
            tmpOutput = std::string(path) + ".ka_XXXXXX";
            fd = ::mkstemp(tmpOutput.data());
        } else {
            tmpOutput = path;
            fd = ::open(path, O_RDWR | O_CREAT, permissions);
        }
        if (fd == -1)
            throwf("can't open output file for writing: %s, errno=%d", tmpOutput.c_str(), errno);
        try {
            if (::ftruncate(fd, off_t(_fileSize)) != 0)
                throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
            void* mapping = ::mmap(NULL, size_t(_fileSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapping == MAP_FAILED)
                throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
            this->buildImage(state, static_cast<uint8_t*>(mapping));
            if (::chmod(tmpOutput.c_str(), mode_t(permissions)) != 0)
                throwf("can't set permissions on output file: %s, errno=%d", tmpOutput.c_str(), errno);
            if (::rename(tmpOutput.c_str(), path) != 0 && std::strcmp(tmpOutput.c_str(), path) != 0)
                throwf("can't move output file in place, errno=%d", errno);
        } catch (const char*) {
            ::unlink(tmpOutput.c_str());
            throw;
        }
        return;
    }

    // A file written in place would keep its mode; the file that replaces it does too.
    const int finalPermissions = existingPermissions != -1 ? existingPermissions : permissions;
    if (outputIsRegularFile && this->writeImageInMappedFile(state, path, finalPermissions))
        return;

    // The image is built in memory and reaches the output path only once it
    // is complete.
    uint8_t* wholeBuffer = static_cast<uint8_t*>(std::calloc(size_t(_fileSize), 1));
    if (wholeBuffer == NULL)
        throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
    this->buildImage(state, wholeBuffer);
    this->writeImageToPath(path, wholeBuffer, outputIsRegularFile, finalPermissions);
}

//
// Link map
//

void OutputFile::writeMapFile(ka::Internal& state) {
    if (_options.mapPath() == NULL)
        return;
    FILE* mapFile = std::fopen(_options.mapPath(), "w");
    if (mapFile == NULL) {
        warning("could not write map file: %s\n", _options.mapPath());
        return;
    }
    std::fprintf(mapFile, "# Path: %s\n", _options.outputFilePath());
    std::fprintf(mapFile, "# Arch: %s\n", _options.architectureName());

    // The files of the atoms of visible sections, in link order.
    std::vector<const ka::File*> files;
    std::unordered_set<const ka::File*> filesSeen;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            const ka::File* file = atom->file();
            if (file != NULL && filesSeen.insert(file).second)
                files.push_back(file);
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const ka::File* left, const ka::File* right) { return left->ordinal() < right->ordinal(); });
    std::unordered_map<const ka::File*, unsigned int> readerToFileOrdinal;
    std::fprintf(mapFile, "# Object files:\n");
    std::fprintf(mapFile, "[%3u] %s\n", 0, "linker synthesized");
    unsigned int fileIndex = 1;
    for (const ka::File* file : files) {
        readerToFileOrdinal[file] = fileIndex;
        std::fprintf(mapFile, "[%3u] %s\n", fileIndex, file->path());
        ++fileIndex;
    }

    std::fprintf(mapFile, "# Sections:\n");
    std::fprintf(mapFile, "# Address\tSize    \tSegment\tSection\n");
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        std::fprintf(mapFile, "0x%08llX\t0x%08llX\t%s\t%s\n", (unsigned long long)sect->address,
                     (unsigned long long)sect->size, sect->segmentName(), sect->sectionName());
    }

    std::fprintf(mapFile, "# Symbols:\n");
    std::fprintf(mapFile, "# Address\tSize    \tFile  Name\n");
    char buffer[4096];
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->size() == 0 && atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                continue;
            const char* name = atom->name();
            if (atom->contentType() == ka::Atom::typeCString) {
                // The string itself, bounded by the atom's size.
                const uint8_t* content = atom->rawContentPointer();
                std::vector<uint8_t> copy;
                if (content == NULL) {
                    copy.resize(size_t(std::min<uint64_t>(atom->size(), sizeof(buffer))));
                    if (!copy.empty() && atom->size() <= sizeof(buffer))
                        atom->copyRawContent(copy.data());
                    content = copy.empty() ? NULL : copy.data();
                }
                const size_t maxLength = size_t(std::min<uint64_t>(atom->size(), sizeof(buffer)));
                const int length = content != NULL ? int(strnlen((const char*)content, maxLength)) : 0;
                std::snprintf(buffer, sizeof(buffer), "literal string: %.*s", length,
                              content != NULL ? (const char*)content : "");
                name = buffer;
            } else if (atom->contentType() == ka::Atom::typeCFI && std::strcmp(name, "FDE") == 0) {
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->kind == ka::Fixup::kindSetTargetAddress && fit->clusterSize == ka::Fixup::cluster1of4) {
                        KA_ASSERT_MSG(fit->binding == ka::Fixup::bindingDirectlyBound,
                                      "fit->binding == ka::Fixup::bindingDirectlyBound");
                        if (fit->u.target->section().type() == ka::Section::typeCode) {
                            std::snprintf(buffer, sizeof(buffer), "FDE for: %s", fit->u.target->name());
                            name = buffer;
                        }
                    }
                }
            } else if (atom->contentType() == ka::Atom::typeNonLazyPointer) {
                std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer");
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->binding == ka::Fixup::bindingsIndirectlyBound) {
                        std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer-to: %s",
                                      state.indirectBindingTable[fit->u.bindingIndex]->name());
                        break;
                    } else if (fit->binding == ka::Fixup::bindingDirectlyBound) {
                        std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer-to-local: %s",
                                      fit->u.target->name());
                        break;
                    }
                }
                name = buffer;
            }
            unsigned int fileOrdinal = 0;
            if (atom->file() != NULL) {
                auto pos = readerToFileOrdinal.find(atom->file());
                if (pos != readerToFileOrdinal.end())
                    fileOrdinal = pos->second;
            }
            std::fprintf(mapFile, "0x%08llX\t0x%08llX\t[%3u] %s\n", (unsigned long long)atom->finalAddress(),
                         (unsigned long long)atom->size(), fileOrdinal, name);
        }
    }
    std::fclose(mapFile);
}

} // namespace tool
} // namespace ka
