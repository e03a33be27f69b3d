// The output writer: lays the link state out into segments and sections,
// builds the header, load commands and link-edit tables, and writes the
// Mach-O image (and, under -map, the link map).
#ifndef KA_OUTPUT_FILE_H
#define KA_OUTPUT_FILE_H

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ka.h"

class Options;

namespace ka {
namespace tool {

class HeaderAndLoadCommandsAbtract;
class ClassicLinkEditAtom;
class LinkEditAtom;
class RelocationsAtomAbstract;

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
    uint32_t encryptedTextStartOffset() const { return _encryptedTextStartOffset; }
    uint32_t encryptedTextEndOffset() const { return _encryptedTextEndOffset; }
    static const char* assureFullPath(const char* path);
    void printSectionLayout(ka::Internal& state) const;

    // The phases of write, in order.
    void checkEntryPointSegment(const ka::Internal& state) const;
    void buildDylibOrdinalMapping(ka::Internal& state);
    void addLoadCommands(ka::Internal& state);
    void addLinkEdit(ka::Internal& state);
    void addPreloadLinkEdit(ka::Internal& state);
    void setSectionSizesAndAlignments(ka::Internal& state);
    void setLoadCommandsPadding(ka::Internal& state);
    void assignFileOffsets(ka::Internal& state);
    void assignAtomAddresses(ka::Internal& state);
    void synthesizeDebugNotes(ka::Internal& state);
    void buildSymbolTable(ka::Internal& state);
    void generateLinkEditInfo(ka::Internal& state);
    void makeSplitSegInfo(ka::Internal& state);
    void updateLINKEDITAddresses(ka::Internal& state);
    void writeOutputFile(ka::Internal& state);
    void writeMapFile(ka::Internal& state);

    // Parts of writing the image.
    void writeAtoms(ka::Internal& state, uint8_t* wholeBuffer);
    void computeContentUUID(ka::Internal& state, uint8_t* wholeBuffer);
    void applyFixUps(ka::Internal& state, uint64_t mhAddress, const ka::Atom* atom, uint8_t* buffer);

    // The type name of the file system holding `path` (statfs), or NULL when it
    // cannot be had. This host's volumes have no type names; a test can name
    // them through _s_fileSystemTypeNameOverride.
    static const char* fileSystemTypeName(const char* path);
    static const char* _s_fileSystemTypeNameOverride;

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
    std::unordered_map<const ka::Atom*, uint32_t> _atomToSymbolIndex;

    std::vector<RebaseInfo> _rebaseInfo;
    std::vector<BindingInfo> _bindingInfo;
    std::vector<BindingInfo> _lazyBindingInfo;
    std::vector<BindingInfo> _weakBindingInfo;
    std::vector<SplitSegInfoEntry> _splitSegInfos;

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

private:
    template <typename A> void addLinkEditAtoms(ka::Internal& state);
    template <typename A> void addPreloadLinkEditAtoms(ka::Internal& state);
    void writeImageToPath(const char* path, uint8_t* buffer, bool pathIsRegularFile, int permissions);
    bool writeImageInMappedFile(ka::Internal& state, const char* path, int permissions);
    void buildImage(ka::Internal& state, uint8_t* wholeBuffer);
};

} // namespace tool
} // namespace ka

#endif
