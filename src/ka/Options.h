// The whole configuration of one link: built once from the command line, the
// option files it names and the environment, then read by every stage.
#ifndef KA_OPTIONS_H
#define KA_OPTIONS_H

#include <stdint.h>
#include <sys/types.h>

#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Architectures.h"
#include "Snapshot.h"
#include "ka.h"

namespace ka {

// Minimum OS versions packed major << 16 | minor << 8 | patch; 0 means the
// link does not target that OS.
typedef uint32_t TarnVersionMin;
// Both typedefs name the same uint32_t, so the compiler accepts a version of one OS where the
// other is expected. Keep the two apart by hand, above all in calls such as minOS that take one of
// each.
typedef uint32_t PELLVersionMin;

// Zero sorts below every named version, so a >= test against a named version fails for an OS the
// link does not target, while a < test succeeds. Code that asks "older than" has to rule out the
// unset value first.
constexpr TarnVersionMin tarnVersionUnset = 0;
// 10.4 packs as 10 << 16 = 0x000A0000 plus 4 << 8 = 0x0400, giving 0x000A0400.
constexpr TarnVersionMin tarnVersion10_4 = 0x000A0400;
constexpr TarnVersionMin tarnVersion10_5 = 0x000A0500;
constexpr TarnVersionMin tarnVersion10_6 = 0x000A0600;
constexpr TarnVersionMin tarnVersion10_7 = 0x000A0700;
// Plain integer comparison orders these versions correctly as long as minor and patch each stay
// below 256. The digits are hexadecimal: a minor of 10 is written 0x0A, so 10.10 would be
// 0x000A0A00, which is still above 10.8.
constexpr TarnVersionMin tarnVersion10_8 = 0x000A0800;

constexpr PELLVersionMin PellVersionUnset = 0;
constexpr PELLVersionMin pellVersion2_0 = 0x00020000;
// Here the major number is 3 and the minor 1: 3 << 16 = 0x00030000 plus 1 << 8 = 0x0100.
constexpr PELLVersionMin pellVersion3_1 = 0x00030100;
constexpr PELLVersionMin pellVersion4_2 = 0x00040200;
constexpr PELLVersionMin pellVersion4_3 = 0x00040300;
constexpr PELLVersionMin pellVersion5_0 = 0x00050000;
constexpr PELLVersionMin pellVersion6_0 = 0x00060000;

} // namespace ka

// The crash-report annotation: "SRCROOT=..." and the command line.
constexpr size_t kCrashReportAnnotationSize = 2000;
// One buffer for the whole process, not one per Options object. The size is part of the
// declaration, so sizeof works wherever this header is included; text kept as a C string can use
// at most 1999 characters, as the last byte is needed for the terminator.
extern char crashReportAnnotation[kCrashReportAnnotationSize];

// The private pipeline settles the fields, and the accessors only hand them out. Later stages can
// still change three things: the input entries through the non-const inputFiles(), the target
// through setArchitecture(), and the snapshot, which is reachable even from a const object. The
// accessors that return vectors and sets give references into this object, so they are valid only
// while it lives and the container is not changed.
class Options {
public:
    // The pipeline holds a [[noreturn]] step, so construction need not come back to the caller.
    Options(int argc, const char* argv[]);
    ~Options();
    // The input entries can be moved but not copied, so a copy of the whole configuration could
    // not duplicate them. Declaring the copy operations also suppresses the implicit moves, so an
    // Options object stays where it was built and has to be passed by reference.
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    enum OutputKind {
        kDynamicExecutable = 0,
        kStaticExecutable = 1,
        kDynamicLibrary = 2,
        kBundle = 3,
        kObjectFile = 4,
        kDynamicLinker = 5,
        kPreload = 6,
        kKernelExtension = 7,
    };
    enum NameSpace { kTwoLevelNameSpace = 0, kFlatNameSpace = 1, kForceFlatNameSpace = 2 };
    enum InterposeMode { kInterposeNone = 0, kInterposeAll = 1, kInterposeList = 2 };
    enum UndefinedTreatment {
        kUndefinedError = 0,
        kUndefinedWarning = 1,
        kUndefinedSuppress = 2,
        kUndefinedDynamicLookup = 3,
    };
    // The values 0 to 2 line up with UndefinedTreatment, but 3 does not: a cast would turn
    // kTreatmentMissing into kUndefinedDynamicLookup. Translate between the two enums case by
    // case.
    enum Treatment {
        kTreatmentError = 0,
        kTreatmentWarning = 1,
        kTreatmentSuppress = 2,
        kTreatmentMissing = 3,
        kTreatmentInvalid = 4,
    };
    // Here 1 stands for weak and 2 for non-weak, not for warning and suppress, so a Treatment
    // value must not be cast to this type either.
    enum WeakReferenceMismatchTreatment {
        kWeakReferenceMismatchError = 0,
        kWeakReferenceMismatchWeak = 1,
        kWeakReferenceMismatchNonWeak = 2,
    };
    enum CommonsMode { kCommonsIgnoreDylibs = 0, kCommonsUseDylibs = 1, kCommonsError = 2 };
    // One value holds one mode, so an export list and an unexport list cannot both be in force.
    enum ExportMode { kExportDefault = 0, kExportList = 1, kUnexportList = 2 };
    enum LibrarySearchMode { kSearchPathsFirst = 0, kSearchDylibsFirst = 1 };
    enum UUIDMode { kUUIDNone = 0, kUUIDRandom = 1, kUUIDContent = 2 };
    // The two "listed" modes each go with a name set of their own, while the other two need no
    // names. As with ExportMode, one mode applies at a time even though both sets exist as
    // members.
    enum LocalSymbolHandling {
        kKeepAllLocals = 0,
        kStripAllLocals = 1,
        kKeepListedLocals = 2,
        kStripListedLocals = 3,
    };
    enum DebugInfoStripping { kDebugInfoNone = 0, kDebugInfoDefault = 1, kDebugInfoFull = 2 };

    // One input request. The entry owns its path; moving an entry hands the
    // path over, so exactly one entry releases it.
    struct FileInfo {
        FileInfo();
        ~FileInfo();
        // With noexcept, a growing std::vector<FileInfo> can move its entries to new storage
        // without the risk of a failure halfway, which it could not undo because copying is
        // deleted.
        FileInfo(FileInfo&& other) noexcept;
        // Unlike the move constructor, the target here may already own a path, so that ownership
        // has to be settled before the new path is taken over.
        FileInfo& operator=(FileInfo&& other) noexcept;
        FileInfo(const FileInfo&) = delete;
        FileInfo& operator=(const FileInfo&) = delete;

        // Status of `p` (the entry's own path when NULL), following symbolic
        // links. On success the entry takes a copy of `p` (unless it is its
        // own path), its size and modification time.
        bool checkFileExists(const char* p = NULL);
        // Replaces the owned path by a copy of `p`.
        void setPath(const char* p);

        // Owned by the entry although the type does not show it. Change it through setPath or by
        // moving an entry; writing the pointer directly would lose the old text and make the
        // destructor release something the entry does not own.
        const char* path;
        // Describes a file only after checkFileExists has succeeded; it is set together with
        // modificationTime, so the two belong to the same status call.
        uint64_t fileLength;
        time_t modificationTime;
        // These flags are independent bools, so the type itself does not stop contradictory
        // combinations on one entry.
        bool weakImport;
        bool reExport;
        bool bundleLoader;
        bool lazyLoad;
        bool upward;
        bool forceLoad;
        ka::File::Ordinal ordinal;
        bool fromFileList;
        // Filled after construction by the input-file manager, so the option stages must not rely
        // on it.
        int32_t inputFileSlot;
        bool readyToParse;
    };

    // Plain pointers without a destructor: copies of this struct share the same names and bytes,
    // and dropping one frees nothing. The contents are a pointer plus dataLen, so they may hold
    // zero bytes and must not be treated as a C string.
    struct ExtraSection {
        const char* segmentName;
        const char* sectionName;
        const char* path;
        const uint8_t* data;
        uint64_t dataLen;
    };
    // The alignment has only 8 bits, so the largest value is 255. An alignment of 4096 bytes does
    // not fit as a byte count, only as its power of two, 12.
    struct SectionAlignment {
        const char* segmentName;
        const char* sectionName;
        uint8_t alignment;
    };
    struct OrderedSymbol {
        const char* symbolName;
        const char* objectFileName;
    };
    struct SegmentStart {
        const char* name;
        uint64_t address;
    };
    struct SegmentSize {
        const char* name;
        uint64_t size;
    };
    // max comes before init, and both are uint32_t, so a brace initialiser with the two swapped
    // compiles without complaint.
    struct SegmentProtect {
        const char* name;
        uint32_t max;
        uint32_t init;
    };
    struct DylibOverride {
        const char* installName;
        const char* useInstead;
    };
    // Both members are plain strings; the real name comes first and the alias second, and nothing
    // but this order tells them apart in an initialiser.
    struct AliasPair {
        const char* realName;
        const char* alias;
    };

    // The default comparison for const char* looks at addresses, so the same name read from two
    // files would count as two names. Comparing the text avoids that. Neither argument may be
    // null, as strcmp does not accept it.
    struct CStringEquals {
        bool operator()(const char* left, const char* right) const { return std::strcmp(left, right) == 0; }
    };
    // Has to agree with CStringEquals: equal text must give an equal hash, or lookups miss. "ab"
    // gives 0 * 5 + 97 = 97, then 97 * 5 + 98 = 583, while "ba" gives 587, so order counts. The
    // empty string hashes to 0, and long names simply wrap, which is well defined for size_t.
    struct CStringHash {
        size_t operator()(const char* s) const {
            size_t h = 0;
            // The cast to unsigned char in the loop body keeps bytes above 0x7F positive, so UTF-8
            // names hash alike whether plain char is signed or not.
            for (; *s != '\0'; ++s)
                h = h * 5 + (unsigned char)*s;
            return h;
        }
    };
    // The set stores pointers, not copies. The text must outlive the set and must not be changed
    // while it is in there, or its entry would sit in the wrong bucket.
    typedef std::unordered_set<const char*, CStringHash, CStringEquals> NameSet;
    // Look names up with find(): operator[] would add a missing name with the value 0, which looks
    // like a real position.
    typedef std::unordered_map<const char*, uint32_t, CStringHash, CStringEquals> NameToOrder;

    // Exact names plus shell-style patterns ('*', '?' and '[...]' sets).
    class SetWithWildcards {
    public:
        // 100 is the least number of buckets to start with, not a limit; it saves some rehashing
        // while the first names come in.
        SetWithWildcards() : _regular(100) {}
        // Only the containers go away here; the name texts they point to are not freed.
        ~SetWithWildcards() {}

        void insert(const char* name);
        bool contains(const char* name) const;
        // Checks the exact names alone. With only the pattern "_foo*" in the set, this returns
        // false for "_foobar".
        bool containsNonWildcard(const char* name) const { return _regular.count(name) != 0; }
        void remove(const NameSet& names);
        // A set that holds nothing but patterns is not empty, so both containers count.
        bool empty() const { return _regular.empty() && _wildCards.empty(); }
        bool hasWildCards() const { return !_wildCards.empty(); }

        // Iteration order is unspecified, so anything written to the output from this set needs
        // sorting first if it is to be reproducible.
        const NameSet& regular() const { return _regular; }
        // Patterns keep the order in which they were added, and the vector does not drop
        // duplicates.
        const std::vector<const char*>& wildCards() const { return _wildCards; }

        // Looks at one text, whereas the overload without an argument asks whether the set holds
        // patterns.
        static bool hasWildCards(const char* name);
        // The pattern comes first and the name second; both have the same type, so swapped
        // arguments compile and give wrong matches.
        static bool wildCardMatch(const char* pattern, const char* name);
        // The cursor is a reference, so the caller's place in the pattern can move along with the
        // reading of a '[...]' set. The character is unsigned so that bytes from 0x80 up compare
        // as larger than ASCII in a range.
        static bool inCharRange(const char*& cursor, unsigned char c);

    private:
        NameSet _regular;
        std::vector<const char*> _wildCards;
    };

    // ---- read accessors: output, target and identity
    const char* outputFilePath() const { return _outputFilePath; }
    OutputKind outputKind() const { return _outputKind; }
    int32_t architecture() const { return _architecture; }
    int32_t subArchitecture() const { return _subArchitecture; }
    const char* architectureName() const { return _architectureName; }
    bool preferSubArchitecture() const { return _preferSubArchitecture; }
    bool archSupportsThumb2() const { return _archSupportsThumb2; }
    bool archMultiple() const { return _archMultiple; }
    ka::TarnVersionMin tarnVersionMin() const { return _tarnVersionMin; }
    ka::PELLVersionMin pellVersionMin() const { return _pellVersionMin; }
    uint32_t sdkVersion() const { return _sdkVersion; }
    const char* entryName() const { return _entryName; }
    const char* installName() const { return _installName; }
    const char* finalOutputPath() const { return _finalOutputPath; }
    // 64 bits wide, unlike compatibilityVersion(). Use currentVersion32() where 32 bits are
    // needed: assigning this value to a uint32_t would just drop its upper half.
    uint64_t currentVersion() const { return _currentVersion; }
    uint32_t compatibilityVersion() const { return _compatibilityVersion; }
    uint64_t sourceVersion() const { return _sourceVersion; }
    const char* executablePath() const { return _executablePath; }
    const char* bundleLoader() const { return _bundleLoader; }
    const char* umbrellaName() const { return _umbrellaName; }
    const char* clientName() const { return _clientName; }
    const char* initFunctionName() const { return _initFunctionName; }
    const std::vector<const char*>& subUmbrellas() const { return _subUmbrellas; }
    const std::vector<const char*>& subLibraries() const { return _subLibraries; }
    const std::vector<const char*>& allowableClients() const { return _allowableClients; }
    const std::vector<const char*>& rpaths() const { return _rpaths; }
    const std::vector<const char*>& vornEnvironmentExtras() const { return _vornEnvironmentExtras; }
    const char* vornInstallPath() const { return _vornInstallPath; }
    const char* mapPath() const { return _mapPath; }
    const char* dtraceScriptName() const { return _dtraceScriptName; }
    UUIDMode uuidMode() const { return _uuidMode; }

    // ---- inputs and libraries
    const std::vector<FileInfo>& inputFiles() const { return _inputFiles; }
    // The input-file manager fills the slot fields of the entries.
    std::vector<FileInfo>& inputFiles() { return _inputFiles; }
    const std::vector<const char*>& librarySearchPaths() const { return _librarySearchPaths; }
    const std::vector<const char*>& frameworkSearchPaths() const { return _frameworkSearchPaths; }
    const std::vector<const char*>& sdkPaths() const { return _sdkPaths; }
    LibrarySearchMode librarySearchMode() const { return _librarySearchMode; }
    const std::vector<DylibOverride>& dylibOverrides() const { return _dylibOverrides; }
    const std::vector<ExtraSection>& extraSections() const { return _extraSections; }
    bool allLoad() const { return _allLoad; }
    bool forceLoadObjC() const { return _forceLoadObjC; }
    bool usesLazyDylibs() const { return _usesLazyDylibs; }
    bool implicitlyLinkPublicDylibs() const { return _implicitlyLinkPublicDylibs; }
    bool deadStripDylibs() const { return _deadStripDylibs; }
    bool markDeadStrippableDylib() const { return _markDeadStrippableDylib; }
    bool noArchWarnings() const { return _noArchWarnings; }
    bool archErrorsFatal() const { return _archErrorsFatal; }
    bool allowSubTypeMismatches() const { return _allowSubTypeMismatches; }
    bool forceCpuSubtypeAll() const { return _forceCpuSubtypeAll; }
    bool linkingFlatNamespace() const { return _linkingFlatNamespace; }
    bool linkingMainExecutable() const { return _linkingMainExecutable; }
    const char* objectPathLto() const { return _objectPathLto; }
    const char* ltoLibraryPath() const { return _ltoLibraryPath; }
    const std::vector<const char*>& llvmOptions() const { return _llvmOptions; }
    bool saveTempFiles() const { return _saveTempFiles; }
    const char* pipelineFifo() const { return _pipelineFifo; }

    // ---- symbols
    NameSpace nameSpace() const { return _nameSpace; }
    ExportMode exportMode() const { return _exportMode; }
    const SetWithWildcards& exportedSymbols() const { return _exportedSymbols; }
    const SetWithWildcards& unexportedSymbols() const { return _unexportedSymbols; }
    const SetWithWildcards& reExportedSymbols() const { return _reExportedSymbols; }
    const NameSet& removedExports() const { return _removedExports; }
    const NameToOrder& exportedSymbolsOrder() const { return _exportedSymbolsOrder; }
    InterposeMode interposeMode() const { return _interposeMode; }
    const SetWithWildcards& interposableSymbols() const { return _interposableSymbols; }
    LocalSymbolHandling localSymbolHandling() const { return _localSymbolHandling; }
    const SetWithWildcards& nonGlobalSymbolsNoStrip() const { return _nonGlobalSymbolsNoStrip; }
    const SetWithWildcards& nonGlobalSymbolsStrip() const { return _nonGlobalSymbolsStrip; }
    const SetWithWildcards& forceWeakSymbols() const { return _forceWeakSymbols; }
    const SetWithWildcards& forceNotWeakSymbols() const { return _forceNotWeakSymbols; }
    const std::vector<const char*>& initialUndefines() const { return _initialUndefines; }
    const NameSet& allowedUndefinedSymbols() const { return _allowedUndefinedSymbols; }
    const NameSet& whyLiveSymbols() const { return _whyLiveSymbols; }
    const std::vector<AliasPair>& cmdLineAliases() const { return _cmdLineAliases; }
    UndefinedTreatment undefinedTreatment() const { return _undefinedTreatment; }
    CommonsMode commonsMode() const { return _commonsMode; }
    bool warnCommons() const { return _warnCommons; }
    WeakReferenceMismatchTreatment weakReferenceMismatchTreatment() const { return _weakReferenceMismatchTreatment; }
    bool deadStrip() const { return _deadStrip; }
    bool makeTentativeDefinitionsReal() const { return _makeTentativeDefinitionsReal; }
    bool keepPrivateExterns() const { return _keepPrivateExterns; }
    bool bindAtLoad() const { return _bindAtLoad; }
    bool prebind() const { return _prebind; }
    bool warnWeakExports() const { return _warnWeakExports; }
    bool demangle() const { return _demangle; }
    bool noEHLabels() const { return _noEHLabels; }
    bool canReExportSymbols() const { return _canReExportSymbols; }

    // ---- layout, segments and addresses
    uint64_t baseAddress() const { return _baseAddress; }
    uint64_t maxAddress() const { return _maxAddress; }
    uint64_t segsReadWriteAddress() const { return _segsReadWriteAddress; }
    bool splitSegs() const { return _splitSegs; }
    const char* segAddrTablePath() const { return _segAddrTablePath; }
    const std::vector<SegmentStart>& customSegmentAddresses() const { return _customSegmentAddresses; }
    const std::vector<SegmentSize>& customSegmentSizes() const { return _customSegmentSizes; }
    const std::vector<SegmentProtect>& customSegmentProtections() const { return _customSegmentProtections; }
    const std::vector<SectionAlignment>& sectionAlignments() const { return _sectionAlignments; }
    const std::vector<OrderedSymbol>& orderedSymbols() const { return _orderedSymbols; }
    uint64_t segmentAlignment() const { return _segmentAlignment; }
    uint64_t pageZeroSize() const { return _pageZeroSize; }
    uint64_t stackSize() const { return _stackSize; }
    uint64_t stackAddr() const { return _stackAddr; }
    uint32_t headerPad() const { return _headerPad; }
    bool headerPadMaxInstallNames() const { return _headerPadMaxInstallNames; }
    bool allowStackExecute() const { return _allowStackExecute; }
    bool allowHeapExecute() const { return _allowHeapExecute; }
    bool nonExecutableHeap() const { return _nonExecutableHeap; }
    bool positionIndependentExecutable() const { return _positionIndependentExecutable; }
    bool pieOnCommandLine() const { return _pieOnCommandLine; }
    bool noPie() const { return _noPie; }
    bool outputSlidable() const { return _outputSlidable; }
    bool allowTextRelocs() const { return _allowTextRelocs; }
    bool warnAboutTextRelocs() const { return _warnAboutTextRelocs; }
    bool optimizeZeroFill() const { return _optimizeZeroFill; }
    bool mergeZeroFills() const { return _mergeZeroFills; }
    bool pageAlignDataAtoms() const { return _pageAlignDataAtoms; }
    bool sharedRegionEligible() const { return _sharedRegionEligible; }
    bool rootSafe() const { return _rootSafe; }
    bool setuidSafe() const { return _setuidSafe; }

    // ---- output features
    bool makeCompressedVornInfo() const { return _makeCompressedVornInfo; }
    // This feature has only an "off" override, unlike the ForcedOn and ForcedOff pairs further
    // down.
    bool compressedVornInfoForcedOff() const { return _compressedVornInfoForcedOff; }
    bool useSimplifiedDylibReExports() const { return _useSimplifiedDylibReExports; }
    bool canUseUpwardDylibs() const { return _canUseUpwardDylibs; }
    bool addVersionLoadCommand() const { return _addVersionLoadCommand; }
    // Two flags keep three states apart: forced on, forced off, and neither, where the choice is
    // left to the linker. addVersionLoadCommand() is the separate yes-or-no answer. Function
    // starts, data-in-code, entry point, source version and dependent DR info follow the same
    // scheme.
    bool versionLoadCommandForcedOn() const { return _versionLoadCommandForcedOn; }
    bool versionLoadCommandForcedOff() const { return _versionLoadCommandForcedOff; }
    bool addFunctionStarts() const { return _addFunctionStarts; }
    bool functionStartsForcedOn() const { return _functionStartsForcedOn; }
    bool functionStartsForcedOff() const { return _functionStartsForcedOff; }
    bool addDataInCodeInfo() const { return _addDataInCodeInfo; }
    bool dataInCodeInfoForcedOn() const { return _dataInCodeInfoForcedOn; }
    bool dataInCodeInfoForcedOff() const { return _dataInCodeInfoForcedOff; }
    bool needsThreadLoadCommand() const { return _needsThreadLoadCommand; }
    bool needsEntryPointLoadCommand() const { return _needsEntryPointLoadCommand; }
    bool entryPointLoadCommandForcedOn() const { return _entryPointLoadCommandForcedOn; }
    bool entryPointLoadCommandForcedOff() const { return _entryPointLoadCommandForcedOff; }
    bool addSourceVersionLoadCommand() const { return _addSourceVersionLoadCommand; }
    bool sourceVersionLoadCommandForcedOn() const { return _sourceVersionLoadCommandForcedOn; }
    bool sourceVersionLoadCommandForcedOff() const { return _sourceVersionLoadCommandForcedOff; }
    bool addDependentDRInfo() const { return _addDependentDRInfo; }
    bool dependentDRInfoForcedOn() const { return _dependentDRInfoForcedOn; }
    bool dependentDRInfoForcedOff() const { return _dependentDRInfoForcedOff; }
    bool makeEncryptable() const { return _makeEncryptable; }
    bool makeCompactUnwind() const { return _makeCompactUnwind; }
    bool kextsUseStubs() const { return _kextsUseStubs; }
    bool supportsThreadLocalVariables() const { return _supportsThreadLocalVariables; }
    bool objcAbiVersion2() const { return _objcAbiVersion2; }
    bool objcGc() const { return _objcGc; }
    bool objcGcOnly() const { return _objcGcOnly; }
    bool objcGcCompaction() const { return _objcGcCompaction; }
    bool objcCategoryMerging() const { return _objcCategoryMerging; }
    DebugInfoStripping debugInfoStripping() const { return _debugInfoStripping; }

    // ---- diagnostics and tracing
    bool verbose() const { return _verbose; }
    bool logAllFiles() const { return _logAllFiles; }
    bool whyLoad() const { return _whyLoad; }
    bool printStatistics() const { return _printStatistics; }
    bool printOptions() const { return _printOptions; }
    bool printOrderFileStatistics() const { return _printOrderFileStatistics; }
    bool traceDylibs() const { return _traceDylibs; }
    bool traceArchives() const { return _traceArchives; }
    bool traceDylibSearching() const { return _traceDylibSearching; }
    const char* traceOutputFile() const { return _traceOutputFile; }
    // Returns a writable reference from a const method, so stages that hold a const Options can
    // still record into the snapshot. Constness of the configuration therefore says nothing about
    // the snapshot's state.
    Snapshot& snapshot() const { return _snapshot; }
    bool snapshotRequested() const { return _snapshotRequested; }

    // ---- queries
    const char* installPath() const;
    uint32_t currentVersion32() const;
    // One threshold per OS lets a caller write a feature test once, as in minOS(tarnVersion10_6,
    // pellVersion3_1). Swapped arguments compile, since both types are uint32_t.
    bool minOS(ka::TarnVersionMin tarnMin, ka::PELLVersionMin pellMin) const;
    bool errorBecauseOfWarnings() const;

    bool shouldExport(const char* name) const;
    bool shouldReExport(const char* name) const;
    bool hasWildCardExportRestrictList() const;
    bool allGlobalsAreDeadStripRoots() const;
    bool wasRemovedExport(const char* name) const;
    bool hasExportedSymbolOrder() const;
    // Whether the name has a position is told by the return value, because 0 is itself a possible
    // position. Read *position only after a true result.
    bool exportedSymbolOrder(const char* name, uint32_t* position) const;
    bool interposable(const char* name) const;
    // Whether a final image hides a global symbol that its object allows to
    // be hidden (auto-hide): always, unless an export list names it.
    bool hidesAutoHideSymbol(const char* name) const;
    bool keepLocalSymbol(const char* name) const;
    bool forceWeak(const char* name) const;
    bool forceNotWeak(const char* name) const;
    // Covers exact names only, so a caller can tell a symbol that was named outright from one that
    // merely fits a pattern.
    bool forceWeakNonWildCard(const char* name) const;
    bool forceNotWeakNonWildcard(const char* name) const;
    bool hasWeakBitTweaks() const;
    bool allowedUndefined(const char* name) const;
    bool printWhyLive(const char* name) const;
    const char* demangleSymbol(const char* name) const;

    // The result has no way to say "none", and 0 can be a real address, so ask
    // hasCustomSegmentAddress() when the difference matters.
    uint64_t customSegmentAddress(const char* segName) const;
    bool hasCustomSegmentAddress(const char* segName) const;
    // A segment the linker fills alone (page zero, or the header outside
    // preload images), where no input section can be placed.
    bool segmentHoldsNoSections(const char* segName) const;
    uint64_t segPageSize(const char* segName) const;
    uint32_t initialSegProtection(const char* segName) const;
    uint32_t maxSegProtection(const char* segName) const;
    uint8_t customSectionAlignment(const char* segName, const char* sectName) const;
    // Needed beside customSectionAlignment() for the same reason: a uint8_t result alone cannot
    // tell a requested value from no request.
    bool hasCustomSectionAlignment(const char* segName, const char* sectName) const;

    // ---- writers used after construction (by the input-file manager)
    void setArchitecture(int32_t cpuType, int32_t cpuSubType);

    // ---- lookups (also used by the input-file manager)
    FileInfo findLibrary(const char* name, bool dylibsOnly = false);
    FileInfo findFramework(const char* nameAndSuffix);
    // Takes the name and suffix already separated, while the overload above receives them in a
    // single text.
    FileInfo findFramework(const char* name, const char* suffix);
    FileInfo findFile(const char* path) const;
    // The entry comes back by value and cannot be copied; pass it on with std::move, which hands
    // over its path as well.
    FileInfo findFileUsingPaths(const char* installPath) const;
    // The entry is delivered through result so that the return value can say whether a file was
    // found. That lets a caller try several formats or directories in turn with the same entry.
    bool checkForFile(const char* format, const char* dir, const char* name, FileInfo& result) const;

    // ---- value parsers
    static uint32_t parseVersionNumber32(const char* text);
    static uint64_t parseVersionNumber64(const char* text);
    static uint32_t parseProtection(const char* text);
    // Reports the outcome as a value instead of acting on it, so the caller decides what
    // kTreatmentMissing and kTreatmentInvalid lead to.
    static Treatment parseTreatment(const char* word);
    static CommonsMode parseCommonsTreatment(const char* word);
    // The desktop SDK version derived from the target's kernel release text:
    // major release M gives 10.(M-4).
    static uint32_t sdkVersionForKernelRelease(const char* release);
    void parseArch(const char* name);
    void setTarnOSVersionMin(const char* text);
    void setPELLVersionMin(const char* text);
    void setUndefinedTreatment(const char* word);
    void setWeakReferenceMismatchTreatment(const char* word);
    void addDylibOverride(const char* text);
    void addSection(const char* segment, const char* section, const char* path);
    void addSectionAlignment(const char* segment, const char* section, const char* alignment);

    // ---- option files
    void loadFileList(const char* fileOfPaths, ka::File::Ordinal baseOrdinal);
    void parseOrderFile(const char* path, bool cstrings);
    void parseSectionOrderFile(const char* segment, const char* section, const char* path);
    // Fills the map given by the caller. The map keeps only pointers, so the text of the names has
    // to stay allocated for as long as the map is used.
    void loadSymbolOrderFile(const char* fileOfExports, NameToOrder& orderMapping);
    // The target set is a parameter, so one loader can serve any of the SetWithWildcards members.
    // As these sets do not copy names, the text read from the file must outlive them.
    void loadExportFile(const char* fileOfExports, const char* option, SetWithWildcards& set);
    void parseAliasFile(const char* fileOfAliases);
    void parseSegAddrTable(const char* segAddrPath, const char* installPath);

private:
    // The configuration pipeline, in the order the constructor runs it.
    void checkForClassic(int argc, const char* argv[]);
    // Code after a call is taken as unreachable, so this has to end or replace the process even
    // when the hand-over fails; returning from a [[noreturn]] function is undefined behaviour.
    [[noreturn]] void gotoClassicLinker(int argc, const char* argv[]);
    void parsePreCommandLineEnvironmentSettings();
    void parse(int argc, const char* argv[]);
    // Runs after parse, so it can take the command line's results into account, which the step
    // before parse cannot.
    void parsePostCommandLineEnvironmentSettings();
    // Comes after both the command line and the environment, so defaults that depend on the target
    // or the output kind can be worked out from settled values. Moving it earlier would base them
    // on values that may still change.
    void reconfigureDefaults();
    // Last in the pipeline, so it judges the final values, including those the defaults step
    // filled in.
    void checkIllegalOptionCombinations();

    // Gets the whole argument list and not a single option, so a search directory can count for a
    // library named before it on the command line.
    void buildSearchPaths(int argc, const char* argv[]);
    // Takes an rvalue because an entry cannot be copied; treat the caller's entry as spent after
    // the call.
    void addLibrary(FileInfo&& info);
    void appendInput(FileInfo&& info);
    void addLibraryDirectories(const std::vector<const char*>& dirs, size_t userCount,
                               std::vector<const char*>& result);
    // Handles one option at argv[i]; leaves i on the last argument consumed
    // and returns the position of a data-file argument for the snapshot (-1
    // for none), or -2 when the option is not recorded in the snapshot.
    int parseOption(int argc, const char* argv[], int& i);

    // Output, target and identity.
    const char* _outputFilePath;
    // The scalar members have no initialisers in this class, so the constructor has to give each
    // one a value. A new field that is forgotten there would hold an indeterminate value.
    OutputKind _outputKind;
    int32_t _architecture;
    int32_t _subArchitecture;
    const char* _architectureName;
    bool _preferSubArchitecture;
    bool _archSupportsThumb2;
    bool _archMultiple;
    ka::TarnVersionMin _tarnVersionMin;
    ka::PELLVersionMin _pellVersionMin;
    uint32_t _sdkVersion;
    const char* _entryName;
    const char* _installName;
    const char* _finalOutputPath;
    uint64_t _currentVersion;
    uint32_t _compatibilityVersion;
    uint64_t _sourceVersion;
    const char* _executablePath;
    const char* _bundleLoader;
    const char* _umbrellaName;
    const char* _clientName;
    const char* _initFunctionName;
    // Vectors of const char* hold borrowed text: destroying them frees no strings. Text from argv
    // lasts as long as the process, but a temporary buffer has to be copied before its pointer is
    // stored.
    std::vector<const char*> _subUmbrellas;
    std::vector<const char*> _subLibraries;
    std::vector<const char*> _allowableClients;
    std::vector<const char*> _rpaths;
    std::vector<const char*> _vornEnvironmentExtras;
    const char* _vornInstallPath;
    const char* _mapPath;
    const char* _dtraceScriptName;
    UUIDMode _uuidMode;

    // Inputs and libraries.
    std::vector<FileInfo> _inputFiles;
    std::vector<const char*> _librarySearchPaths;
    std::vector<const char*> _frameworkSearchPaths;
    std::vector<const char*> _sdkPaths;
    LibrarySearchMode _librarySearchMode;
    std::vector<DylibOverride> _dylibOverrides;
    std::vector<ExtraSection> _extraSections;
    bool _allLoad;
    bool _forceLoadObjC;
    bool _usesLazyDylibs;
    bool _implicitlyLinkPublicDylibs;
    bool _deadStripDylibs;
    bool _markDeadStrippableDylib;
    bool _noArchWarnings;
    bool _archErrorsFatal;
    bool _allowSubTypeMismatches;
    bool _forceCpuSubtypeAll;
    bool _linkingFlatNamespace;
    bool _linkingMainExecutable;
    const char* _objectPathLto;
    const char* _ltoLibraryPath;
    std::vector<const char*> _llvmOptions;
    bool _saveTempFiles;
    const char* _pipelineFifo;

    // Symbols.
    NameSpace _nameSpace;
    // Kept apart from the sets because an export list that names nothing is not the same as no
    // list at all; an empty set could not tell the two apart.
    ExportMode _exportMode;
    SetWithWildcards _exportedSymbols;
    SetWithWildcards _unexportedSymbols;
    SetWithWildcards _reExportedSymbols;
    // A plain NameSet, so only exact names work here; a '*' in an entry would be compared as an
    // ordinary character.
    NameSet _removedExports;
    NameToOrder _exportedSymbolsOrder;
    InterposeMode _interposeMode;
    SetWithWildcards _interposableSymbols;
    LocalSymbolHandling _localSymbolHandling;
    SetWithWildcards _nonGlobalSymbolsNoStrip;
    SetWithWildcards _nonGlobalSymbolsStrip;
    SetWithWildcards _forceWeakSymbols;
    SetWithWildcards _forceNotWeakSymbols;
    std::vector<const char*> _initialUndefines;
    NameSet _allowedUndefinedSymbols;
    NameSet _whyLiveSymbols;
    std::vector<AliasPair> _cmdLineAliases;
    UndefinedTreatment _undefinedTreatment;
    CommonsMode _commonsMode;
    bool _warnCommons;
    WeakReferenceMismatchTreatment _weakReferenceMismatchTreatment;
    bool _deadStrip;
    bool _makeTentativeDefinitionsReal;
    bool _keepPrivateExterns;
    bool _bindAtLoad;
    bool _prebind;
    bool _warnWeakExports;
    bool _demangle;
    bool _noEHLabels;
    bool _canReExportSymbols;

    // Layout, segments and addresses.
    uint64_t _baseAddress;
    uint64_t _maxAddress;
    uint64_t _segsReadWriteAddress;
    bool _splitSegs;
    const char* _segAddrTablePath;
    // A vector does not reject a second entry for the same segment, so the order in which a lookup
    // scans it decides which address counts.
    std::vector<SegmentStart> _customSegmentAddresses;
    std::vector<SegmentSize> _customSegmentSizes;
    std::vector<SegmentProtect> _customSegmentProtections;
    std::vector<SectionAlignment> _sectionAlignments;
    std::vector<OrderedSymbol> _orderedSymbols;
    uint64_t _segmentAlignment;
    uint64_t _pageZeroSize;
    uint64_t _stackSize;
    uint64_t _stackAddr;
    uint32_t _headerPad;
    bool _headerPadMaxInstallNames;
    bool _allowStackExecute;
    bool _allowHeapExecute;
    bool _nonExecutableHeap;
    bool _positionIndependentExecutable;
    // Stored separately from _positionIndependentExecutable, so that a setting the user asked for
    // can be told from one that came from a default.
    bool _pieOnCommandLine;
    bool _noPie;
    bool _outputSlidable;
    bool _allowTextRelocs;
    bool _warnAboutTextRelocs;
    bool _optimizeZeroFill;
    bool _mergeZeroFills;
    bool _pageAlignDataAtoms;
    bool _sharedRegionEligible;
    bool _rootSafe;
    bool _setuidSafe;

    // Output features.
    bool _makeCompressedVornInfo;
    bool _compressedVornInfoForcedOff;
    bool _useSimplifiedDylibReExports;
    bool _canUseUpwardDylibs;
    bool _addVersionLoadCommand;
    bool _versionLoadCommandForcedOn;
    bool _versionLoadCommandForcedOff;
    bool _addFunctionStarts;
    bool _functionStartsForcedOn;
    bool _functionStartsForcedOff;
    bool _addDataInCodeInfo;
    bool _dataInCodeInfoForcedOn;
    bool _dataInCodeInfoForcedOff;
    bool _needsThreadLoadCommand;
    bool _needsEntryPointLoadCommand;
    bool _entryPointLoadCommandForcedOn;
    bool _entryPointLoadCommandForcedOff;
    bool _addSourceVersionLoadCommand;
    bool _sourceVersionLoadCommandForcedOn;
    bool _sourceVersionLoadCommandForcedOff;
    bool _addDependentDRInfo;
    bool _dependentDRInfoForcedOn;
    bool _dependentDRInfoForcedOff;
    bool _makeEncryptable;
    bool _makeCompactUnwind;
    bool _kextsUseStubs;
    bool _supportsThreadLocalVariables;
    bool _objcAbiVersion2;
    bool _objcGc;
    bool _objcGcOnly;
    bool _objcGcCompaction;
    bool _objcCategoryMerging;
    DebugInfoStripping _debugInfoStripping;

    // Diagnostics and tracing.
    bool _verbose;
    bool _logAllFiles;
    bool _whyLoad;
    bool _printStatistics;
    bool _printOptions;
    bool _printOrderFileStatistics;
    bool _traceDylibs;
    bool _traceArchives;
    bool _traceDylibSearching;
    const char* _traceOutputFile;
    // Mutable so that snapshot() can hand out a writable reference from a const Options. The
    // accessor does no locking.
    mutable Snapshot _snapshot;
    bool _snapshotRequested;

    // Bookkeeping of the scan.
    bool _prebindOnCommandLine;
    // Maps a path to a position in _inputFiles. A position stays valid when the vector grows and
    // moves its entries, where a pointer would not, but erasing or inserting in the middle would
    // make the positions wrong. The keys are std::string copies and so do not depend on the paths
    // the entries own.
    std::unordered_map<std::string, size_t> _inputIndexByPath;
};

#endif
