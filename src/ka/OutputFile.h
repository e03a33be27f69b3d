// The output writer: lays the link state out into segments and sections,
// builds the header, load commands and link-edit tables, and writes the
// Mach-O image (and, under -map, the link map).
#ifndef KA_OUTPUT_FILE_H
#define KA_OUTPUT_FILE_H

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ka.h"

class Options;

namespace ka {
namespace tool {

class HeaderAndLoadCommandsAbtract;
class ClassicLinkEditAtom;
class LinkEditAtom;
class RelocationsAtomAbstract;
class ContentDigest;

// Display name of an atom for messages, in one static buffer that the next
// call overwrites.
const char* makeName(const ka::Atom& atom);
// Display name of a fixup's target for messages.
const char* referenceTargetAtomName(ka::Internal& state, const ka::Fixup* ref);

// The atom a fixup names through its binding, or NULL for bindings that name none.
inline const ka::Atom* boundAtom(const ka::Internal& state, const ka::Fixup* fixup) {
    switch (fixup->binding) {
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        return fixup->u.target;
    case ka::Fixup::bindingsIndirectlyBound:
        KA_ASSERT(fixup->u.bindingIndex < state.indirectBindingTable.size());
        return state.indirectBindingTable[fixup->u.bindingIndex];
    default:
        return NULL;
    }
}

// The atoms of the binding slots with their final addresses, read once in
// slot order when the atoms are written. Reached through the binding table,
// each target of a fixup is a wait for memory (the targets lie all over it):
// this dense copy, indexed by slot, stays in cache. A slot with no atom, or
// whose atom has no final address, holds kAskTheAtom: the walk then asks the
// atom itself (as it does for one whose address is that very value).
struct SlotTarget {
    static constexpr uint64_t kAskTheAtom = UINT64_MAX;
    const ka::Atom* atom;
    uint64_t address;
};

// The atom an alias stands for: the target of its follow-on fixup (the last
// one, when there are several), or NULL when it has none.
inline const ka::Atom* aliasTarget(const ka::Atom* alias) {
    const ka::Atom* aliasOf = NULL;
    for (const ka::Fixup* fit = alias->fixupsBegin(), *end = alias->fixupsEnd(); fit != end; ++fit) {
        if (fit->kind == ka::Fixup::kindFollowOn) {
            KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
            aliasOf = fit->u.target;
        }
    }
    return aliasOf;
}

// One segment as the load commands describe it.
struct SegInfo {
    SegInfo(const char* n, const Options& opts);
    const char* segName;
    uint32_t nonHiddenSectionCount;
    uint32_t maxProt;
    uint32_t initProt;
    std::vector<ka::Internal::FinalSection*> sections;
};

class OutputFile {
public:
    explicit OutputFile(const Options& opts);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Lays out and writes the whole image; runs once per link.
    void write(ka::Internal& state);
    // One phase of write(), and the phases in the order write() runs them
    // for this writer's output kind.
    using Phase = void (OutputFile::*)(ka::Internal& state);
    std::array<Phase, 15> phases() const;
    uint64_t fileSize() const { return _fileSize; }

    // Records collected from the fixups for the loader-information encoders.
    struct RebaseInfo {
        uint8_t type;
        uint64_t address;
    };
    struct BindingInfo {
        uint8_t type;
        uint8_t flags;
        int libraryOrdinal;
        const char* symbolName;
        uint64_t address;
        uint64_t addend;
    };
    struct SplitSegInfoEntry {
        uint64_t address;
        ka::Fixup::Kind kind;
        uint32_t extra;
    };
    // The records the link-edit walk gives the loader to write a location
    // with (bits): with compressed loader information rebase and bind
    // records, without them relocations.
    enum LoaderRecord : uint8_t {
        kLoaderRebase = 1,        // a rebase record
        kLoaderBind = 2,          // a bind, weak-bind or lazy-bind record
        kLoaderLocalReloc = 4,    // a local relocation
        kLoaderExternalReloc = 8, // an external relocation
    };
    // A slot of an initializer or terminator table that the walk gave the
    // loader records for, with those records.
    struct InitTermSlot {
        const ka::Atom* atom;
        uint32_t offsetInAtom;
        uint8_t records; // LoaderRecord bits
    };

    // Dylib ordinals.
    int dylibToOrdinal(const ka::dylib::File* dylib);
    const ka::dylib::File* dylibByOrdinal(unsigned int ordinal) const;
    uint32_t dylibCount() const { return uint32_t(_dylibsToLoad.size()); }
    bool hasOrdinalForInstallPath(const char* path, int* ordinal) const;
    // The library ordinal that binds to, or re-exports, `target`.
    int compressedOrdinalForAtom(const ka::Atom* target) const;

    // Layout lookups for the other phases.
    bool findSegment(ka::Internal& state, uint64_t addr, uint64_t* start, uint64_t* end, uint32_t* index) const;
    void setLazyBindingInfoOffset(uint64_t lpAddress, uint32_t lpInfoOffset);
    uint32_t lazyBindingInfoOffsetForLazyPointerAddress(uint64_t lpAddress);
    uint64_t pageAlign(uint64_t addr) const;
    static uint64_t pageAlign(uint64_t addr, uint64_t pageSize);
    bool takesNoDiskSpace(const ka::Section* sect) const;
    bool hasZeroForFileOffset(const ka::Section* sect) const;
    // Whether a zero-fill (or thread-local zero-fill) section goes without
    // file space: never with -no_zero_fill_sections, and not when a section
    // with bytes follows it in its segment in a final image, where the
    // segment's file content must keep in step with its addresses.
    bool zeroFillTakesNoDiskSpace(const ka::Section* sect) const;
    uint32_t encryptedTextStartOffset() const { return _encryptedTextStartOffset; }
    uint32_t encryptedTextEndOffset() const { return _encryptedTextEndOffset; }
    static const char* assureFullPath(const char* path);
    void printSectionLayout(ka::Internal& state) const;

    // The phases of write, in order.
    void buildDylibOrdinalMapping(ka::Internal& state);
    void addLoadCommands(ka::Internal& state);
    void addLinkEdit(ka::Internal& state);
    void addPreloadLinkEdit(ka::Internal& state);
    void setSectionSizesAndAlignments(ka::Internal& state);
    void setLoadCommandsPadding(ka::Internal& state);
    void assignFileOffsets(ka::Internal& state);
    void assignAtomAddresses(ka::Internal& state);
    void checkEntryPointSegment(ka::Internal& state);
    void synthesizeDebugNotes(ka::Internal& state);
    void buildSymbolTable(ka::Internal& state);
    void generateLinkEditInfo(ka::Internal& state);
    void makeSplitSegInfo(ka::Internal& state);
    void updateLINKEDITAddresses(ka::Internal& state);
    void writeOutputFile(ka::Internal& state);
    void writeMapFile(ka::Internal& state);

    // Parts of writing the image.
    // The content UUID's digest is taken while the atoms are written
    // (`digest` is NULL when the image gets no content UUID).
    void writeAtoms(ka::Internal& state, uint8_t* wholeBuffer, ContentDigest* digest);
    void computeContentUUID(ka::Internal& state, uint8_t* wholeBuffer, ContentDigest* digest);
    std::vector<std::pair<uint64_t, uint64_t>> contentDigestRanges();
    void applyFixUps(ka::Internal& state, uint64_t mhAddress, const ka::Atom* atom, uint8_t* buffer);

    // The type name of the file system holding `path` (statfs), or NULL when it
    // cannot be had. This host's volumes have no type names; a test can name
    // them through _s_fileSystemTypeNameOverride.
    static const char* fileSystemTypeName(const char* path);
    static const char* _s_fileSystemTypeNameOverride;

    // What the header and the link-edit atoms read of the phases' results.
    // Flags set by the phases.
    bool hasWeakExternalSymbols() const { return _hasWeakExternalSymbols; }
    bool referencesWeakImports() const { return _referencesWeakImports; }
    bool overridesWeakExternalSymbols() const { return _overridesWeakExternalSymbols; }
    bool noReExportedDylibs() const { return _noReExportedDylibs; }
    bool hasThreadLocalVariableDefinitions() const { return _hasThreadLocalVariableDefinitions; }
    bool pieDisabled() const { return _pieDisabled; }
    bool hasDataInCode() const { return _hasDataInCode; }

    // Which link-edit pieces the image carries.
    bool hasVornInfo() const { return _hasVornInfo; }
    bool hasSplitSegInfo() const { return _hasSplitSegInfo; }
    bool hasFunctionStartsInfo() const { return _hasFunctionStartsInfo; }
    bool hasDataInCodeInfo() const { return _hasDataInCodeInfo; }
    bool hasDependentDRInfo() const { return _hasDependentDRInfo; }

    // The output sections of the atoms this writer made (NULL until made).
    const ka::Internal::FinalSection* headerAndLoadCommandsOutputSection() const {
        return headerAndLoadCommandsSection;
    }
    const ka::Internal::FinalSection* rebaseOutputSection() const { return rebaseSection; }
    const ka::Internal::FinalSection* bindingOutputSection() const { return bindingSection; }
    const ka::Internal::FinalSection* weakBindingOutputSection() const { return weakBindingSection; }
    const ka::Internal::FinalSection* lazyBindingOutputSection() const { return lazyBindingSection; }
    const ka::Internal::FinalSection* exportOutputSection() const { return exportSection; }
    const ka::Internal::FinalSection* splitSegInfoOutputSection() const { return splitSegInfoSection; }
    const ka::Internal::FinalSection* functionStartsOutputSection() const { return functionStartsSection; }
    const ka::Internal::FinalSection* dataInCodeOutputSection() const { return dataInCodeSection; }
    const ka::Internal::FinalSection* dependentDRsOutputSection() const { return dependentDRsSection; }
    const ka::Internal::FinalSection* symbolTableOutputSection() const { return symbolTableSection; }
    const ka::Internal::FinalSection* stringPoolOutputSection() const { return stringPoolSection; }
    const ka::Internal::FinalSection* localRelocationsOutputSection() const { return localRelocationsSection; }
    const ka::Internal::FinalSection* externalRelocationsOutputSection() const {
        return externalRelocationsSection;
    }
    const ka::Internal::FinalSection* sectionRelocationsOutputSection() const { return sectionRelocationsSection; }
    const ka::Internal::FinalSection* indirectSymbolTableOutputSection() const {
        return indirectSymbolTableSection;
    }

    // The dylibs with load commands, in load-command order.
    const std::vector<const ka::dylib::File*>& dylibsToLoad() const { return _dylibsToLoad; }

    // The symbol groups, and the index ranges and indexes that the symbol
    // table's encoder gives them.
    const std::vector<const ka::Atom*>& localSymbolAtoms() const { return _localSymbolAtoms; }
    const std::vector<const ka::Atom*>& exportedAtoms() const { return _exportedAtoms; }
    const std::vector<const ka::Atom*>& importedAtoms() const { return _importedAtoms; }
    uint32_t localSymbolsStartIndex() const { return _localSymbolsStartIndex; }
    uint32_t localSymbolsCount() const { return _localSymbolsCount; }
    uint32_t globalSymbolsStartIndex() const { return _globalSymbolsStartIndex; }
    uint32_t globalSymbolsCount() const { return _globalSymbolsCount; }
    uint32_t importSymbolsStartIndex() const { return _importSymbolsStartIndex; }
    uint32_t importSymbolsCount() const { return _importSymbolsCount; }
    void setLocalSymbolsStartIndex(uint32_t index) { _localSymbolsStartIndex = index; }
    void setLocalSymbolsCount(uint32_t count) { _localSymbolsCount = count; }
    void setGlobalSymbolsStartIndex(uint32_t index) { _globalSymbolsStartIndex = index; }
    void setGlobalSymbolsCount(uint32_t count) { _globalSymbolsCount = count; }
    void setImportSymbolsStartIndex(uint32_t index) { _importSymbolsStartIndex = index; }
    void setImportSymbolsCount(uint32_t count) { _importSymbolsCount = count; }
    // Symbol-table indexes are kept with the atoms themselves.
    void setSymbolIndex(const ka::Atom* atom, uint32_t index) {
        const_cast<ka::Atom*>(atom)->setSymbolTableIndex(index);
    }
    // Every atom with a symbol-table index, with the index, in index order
    // (for the listing that comes with a missing index).
    std::vector<std::pair<uint32_t, const ka::Atom*>> atomsWithSymbolIndexes() const;

    // The records of the relocation decisions. The rebase, bind and weak-bind
    // encoders sort their lists in place.
    std::vector<RebaseInfo>& rebaseInfo() { return _rebaseInfo; }
    std::vector<BindingInfo>& bindingInfo() { return _bindingInfo; }
    std::vector<BindingInfo>& weakBindingInfo() { return _weakBindingInfo; }
    const std::vector<BindingInfo>& lazyBindingInfo() const { return _lazyBindingInfo; }
    const std::vector<SplitSegInfoEntry>& splitSegInfos() const { return _splitSegInfos; }
    // What the walk gave the loader for the pointer at `offsetInAtom` of
    // `atom`, an atom of an initializer or terminator table (LoaderRecord
    // bits; 0 for nothing).
    uint8_t initTermSlotRecords(const ka::Atom* atom, uint32_t offsetInAtom) const;
    // Whether the image slides when loaded: the output is slidable, and the
    // walk did not turn its position independence off.
    bool slidesAtLoad() const;
    // Whether `sect` is an object's own section in __LINKEDIT (the linker's
    // tables there are hidden), a segment the loader never writes.
    static bool isObjectSectionInLinkEdit(const ka::Internal::FinalSection* sect);
    // Fails the link when the loader would have to write a pointer in `atom`
    // of such a section, given `records` (LoaderRecord bits, whether by
    // record, relocation or indirect symbol): a bind in any image, a rebase
    // or local relocation in an image that slides when loaded.
    void refuseLinkEditWrite(const ka::Atom* atom, const ka::Internal::FinalSection* sect, uint8_t records) const;

    // Atoms this writer made (NULL until made).
    RelocationsAtomAbstract* localRelocsAtom() const { return _localRelocsAtom; }
    RelocationsAtomAbstract* externalRelocsAtom() const { return _externalRelocsAtom; }
    ClassicLinkEditAtom* stringPoolAtom() const { return _stringPoolAtom; }

private:
    // The relocation decisions' walk records its results here.
    friend class LinkEditInfoBuilder;
    // Tests that run one phase or one encoder set up its inputs through it
    // (tests/support/WriterTestSupport.h).
    friend class OutputFileTestAccess;

    // Flags set by the phases and read by the header writer and encoders.
    bool _hasWeakExternalSymbols;
    bool _referencesWeakImports;
    bool _overridesWeakExternalSymbols;
    bool _noReExportedDylibs;
    bool _hasThreadLocalVariableDefinitions;
    bool _pieDisabled;
    bool _hasDataInCode;

    // The output sections of the atoms this writer made (NULL until made).
    ka::Internal::FinalSection* headerAndLoadCommandsSection;
    ka::Internal::FinalSection* rebaseSection;
    ka::Internal::FinalSection* bindingSection;
    ka::Internal::FinalSection* weakBindingSection;
    ka::Internal::FinalSection* lazyBindingSection;
    ka::Internal::FinalSection* exportSection;
    ka::Internal::FinalSection* splitSegInfoSection;
    ka::Internal::FinalSection* functionStartsSection;
    ka::Internal::FinalSection* dataInCodeSection;
    ka::Internal::FinalSection* dependentDRsSection;
    ka::Internal::FinalSection* symbolTableSection;
    ka::Internal::FinalSection* stringPoolSection;
    ka::Internal::FinalSection* localRelocationsSection;
    ka::Internal::FinalSection* externalRelocationsSection;
    ka::Internal::FinalSection* sectionRelocationsSection;
    ka::Internal::FinalSection* indirectSymbolTableSection;

    const Options& _options;

    std::map<const ka::dylib::File*, int> _dylibToOrdinal;
    std::vector<const ka::dylib::File*> _dylibsToLoad;
    // The binding slots' atoms and addresses while the atoms are written.
    std::vector<SlotTarget> _slotTargets;
    // Set only by tests: the link-edit walk then keeps no facts per binding
    // slot and asks every fixup's target atom instead.
    bool _linkEditWalkWithoutSlotFacts = false;

    // Which link-edit pieces the image carries, fixed at construction.
    // Preload output carries no compressed loader information and none of
    // the split-segment, function-starts, data-in-code and
    // dependent-requirement tables.
    const bool _hasVornInfo;
    const bool _hasSymbolTable;
    const bool _hasSectionRelocations;
    const bool _hasSplitSegInfo;
    const bool _hasFunctionStartsInfo;
    const bool _hasDataInCodeInfo;
    const bool _hasDependentDRInfo;
    const bool _hasLocalRelocations;
    const bool _hasExternalRelocations;

    uint64_t _fileSize;
    // Zero-fill sections that a section with bytes follows in their segment
    // (set by assignFileOffsets).
    std::unordered_set<const ka::Section*> _zeroFillSectionsWithFileSpace;
    std::map<uint64_t, uint32_t> _lazyPointerAddressToInfoOffset;
    uint32_t _encryptedTextStartOffset;
    uint32_t _encryptedTextEndOffset;

    // The symbol groups and index ranges of the symbol table.
    std::vector<const ka::Atom*> _localSymbolAtoms;
    std::vector<const ka::Atom*> _exportedAtoms;
    std::vector<const ka::Atom*> _importedAtoms;
    uint32_t _localSymbolsStartIndex;
    uint32_t _localSymbolsCount;
    uint32_t _globalSymbolsStartIndex;
    uint32_t _globalSymbolsCount;
    uint32_t _importSymbolsStartIndex;
    uint32_t _importSymbolsCount;

    std::vector<RebaseInfo> _rebaseInfo;
    std::vector<BindingInfo> _bindingInfo;
    std::vector<BindingInfo> _lazyBindingInfo;
    std::vector<BindingInfo> _weakBindingInfo;
    std::vector<SplitSegInfoEntry> _splitSegInfos;
    // Sorted by atom, then offset, once the walk is done.
    std::vector<InitTermSlot> _initTermSlots;

    // The atoms this writer made (NULL until made).
    HeaderAndLoadCommandsAbtract* _headerAndLoadCommandAtom;
    RelocationsAtomAbstract* _sectionsRelocationsAtom;
    RelocationsAtomAbstract* _localRelocsAtom;
    RelocationsAtomAbstract* _externalRelocsAtom;
    ClassicLinkEditAtom* _symbolTableAtom;
    ClassicLinkEditAtom* _indirectSymbolTableAtom;
    ClassicLinkEditAtom* _stringPoolAtom;
    LinkEditAtom* _rebasingInfoAtom;
    LinkEditAtom* _bindingInfoAtom;
    LinkEditAtom* _lazyBindingInfoAtom;
    LinkEditAtom* _weakBindingInfoAtom;
    LinkEditAtom* _exportInfoAtom;
    LinkEditAtom* _splitSegInfoAtom;
    LinkEditAtom* _functionStartsAtom;
    LinkEditAtom* _dataInCodeAtom;
    LinkEditAtom* _dependentDRInfoAtom;

    template <typename A> void addLinkEditAtoms(ka::Internal& state);
    template <typename A> void addPreloadLinkEditAtoms(ka::Internal& state);
    // Whether a compressed link-edit atom starts out marked encoded, with no
    // content until its encode() runs.
    enum class StartsEncoded { no, yes };
    // When `wanted`, makes the link-edit atom AtomType (from the options, the
    // link state, this writer and `extra`), adds it to the link state, and
    // keeps it in `atom` and its output section in `section`.
    template <typename AtomType, typename AtomBase, typename... Extra>
    void addLinkEditAtom(ka::Internal& state, bool wanted, StartsEncoded encoded, AtomBase*& atom,
                         ka::Internal::FinalSection*& section, Extra... extra);
    void writeImageToPath(const char* path, uint8_t* buffer, bool pathIsRegularFile, int permissions);
    bool writeImageInMappedFile(ka::Internal& state, const char* path, int permissions);
    void buildImage(ka::Internal& state, uint8_t* wholeBuffer);
};

} // namespace tool
} // namespace ka

#endif
