// Options: construction, the command-line scan, the value parsers, every
// option group and the queries the other stages call.
#include "Options.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Diagnostics.h"

namespace {

// The length test comes first because the offset sLen - suffixLen is unsigned: for "a" and ".a" it
// would be 1 - 2 and wrap to a huge index. With the test, a string shorter than the suffix gives
// false.
bool endsWith(const char* s, const char* suffix) {
    size_t sLen = std::strlen(s);
    size_t suffixLen = std::strlen(suffix);
    return sLen >= suffixLen && std::strcmp(&s[sLen - suffixLen], suffix) == 0;
}

// Compares just the length of the prefix, and strncmp stops at the terminator of s, so an argument
// shorter than the prefix gives false without being read past its end.
bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Whether two paths name one file: the same text, or the same device and inode.
bool sameFile(const char* a, const char* b) {
    // Equal text settles it without touching the disk, so a path compared with itself matches even
    // if the file does not exist.
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its target count as one file. If either path
    // cannot be read the answer is false.
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The ordinal of an input named at position `index` of the argument vector.
ka::File::Ordinal argOrdinal(int index) {
    // The ordinal is built from a 16-bit value, so the range is checked before the cast. Without
    // the check index 65536 would become 0 and the input would sort ahead of the whole command
    // line.
    if (index > 0xFFFF)
        throw "too many command-line arguments to give each input a link order (limit 65535)";
    return ka::File::Ordinal::makeArgOrdinal(uint16_t(index));
}

// Reads up to `maxParts` dot-separated decimal numbers; each part must have at
// least one digit and stay within its limit, and nothing may follow.
bool parseDottedNumbers(const char* text, int maxParts, const uint64_t limits[], uint64_t parts[]) {
    // Clears all the parts up front so that a short number reads as if padded with zeros: "10.6"
    // with three parts gives 10, 6, 0. It also means the array is defined when the function
    // returns false.
    for (int i = 0; i < maxParts; ++i)
        parts[i] = 0;
    if (text == NULL)
        return false;
    const char* p = text;
    for (int part = 0; part < maxParts; ++part) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + uint64_t(*p - '0');
            // Testing after each digit, not at the end, keeps value near its limit, so a very long
            // run of digits is refused before the multiplication could overflow 64 bits.
            if (value > limits[part])
                return false;
            ++p;
        }
        parts[part] = value;
        if (*p == '\0')
            return true;
        if (*p != '.')
            return false;
        // Past the dot the next round demands a digit, so "10." and "10..6" are both refused.
        ++p;
    }
    return false;
}

// Base 16 with an optional 0x prefix, so "1000" on the command line means 4096. Conversion stops
// at the first character that is not a hex digit, and text with no digits gives 0.
uint64_t parseHex(const char* text) { return std::strtoull(text, NULL, 16); }

} // namespace

//
// FileInfo
//

Options::FileInfo::FileInfo()
    : path(NULL), fileLength(0), modificationTime(0), weakImport(false), reExport(false), bundleLoader(false),
      lazyLoad(false), upward(false), forceLoad(false), ordinal(), fromFileList(false), inputFileSlot(-1),
      readyToParse(false) {}

// The object owns path, which setPath() allocates with strdup, so it is released with free and not
// delete. A NULL path, as in a new or moved-from object, is fine for free.
Options::FileInfo::~FileInfo() { std::free(const_cast<char*>(path)); }

// Takes over the path pointer and copies the file facts and the flags. inputFileSlot and
// readyToParse are not carried over: they start again at -1 and false in the new object.
Options::FileInfo::FileInfo(FileInfo&& other) noexcept
    : path(other.path), fileLength(other.fileLength), modificationTime(other.modificationTime),
      weakImport(other.weakImport), reExport(other.reExport), bundleLoader(other.bundleLoader),
      lazyLoad(other.lazyLoad), upward(other.upward), forceLoad(other.forceLoad), ordinal(other.ordinal),
      fromFileList(other.fromFileList), inputFileSlot(-1), readyToParse(false) {
    // Ownership has moved, so the source must forget the pointer, or both destructors would free
    // the same string.
    other.path = NULL;
}

Options::FileInfo& Options::FileInfo::operator=(FileInfo&& other) noexcept {
    // Guards against self-assignment, where the free below would release the very string that is
    // then taken over.
    if (this != &other) {
        std::free(const_cast<char*>(path));
        path = other.path;
        other.path = NULL;
        fileLength = other.fileLength;
        modificationTime = other.modificationTime;
        weakImport = other.weakImport;
        reExport = other.reExport;
        bundleLoader = other.bundleLoader;
        lazyLoad = other.lazyLoad;
        upward = other.upward;
        forceLoad = other.forceLoad;
        ordinal = other.ordinal;
        fromFileList = other.fromFileList;
        // Reset just as in the move constructor, so the two kinds of move leave the same state
        // behind.
        inputFileSlot = -1;
        readyToParse = false;
    }
    return *this;
}

// The copy is made before the old string is freed. That lets p point into the current path, and
// leaves the object unchanged when memory runs out.
void Options::FileInfo::setPath(const char* p) {
    char* copy = strdup(p);
    if (copy == NULL)
        throw "out of memory";
    std::free(const_cast<char*>(path));
    path = copy;
}

// With NULL it tests the path already stored, otherwise the given candidate. The object changes
// only on success: a failed probe leaves path, length and time as they were, so a caller can try
// several candidates in turn on one object.
bool Options::FileInfo::checkFileExists(const char* p) {
    const char* candidate = (p != NULL) ? p : path;
    if (candidate == NULL)
        return false;
    struct stat statBuffer;
    if (::stat(candidate, &statBuffer) != 0)
        return false;
    // Compares pointers, not text: when the stored path itself was tested there is nothing to
    // copy.
    if (candidate != path)
        setPath(candidate);
    fileLength = uint64_t(statBuffer.st_size);
    modificationTime = statBuffer.st_mtime;
    return true;
}

//
// Construction
//

Options::Options(int argc, const char* argv[])
    : _outputFilePath("a.out"), _outputKind(kDynamicExecutable), _architecture(0), _subArchitecture(0),
      _architectureName("unknown"), _preferSubArchitecture(false), _archSupportsThumb2(false), _archMultiple(true),
      _tarnVersionMin(ka::tarnVersionUnset), _pellVersionMin(ka::PellVersionUnset), _sdkVersion(0),
      _entryName("start"), _installName(NULL), _finalOutputPath(NULL), _currentVersion(0), _compatibilityVersion(0),
      _sourceVersion(0), _executablePath(NULL), _bundleLoader(NULL), _umbrellaName(NULL), _clientName(NULL),
      _initFunctionName(NULL), _vornInstallPath("/usr/lib/vorn"), _mapPath(NULL), _dtraceScriptName(NULL),
      _uuidMode(kUUIDContent), _librarySearchMode(kSearchPathsFirst), _allLoad(false), _forceLoadObjC(false),
      _usesLazyDylibs(false), _implicitlyLinkPublicDylibs(true), _deadStripDylibs(false),
      _markDeadStrippableDylib(false), _noArchWarnings(false), _archErrorsFatal(false),
      _allowSubTypeMismatches(false), _forceCpuSubtypeAll(false), _linkingFlatNamespace(false),
      _linkingMainExecutable(false), _objectPathLto(NULL), _ltoLibraryPath(NULL), _saveTempFiles(false),
      _pipelineFifo(NULL), _nameSpace(kTwoLevelNameSpace), _exportMode(kExportDefault), _removedExports(100),
      _exportedSymbolsOrder(100), _interposeMode(kInterposeNone), _localSymbolHandling(kKeepAllLocals),
      _allowedUndefinedSymbols(100), _whyLiveSymbols(100), _undefinedTreatment(kUndefinedError),
      _commonsMode(kCommonsIgnoreDylibs), _warnCommons(false),
      _weakReferenceMismatchTreatment(kWeakReferenceMismatchNonWeak), _deadStrip(false),
      _makeTentativeDefinitionsReal(false), _keepPrivateExterns(false), _bindAtLoad(false), _prebind(false),
      _warnWeakExports(false), _demangle(false), _noEHLabels(false), _canReExportSymbols(false), _baseAddress(0),
      _maxAddress(0x7FFFFFFFFFFFFFFFULL), _segsReadWriteAddress(0), _splitSegs(false), _segAddrTablePath(NULL),
      _segmentAlignment(4096), _pageZeroSize(UINT64_MAX), _stackSize(0), _stackAddr(0), _headerPad(32),
      _headerPadMaxInstallNames(false), _allowStackExecute(false), _allowHeapExecute(false),
      _nonExecutableHeap(false), _positionIndependentExecutable(false), _pieOnCommandLine(false), _noPie(false),
      _outputSlidable(false), _allowTextRelocs(false), _warnAboutTextRelocs(false), _optimizeZeroFill(true),
      _mergeZeroFills(false), _pageAlignDataAtoms(false), _sharedRegionEligible(false), _rootSafe(false),
      _setuidSafe(false), _makeCompressedVornInfo(true), _compressedVornInfoForcedOff(false),
      _useSimplifiedDylibReExports(false), _canUseUpwardDylibs(false), _addVersionLoadCommand(false),
      _versionLoadCommandForcedOn(false), _versionLoadCommandForcedOff(false), _addFunctionStarts(false),
      _functionStartsForcedOn(false), _functionStartsForcedOff(false), _addDataInCodeInfo(false),
      _dataInCodeInfoForcedOn(false), _dataInCodeInfoForcedOff(false), _needsThreadLoadCommand(false),
      _needsEntryPointLoadCommand(false), _entryPointLoadCommandForcedOn(false),
      _entryPointLoadCommandForcedOff(false), _addSourceVersionLoadCommand(false),
      _sourceVersionLoadCommandForcedOn(false), _sourceVersionLoadCommandForcedOff(false),
      _addDependentDRInfo(false), _dependentDRInfoForcedOn(false), _dependentDRInfoForcedOff(false),
      _makeEncryptable(true), _makeCompactUnwind(true), _kextsUseStubs(false),
      _supportsThreadLocalVariables(false), _objcAbiVersion2(false), _objcGc(false), _objcGcOnly(false),
      _objcGcCompaction(false), _objcCategoryMerging(true), _debugInfoStripping(kDebugInfoDefault),
      _verbose(false), _logAllFiles(false), _whyLoad(false), _printStatistics(false), _printOptions(false),
      _printOrderFileStatistics(false), _traceDylibs(false), _traceArchives(false), _traceDylibSearching(false),
      _traceOutputFile(NULL), _snapshotRequested(false), _prebindOnCommandLine(false) {
    // These calls run once the initialisers above have set the defaults, and parse() overwrites
    // those defaults as it meets options. A throw from any of them leaves the constructor, so no
    // Options object exists afterwards and the caller has to catch the message.
    checkForClassic(argc, argv);
    parsePreCommandLineEnvironmentSettings();
    parse(argc, argv);
    parsePostCommandLineEnvironmentSettings();
    reconfigureDefaults();
    checkIllegalOptionCombinations();
}

Options::~Options() {}

//
// The command-line scan
//

void Options::appendInput(FileInfo&& info) {
    // Has to run before the push: size() is then the index the new entry will get, and info still
    // has its path. After the move info.path is NULL.
    _inputIndexByPath.emplace(info.path, _inputFiles.size());
    _inputFiles.push_back(std::move(info));
}

// Keeps one entry per library path, and the first mention wins. If a library is named at argument
// 3 and again at 7, the entry keeps ordinal 3 and its own lazy, re-export, upward and force-load
// flags. Callers therefore set the flags on info before calling, as nothing else from a repeat is
// merged later.
void Options::addLibrary(FileInfo&& info) {
    auto it = _inputIndexByPath.find(info.path);
    if (it != _inputIndexByPath.end()) {
        // Listed already: only a weak import carries over.
        if (info.weakImport)
            _inputFiles[it->second].weakImport = true;
        // The repeat was not moved from, so the caller's object still owns its path and frees it
        // when it goes out of scope.
        return;
    }
    appendInput(std::move(info));
}

// Walks the arguments once, left to right. Plain words become inputs, options go to parseOption(),
// which advances i over the values it uses. The search paths are built from the same vector before
// the loop, which is why the loop can pass over -L and -F wherever they stand.
void Options::parse(int argc, const char* argv[]) {
    _snapshot.recordRawArgs(argc, argv);
    buildSearchPaths(argc, argv);
    _inputFiles.reserve(32);

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Whatever does not begin with a dash is an input path. A lone "-" does begin with one, so
        // it goes on to parseOption() and ends as an unknown option.
        if (arg[0] != '-') {
            FileInfo info = findFile(arg);
            // The position in the argument vector is the ordinal, so link order follows the order
            // on the command line.
            info.ordinal = argOrdinal(i);
            // Archives go through the duplicate check, other files do not: naming x.a twice gives
            // one entry, naming x.o twice gives two. The test reads info.path, the path that
            // findFile() settled on, and not the argument text.
            if (endsWith(info.path, ".a"))
                addLibrary(std::move(info));
            else
                appendInput(std::move(info));
            continue;
        }
        if (_printOptions)
            std::fprintf(stderr, "[Logging ka64 options]\t%s\n", arg);
        // Matches on the second character alone and comes before parseOption(), so an option whose
        // name starts with -L or -F would never reach the chain there.
        if (arg[1] == 'L' || arg[1] == 'F') {
            // Read by the pre-scan; a separate directory is stepped over.
            if (arg[2] == '\0')
                ++i;
            continue;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-help") == 0) {
            std::fprintf(stdout, "ka64: For information on command line options please use 'man ka'.\n");
            std::exit(0);
        }
        // parseOption() moves i, so the starting index is saved to work out how many arguments the
        // option used. For -sectcreate at 5 with three values, i comes back as 8 and the count is
        // 8 - 5 + 1 = 4.
        int start = i;
        int fileArg = parseOption(argc, argv, i);
        // The result is a small code. -2 means the option is not recorded for the snapshot here,
        // -1 that it is recorded without a file position, and a positive number is the offset from
        // the option to the argument that names a file, such as 3 for -sectcreate.
        if (fileArg != -2)
            _snapshot.addSnapshotLinkArg(start, i - start + 1, fileArg);
    }

    // Any lazy option seen in the loop asks for this extra input. It gets ordinal argc, one past
    // the last real argument, so it sorts after the inputs named on the command line.
    if (_usesLazyDylibs) {
        FileInfo info = findLibrary("lazydylib1.o");
        info.ordinal = argOrdinal(argc);
        addLibrary(std::move(info));
    }

    // Waits until the loop has ended, because -debug_snapshot may come before options that still
    // have to be recorded.
    if (_snapshotRequested)
        _snapshot.createSnapshot();
}

// On entry i is at the option; on return it must be at the last argument used, since the loop in
// parse() steps on from there. An option that takes a value and fails to advance i would have that
// value read as an input file. Exact names are tested first and the prefix forms last, so a full
// name such as -lto_library is not taken for -l with a library name.
int Options::parseOption(int argc, const char* argv[], int& i) {
    const char* const arg = argv[i];
    auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };
    // The next argument, or NULL past the end of the vector.
    auto next = [&]() -> const char* {
        // Advances even at the end of the vector, and goes on returning NULL from then on. Options
        // with several values can therefore fetch them all first and make one check afterwards.
        ++i;
        return (i < argc) ? argv[i] : NULL;
    };
    // For options with a required value. The message is thrown as a pointer, so it has to be a
    // string literal or otherwise outlive the call.
    auto need = [&](const char* missing) -> const char* {
        const char* value = next();
        if (value == NULL)
            throw missing;
        return value;
    };
    // The same for branches shared by several names: the format receives the option as typed,
    // giving for example "-image_base missing <address>".
    auto needf = [&](const char* missingFormat) -> const char* {
        const char* value = next();
        if (value == NULL)
            throwf(missingFormat, arg);
        return value;
    };
    auto obsolete = [&]() { warning("option %s is obsolete and being ignored", arg); };

    // ---- output kind, target and identity
    if (is("-execute")) {
        // An earlier -static is kept, and -static after -execute replaces the dynamic kind, so the
        // two give a static executable in either order. After another kind, such as -dylib,
        // -execute does switch the output.
        if (_outputKind != kStaticExecutable)
            _outputKind = kDynamicExecutable;
    } else if (is("-dynamic")) {
    } else if (is("-static")) {
        // With -r or -kext given earlier the kind stays as it is. Since those two assign outright,
        // "-r -static" and "-static -r" both give an object file.
        if (_outputKind != kObjectFile && _outputKind != kKernelExtension)
            _outputKind = kStaticExecutable;
    } else if (is("-dylib")) {
        _outputKind = kDynamicLibrary;
    } else if (is("-bundle")) {
        _outputKind = kBundle;
    } else if (is("-dylinker")) {
        _outputKind = kDynamicLinker;
    } else if (is("-preload")) {
        _outputKind = kPreload;
    } else if (is("-r")) {
        _outputKind = kObjectFile;
    } else if (is("-kext")) {
        _outputKind = kKernelExtension;
    } else if (is("-o")) {
        _outputFilePath = need("-o missing <path>");
        // The output path also names the snapshot, and the -2 below keeps the option itself out of
        // the recorded arguments.
        _snapshot.setSnapshotName(_outputFilePath);
        return -2;
    } else if (is("-arch")) {
        parseArch(next());
    } else if (is("-tarnos_version_min")) {
        setTarnOSVersionMin(next());
    } else if (is("-pell_version_min") || is("-quillos_version_min") || is("-pell_simulator_version_min")) {
        setPELLVersionMin(next());
    } else if (is("-sdk_version")) {
        _sdkVersion = parseVersionNumber32(need("-sdk_version missing <version>"));
    } else if (is("-e")) {
        _entryName = need("-e missing <symbol>");
    } else if (is("-install_name") || is("-dylib_install_name") || is("-dylinker_install_name")) {
        _installName = need("-install_name missing <path>");
    } else if (is("-final_output")) {
        _finalOutputPath = need("-final_output missing <path>");
    } else if (is("-current_version") || is("-dylib_current_version")) {
        _currentVersion = parseVersionNumber64(need("-dylib_current_version missing <version>"));
    } else if (is("-compatibility_version") || is("-dylib_compatibility_version")) {
        _compatibilityVersion = parseVersionNumber32(need("-dylib_compatibility_version missing <version>"));
    } else if (is("-source_version")) {
        _sourceVersion = parseVersionNumber64(need("-source_version missing <version>"));
    } else if (is("-umbrella")) {
        _umbrellaName = need("-umbrella missing argument");
    } else if (is("-client_name")) {
        _clientName = need("-client_name missing argument");
    } else if (is("-allowable_client")) {
        _allowableClients.push_back(need("-allowable_client missing argument"));
    } else if (is("-sub_umbrella")) {
        _subUmbrellas.push_back(need("-sub_umbrella missing argument"));
    } else if (is("-sub_library")) {
        _subLibraries.push_back(need("-sub_library missing argument"));
    } else if (is("-init")) {
        _initFunctionName = need("-init missing argument");
    } else if (is("-executable_path")) {
        const char* path = next();
        // A value starting with a dash is taken for the next option, so "-executable_path -o x"
        // reports a missing path here instead of swallowing -o.
        if (path == NULL || path[0] == '-')
            throw "-executable_path missing <path>";
        _executablePath = path;
        struct stat statBuffer;
        // A directory is stored with a slash appended: /tmp/app becomes /tmp/app/. A path that
        // does not exist, or is a file, is kept as typed.
        if (::stat(path, &statBuffer) == 0 && S_ISDIR(statBuffer.st_mode))
            _executablePath = formatNew("%s/", path);
    } else if (is("-rpath")) {
        _rpaths.push_back(need("missing argument to -rpath"));
    } else if (is("-vorn_env")) {
        const char* text = next();
        // The pair is stored whole, so the check for '=' here is what ensures that each stored
        // entry has a name part and a value part.
        if (text == NULL || std::strchr(text, '=') == NULL)
            throw "-vorn_env missing ENV=VALUE";
        _vornEnvironmentExtras.push_back(text);
    }
    // ---- libraries and frameworks
    else if (is("-weak_library") || is("-lazy_library") || is("-reexport_library") || is("-upward_library")) {
        FileInfo info = findFile(needf("%s missing <path>"));
        // needf() has already moved i, so the ordinal is that of the path and not of the option:
        // with -weak_library at 4 the input gets 5.
        info.ordinal = argOrdinal(i);
        if (is("-weak_library"))
            info.weakImport = true;
        else if (is("-lazy_library")) {
            info.lazyLoad = true;
            // Besides the flag on the input, this tells parse() to add its lazy-loading helper
            // after the loop.
            _usesLazyDylibs = true;
        } else if (is("-reexport_library"))
            info.reExport = true;
        else
            info.upward = true;
        addLibrary(std::move(info));
        return -2;
    } else if (is("-framework") || is("-weak_framework") || is("-lazy_framework") || is("-reexport_framework") ||
               is("-upward_framework")) {
        FileInfo info = findFramework(next());
        info.ordinal = argOrdinal(i);
        // A plain -framework matches none of these tests and goes in with no flag set, which is
        // why the last case is tested by name and not left to a bare else.
        if (is("-weak_framework"))
            info.weakImport = true;
        else if (is("-lazy_framework")) {
            info.lazyLoad = true;
            _usesLazyDylibs = true;
        } else if (is("-reexport_framework"))
            info.reExport = true;
        else if (is("-upward_framework"))
            info.upward = true;
        addLibrary(std::move(info));
        return -2;
    } else if (is("-force_load")) {
        FileInfo info = findFile(need("-force_load missing <path>"));
        info.ordinal = argOrdinal(i);
        info.forceLoad = true;
        addLibrary(std::move(info));
    } else if (is("-bundle_loader")) {
        const char* path = next();
        if (path == NULL || path[0] == '-')
            throw "-bundle_loader missing <path>";
        FileInfo info = findFile(path);
        info.ordinal = argOrdinal(i);
        info.bundleLoader = true;
        if (_bundleLoader != NULL) {
            // Named again: the same file is still one loader (the first
            // entry); another file has no place.
            for (const FileInfo& first : _inputFiles) {
                // Finds the first entry that was marked as a loader. One comparison is enough:
                // each loader accepted later has already been matched against that same entry, so
                // they all name one file.
                if (!first.bundleLoader)
                    continue;
                if (!sameFile(first.path, info.path))
                    throwf("-bundle_loader given twice with different files: %s and %s", first.path, info.path);
                break;
            }
        } else {
            _bundleLoader = path;
        }
        // Appended without the duplicate check. If the path were already an input, addLibrary()
        // would drop the new entry and the bundleLoader flag with it.
        appendInput(std::move(info));
        return 1;
    } else if (is("-filelist")) {
        const char* path = next();
        if (path == NULL || path[0] == '-')
            throw "-filelist missing <path>";
        loadFileList(path, argOrdinal(i));
        return -2;
    } else if (is("-all_load")) {
        _allLoad = true;
    } else if (is("-noall_load")) {
        obsolete();
    } else if (is("-ObjC")) {
        _forceLoadObjC = true;
    } else if (is("-dylib_file")) {
        addDylibOverride(next());
        return -2;
    } else if (is("-sectcreate") || is("-segcreate")) {
        // All three values are fetched before the check, which works because next() keeps
        // returning NULL once the arguments run out.
        const char* segment = next();
        const char* section = next();
        const char* path = next();
        if (segment == NULL || section == NULL || path == NULL)
            throw "-sectcreate missing <segment> <section> <file-path>";
        addSection(segment, section, path);
        // The file is the third value after the option; the segment and section names come before
        // it.
        return 3;
    } else if (is("-lto_library")) {
        _ltoLibraryPath = need("missing argument to -lto_library");
        return 1;
    } else if (is("-object_path_lto")) {
        _objectPathLto = need("missing argument to -object_path_lto");
    } else if (is("-mllvm")) {
        _llvmOptions.push_back(need("missing argument to -mllvm"));
    } else if (is("-save-temps")) {
        _saveTempFiles = true;
    } else if (is("-no_implicit_dylibs")) {
        _implicitlyLinkPublicDylibs = false;
    } else if (is("-dead_strip_dylibs")) {
        _deadStripDylibs = true;
    } else if (is("-mark_dead_strippable_dylib")) {
        _markDeadStrippableDylib = true;
    } else if (is("-no_arch_warnings")) {
        _noArchWarnings = true;
    } else if (is("-arch_errors_fatal")) {
        _archErrorsFatal = true;
    } else if (is("-force_cpusubtype_ALL")) {
        _forceCpuSubtypeAll = true;
        // Accepting any subtype implies tolerating mismatched ones, so this sets both flags, while
        // -allow_sub_type_mismatches sets just the second.
        _allowSubTypeMismatches = true;
    } else if (is("-allow_sub_type_mismatches")) {
        _allowSubTypeMismatches = true;
    } else if (is("-t")) {
        _logAllFiles = true;
    } else if (is("-why_load") || is("-whyload")) {
        _whyLoad = true;
    } else if (is("-Z") || is("-search_paths_first") || is("-search_dylibs_first") || is("-v") || is("-w") ||
               is("-fatal_warnings")) {
        // Read by the pre-scan.
    } else if (is("-syslibroot")) {
        // Steps over the directory, which parse() would otherwise take for an input file.
        ++i;
        return -2;
    }
    // ---- symbols
    else if (is("-exported_symbols_list")) {
        // An export list and an unexport list exclude each other. The mode records which kind was
        // seen first, so the conflict is caught in either order, while repeats of the same kind
        // are accepted. The single-symbol options below use the same mode and the same sets.
        if (_exportMode == kUnexportList)
            throw "can't use -exported_symbols_list and -unexported_symbols_list";
        _exportMode = kExportList;
        loadExportFile(next(), arg, _exportedSymbols);
        return 1;
    } else if (is("-unexported_symbols_list")) {
        if (_exportMode == kExportList)
            throw "can't use -unexported_symbols_list and -exported_symbols_list";
        _exportMode = kUnexportList;
        loadExportFile(next(), arg, _unexportedSymbols);
        return 1;
    } else if (is("-exported_symbol")) {
        if (_exportMode == kUnexportList)
            throw "can't use -exported_symbol and -unexported_symbols";
        _exportMode = kExportList;
        // The insert shares its set with -exported_symbols_list, so files and single names can be
        // mixed.
        _exportedSymbols.insert(need("-exported_symbol missing <symbol>"));
    } else if (is("-unexported_symbol")) {
        if (_exportMode == kExportList)
            throw "can't use -unexported_symbol and -exported_symbol";
        _exportMode = kUnexportList;
        _unexportedSymbols.insert(need("-unexported_symbol missing <symbol>"));
    } else if (is("-reexported_symbols_list")) {
        if (_exportMode == kExportList)
            throw "can't use -exported_symbols_list and -reexported_symbols_list";
        loadExportFile(next(), arg, _reExportedSymbols);
        return 1;
    } else if (is("-exported_symbols_order")) {
        loadSymbolOrderFile(next(), _exportedSymbolsOrder);
        return 1;
    } else if (is("-interposable") || is("-multi_module")) {
        // A list stays in force: -interposable after -interposable_list does not widen it to all
        // symbols, and the list option after -interposable narrows it. -single_module below resets
        // either of them to none.
        if (_interposeMode != kInterposeList)
            _interposeMode = kInterposeAll;
    } else if (is("-interposable_list")) {
        _interposeMode = kInterposeList;
        loadExportFile(next(), arg, _interposableSymbols);
        return 1;
    } else if (is("-single_module")) {
        _interposeMode = kInterposeNone;
    } else if (is("-non_global_symbols_no_strip_list")) {
        // The keep list and the strip list have opposite meanings for a name that is not listed,
        // so one link can use just one of them.
        if (_localSymbolHandling == kStripListedLocals)
            throw "can't use -non_global_symbols_no_strip_list and -non_global_symbols_strip_list";
        _localSymbolHandling = kKeepListedLocals;
        loadExportFile(next(), arg, _nonGlobalSymbolsNoStrip);
        return 1;
    } else if (is("-non_global_symbols_strip_list")) {
        if (_localSymbolHandling == kKeepListedLocals)
            throw "can't use -non_global_symbols_no_strip_list and -non_global_symbols_strip_list";
        _localSymbolHandling = kStripListedLocals;
        loadExportFile(next(), arg, _nonGlobalSymbolsStrip);
        return 1;
    } else if (is("-x")) {
        // Replaces whichever local-symbol mode was set before; a keep or strip list given after -x
        // replaces it in turn.
        _localSymbolHandling = kStripAllLocals;
    } else if (is("-s")) {
        obsolete();
        _localSymbolHandling = kStripAllLocals;
        _debugInfoStripping = kDebugInfoNone;
    } else if (is("-S")) {
        _debugInfoStripping = kDebugInfoNone;
    } else if (is("-Si") || is("-Sn")) {
        obsolete();
        _debugInfoStripping = kDebugInfoFull;
    } else if (is("-force_symbols_weak_list")) {
        loadExportFile(next(), arg, _forceWeakSymbols);
        return 1;
    } else if (is("-force_symbols_not_weak_list")) {
        loadExportFile(next(), arg, _forceNotWeakSymbols);
        return 1;
    } else if (is("-force_symbol_weak")) {
        _forceWeakSymbols.insert(need("-force_symbol_weak missing <symbol>"));
    } else if (is("-force_symbol_not_weak")) {
        _forceNotWeakSymbols.insert(need("-force_symbol_not_weak missing <symbol>"));
    } else if (is("-u")) {
        _initialUndefines.push_back(need("-u missing argument"));
    } else if (is("-U")) {
        _allowedUndefinedSymbols.insert(need("-U missing argument"));
    } else if (is("-undefined")) {
        setUndefinedTreatment(next());
    } else if (is("-commons")) {
        _commonsMode = parseCommonsTreatment(next());
    } else if (is("-warn_commons")) {
        _warnCommons = true;
    } else if (is("-weak_reference_mismatches")) {
        setWeakReferenceMismatchTreatment(next());
    } else if (is("-alias")) {
        const char* realName = next();
        const char* alias = next();
        if (realName == NULL || alias == NULL)
            throw "missing argument to -alias";
        _cmdLineAliases.push_back(AliasPair{realName, alias});
    } else if (is("-alias_list")) {
        parseAliasFile(next());
        return 1;
    } else if (is("-d")) {
        _makeTentativeDefinitionsReal = true;
    } else if (is("-dead_strip") || is("-no_dead_strip_inits_and_terms")) {
        _deadStrip = true;
    } else if (is("-why_live")) {
        _whyLiveSymbols.insert(need("-why_live missing symbol name argument"));
    } else if (is("-twolevel_namespace")) {
        _nameSpace = kTwoLevelNameSpace;
    } else if (is("-flat_namespace")) {
        _nameSpace = kFlatNameSpace;
    } else if (is("-force_flat_namespace")) {
        _nameSpace = kForceFlatNameSpace;
    } else if (is("-bind_at_load")) {
        _bindAtLoad = true;
    } else if (is("-prebind")) {
        _prebind = true;
        // Remembers that the option was given, apart from _prebind itself, which -noprebind can
        // clear again.
        _prebindOnCommandLine = true;
    } else if (is("-noprebind")) {
        obsolete();
        _prebind = false;
    } else if (is("-keep_private_externs")) {
        _keepPrivateExterns = true;
    } else if (is("-warn_weak_exports")) {
        _warnWeakExports = true;
    } else if (is("-demangle")) {
        _demangle = true;
    } else if (is("-no_eh_labels")) {
        _noEHLabels = true;
    }
    // ---- layout, segments and sections
    else if (is("-seg1addr") || is("-image_base")) {
        uint64_t address = parseHex(needf("%s missing <address>"));
        uint64_t alignment = _segmentAlignment;
        // Rounds up to the next multiple: 0x1234 with alignment 0x1000 gives (1 + 1) * 0x1000 =
        // 0x2000. The alignment is the one in force at this point of the command line, so a
        // -segalign counts here if it comes earlier.
        if ((address % alignment) != 0) {
            address = (address / alignment + 1) * alignment;
            warning("-seg1addr not %lld byte aligned, rounding up", (long long)alignment);
        }
        _baseAddress = address;
    } else if (is("-segs_read_only_addr")) {
        _baseAddress = parseHex(needf("%s missing <address>"));
    } else if (is("-segs_read_write_addr")) {
        _segsReadWriteAddress = parseHex(needf("%s missing <address>"));
        // Giving a read-write address is what selects split segments; the read-only address above
        // just sets the base.
        _splitSegs = true;
    } else if (is("-seg_addr_table")) {
        _segAddrTablePath = need("-seg_addr_table missing argument");
        return 1;
    } else if (is("-segaddr")) {
        const char* name = next();
        const char* address = next();
        if (name == NULL || address == NULL)
            throw "-segaddr missing segName Adddress";
        SegmentStart start{name, parseHex(address)};
        // Warns but keeps the address as typed, unlike -seg1addr, which rounds.
        if ((start.address % _segmentAlignment) != 0)
            warning("-segaddr %s not %lld byte aligned", name, (long long)_segmentAlignment);
        _customSegmentAddresses.push_back(start);
    } else if (is("-segprot")) {
        const char* name = next();
        const char* maxText = next();
        const char* initText = next();
        if (name == NULL || maxText == NULL || initText == NULL)
            throw "-segprot missing segName max-prot init-prot";
        // The maximum comes before the initial protection on the command line and in the entry.
        // "-segprot __DATA rwx rw" stores 7 and 3.
        _customSegmentProtections.push_back(SegmentProtect{name, parseProtection(maxText), parseProtection(initText)});
    } else if (is("-seg_page_size")) {
        const char* name = next();
        const char* sizeText = next();
        if (name == NULL || sizeText == NULL)
            throw "-seg_page_size missing segName Adddress";
        // The size is in hex, so "4000" means 16384 bytes.
        uint64_t size = parseHex(sizeText);
        // Rounded down to a whole number of 4K pages, a smaller size would
        // leave the segment no page at all.
        if (size < 4096)
            throwf("-seg_page_size %s %s is smaller than the 4K page", name, sizeText);
        if ((size & 4095) != 0) {
            warning("-seg_page_size %s not 4K aligned, rounding down", name);
            // Clears the low 12 bits, so 0x5800 becomes 0x5000. The test above guarantees that at
            // least one page is left.
            size &= ~uint64_t(4095);
        }
        _customSegmentSizes.push_back(SegmentSize{name, size});
    } else if (is("-segalign")) {
        const char* text = need("-segalign missing <size>");
        uint64_t alignment = parseHex(text);
        uint32_t low = uint32_t(alignment);
        if (low == 0) {
            // No lowest set bit to fall back on: use the standard page size.
            warning("alignment for -segalign %s is not a power of two, using 0x%X", text, 0x1000);
            alignment = 0x1000;
        } else if ((alignment & (alignment - 1)) != 0) {
            // ANDing a number with its two's complement leaves the lowest set bit: 0x3000 gives
            // 0x1000. A larger power would not divide the value that was asked for.
            uint32_t lowest = low & (~low + 1);
            warning("alignment for -segalign %s is not a power of two, using 0x%X", text, lowest);
            alignment = lowest;
        }
        // The value stored here is nonzero, which -seg1addr and -segaddr depend on because they
        // take a remainder by it.
        _segmentAlignment = alignment;
    } else if (is("-sectalign")) {
        const char* segment = next();
        const char* section = next();
        const char* alignment = next();
        if (segment == NULL || section == NULL || alignment == NULL)
            throw "-sectalign missing <segment> <section> <file-path>";
        addSectionAlignment(segment, section, alignment);
    } else if (is("-pagezero_size")) {
        uint64_t size = parseHex(need("-pagezero_size missing <size>"));
        // Rounds down to whole 4K pages: 0x1FFF becomes 0x1000, and anything below 0x1000 becomes
        // 0. The stored value has its low 12 bits clear, so it can never equal the UINT64_MAX that
        // the constructor puts there.
        if ((size & 4095) != 0) {
            warning("-pagezero_size not page aligned, rounding down");
            size &= ~uint64_t(4095);
        }
        _pageZeroSize = size;
    } else if (is("-stack_addr")) {
        _stackAddr = parseHex(need("-stack_addr missing <address>"));
    } else if (is("-stack_size")) {
        uint64_t size = parseHex(need("-stack_size missing <address>"));
        // Rounds down to whole pages as well. A size of 0 switches off the special treatment of
        // __UNIXSTACK in customSegmentAddress().
        if ((size & 4095) != 0) {
            warning("-stack_size not page aligned, rounding down");
            size &= ~uint64_t(4095);
        }
        _stackSize = size;
    } else if (is("-allow_stack_execute")) {
        _allowStackExecute = true;
    } else if (is("-allow_heap_execute")) {
        _allowHeapExecute = true;
    } else if (is("-headerpad")) {
        // Read as hex like the other sizes: "-headerpad 20" asks for 32 bytes, the same as the
        // default.
        _headerPad = uint32_t(parseHex(need("-headerpad missing argument")));
    } else if (is("-headerpad_max_install_names")) {
        _headerPadMaxInstallNames = true;
    } else if (is("-order_file")) {
        parseOrderFile(next(), false);
        return 1;
    } else if (is("-sectorder")) {
        const char* segment = next();
        const char* section = next();
        const char* path = next();
        if (segment == NULL || section == NULL || path == NULL)
            throw "-sectorder missing <segment> <section> <file-path>";
        parseSectionOrderFile(segment, section, path);
        return 3;
    } else if (is("-order_file_statistics")) {
        _printOrderFileStatistics = true;
    } else if (is("-read_only_relocs")) {
        // Two flags hold three outcomes: error forbids the relocations, warning allows them and
        // reports them, suppress allows them silently. A missing word and an unknown word share
        // the default case and its message.
        switch (parseTreatment(next())) {
        case kTreatmentError:
            _allowTextRelocs = false;
            _warnAboutTextRelocs = false;
            break;
        case kTreatmentWarning:
            _allowTextRelocs = true;
            _warnAboutTextRelocs = true;
            break;
        case kTreatmentSuppress:
            _allowTextRelocs = true;
            _warnAboutTextRelocs = false;
            break;
        default:
            throw "-read_only_relocs missing [ warning | error | suppress ]";
        }
    } else if (is("-pie")) {
        _positionIndependentExecutable = true;
        // Records that position independence was asked for by name, so it can be told apart from
        // _positionIndependentExecutable being set in some other way.
        _pieOnCommandLine = true;
    } else if (is("-no_pie")) {
        _noPie = true;
    } else if (is("-no_zero_fill_sections")) {
        _optimizeZeroFill = false;
    } else if (is("-merge_zero_fill_sections")) {
        _mergeZeroFills = true;
    } else if (is("-page_align_data_atoms")) {
        _pageAlignDataAtoms = true;
    }
    // ---- load commands and output features
    else if (is("-no_uuid")) {
        _uuidMode = kUUIDNone;
    } else if (is("-random_uuid")) {
        _uuidMode = kUUIDRandom;
    } else if (is("-version_load_command")) {
        // Sets one flag and clears its opposite, so the last of the two options wins and both are
        // never set at once by this pair. The function-starts and data-in-code pairs below work
        // the same way.
        _versionLoadCommandForcedOn = true;
        _versionLoadCommandForcedOff = false;
    } else if (is("-no_version_load_command")) {
        _versionLoadCommandForcedOff = true;
        _versionLoadCommandForcedOn = false;
    } else if (is("-function_starts")) {
        _functionStartsForcedOn = true;
        _functionStartsForcedOff = false;
    } else if (is("-no_function_starts")) {
        _functionStartsForcedOff = true;
        _functionStartsForcedOn = false;
    } else if (is("-data_in_code_info")) {
        _dataInCodeInfoForcedOn = true;
        _dataInCodeInfoForcedOff = false;
    } else if (is("-no_data_in_code_info")) {
        _dataInCodeInfoForcedOff = true;
        _dataInCodeInfoForcedOn = false;
    } else if (is("-new_main")) {
        _entryPointLoadCommandForcedOn = true;
    } else if (is("-no_new_main")) {
        _entryPointLoadCommandForcedOff = true;
    } else if (is("-add_source_version")) {
        _sourceVersionLoadCommandForcedOn = true;
    } else if (is("-no_source_version")) {
        _sourceVersionLoadCommandForcedOff = true;
    } else if (is("-dependent_dr_info")) {
        _dependentDRInfoForcedOn = true;
    } else if (is("-no_dependent_dr_info")) {
        _dependentDRInfoForcedOff = true;
    } else if (is("-no_compact_unwind")) {
        _makeCompactUnwind = false;
    } else if (is("-no_encryption")) {
        _makeEncryptable = false;
    } else if (is("-kexts_use_stubs")) {
        _kextsUseStubs = true;
    }
    // ---- Objective-C
    else if (is("-objc_abi_version")) {
        const char* version = need("-objc_abi_version missing version number");
        // An unrecognised version warns and leaves the setting as it was.
        if (std::strcmp(version, "2") == 0)
            _objcAbiVersion2 = true;
        else if (std::strcmp(version, "1") == 0)
            _objcAbiVersion2 = false;
        else
            warning("ignoring unrecognized argument (%s) to -objc_abi_version", version);
    } else if (is("-objc_gc")) {
        // -objc_gc and -objc_gc_only exclude each other. The later one wins with a warning, so at
        // most one of the two flags is set.
        if (_objcGcOnly) {
            warning("-objc_gc overriding -objc_gc_only");
            _objcGcOnly = false;
        }
        _objcGc = true;
    } else if (is("-objc_gc_only")) {
        if (_objcGc) {
            warning("-objc_gc_only overriding -objc_gc");
            _objcGc = false;
        }
        _objcGcOnly = true;
    } else if (is("-objc_gc_compaction")) {
        _objcGcCompaction = true;
    } else if (is("-no_objc_category_merging")) {
        _objcCategoryMerging = false;
    }
    // ---- diagnostics and miscellaneous
    else if (is("-map")) {
        _mapPath = need("missing argument to -map");
    } else if (is("-print_statistics")) {
        _printStatistics = true;
    } else if (is("-debug_snapshot")) {
        _snapshot.setSnapshotMode(Snapshot::snapshotModeDebug);
        // Just a request: parse() creates the snapshot after the loop, once the remaining options
        // have been recorded.
        _snapshotRequested = true;
    } else if (is("-dtrace")) {
        _dtraceScriptName = need("-dtrace missing argument");
        return 1;
    } else if (is("-root_safe")) {
        _rootSafe = true;
    } else if (is("-setuid_safe")) {
        _setuidSafe = true;
    } else if (is("-arch_multiple")) {
        _archMultiple = true;
    }
    // ---- obsolete options, and options accepted without effect
    else if (is("-prebind_allow_overlap") || is("-prebind_all_twolevel_modules") ||
             is("-noprebind_all_twolevel_modules") || is("-nofixprebinding") || is("-sectorder_detail") ||
             is("-private_bundle") || is("-nomultidefs") || is("-m") || is("-X") || is("-b") || is("-Sp") ||
             is("-slow_stubs") || is("-no_compact_linkedit")) {
        obsolete();
    } else if (is("-sect_diff_relocs") || is("-seg_addr_table_filename") || is("-multiply_defined_unused") ||
               is("-A")) {
        obsolete();
        // The option has no effect but still takes one value, which must be stepped over or
        // parse() would read it as an input file.
        ++i;
    } else if (is("-sectobjectsymbols")) {
        obsolete();
        // Two values follow this one, so both are skipped.
        i += 2;
    } else if (is("-twolevel_namespace_hints") || is("-new_linker") || is("-M") || is("-pause") ||
               is("-keep_relocs") || is("-warn_stabs") || is("-read_only_stubs") || is("-whatsloaded") ||
               is("-no_order_inits") || is("-no_order_data") || is("-warn_compact_unwind")) {
    } else if (is("-multiply_defined") || is("-Y")) {
        ++i;
    } else if (is("-dot")) {
        need("-dot missing argument");
    }
    // ---- prefix forms, for arguments that equal no option name
    else if (startsWith(arg, "-lazy-l")) {
        // The library name starts right after the seven characters of "-lazy-l", so "-lazy-lz"
        // looks for "z". The offsets 7, 11, 9 and 2 in the branches below are the lengths of their
        // own prefixes and must change along with them.
        FileInfo info = findLibrary(&arg[7], true);
        // The name is part of the same argument, so i has not moved and the ordinal is the
        // position of the option itself.
        info.ordinal = argOrdinal(i);
        info.lazyLoad = true;
        _usesLazyDylibs = true;
        addLibrary(std::move(info));
        return -2;
    } else if (startsWith(arg, "-weak-l")) {
        FileInfo info = findLibrary(&arg[7], false);
        info.ordinal = argOrdinal(i);
        info.weakImport = true;
        addLibrary(std::move(info));
        return -2;
    } else if (startsWith(arg, "-reexport-l")) {
        FileInfo info = findLibrary(&arg[11], true);
        info.ordinal = argOrdinal(i);
        info.reExport = true;
        addLibrary(std::move(info));
        return -2;
    } else if (startsWith(arg, "-upward-l")) {
        FileInfo info = findLibrary(&arg[9], true);
        info.ordinal = argOrdinal(i);
        info.upward = true;
        addLibrary(std::move(info));
        return -2;
    } else if (startsWith(arg, "-l") && !startsWith(arg, "-lazy_")) {
        // Leaves out "-lazy_" so that a misspelled -lazy_ option is reported as unknown instead of
        // starting a search for a library called "azy_" and so on.
        FileInfo info = findLibrary(&arg[2], false);
        info.ordinal = argOrdinal(i);
        addLibrary(std::move(info));
        return -2;
    } else if (startsWith(arg, "-y")) {
        warning("option %s is obsolete and being ignored", "-y");
    } else if (startsWith(arg, "-i") && std::strchr(arg, ':') != NULL) {
        // The form is -i<alias>:<real name>. For "-ifoo:bar" the alias is "foo" and the real name
        // "bar", so the pair is stored in the reverse of the typed order. The alias needs its own
        // terminated copy, while the real name runs to the end of the argument and can point into
        // it.
        const char* colon = std::strchr(arg, ':');
        char* alias = strndup(&arg[2], size_t(colon - &arg[2]));
        if (alias == NULL)
            throw "out of memory";
        _cmdLineAliases.push_back(AliasPair{&colon[1], alias});
    } else {
        throwf("unknown option: %s", arg);
    }
    // Shared exit for the branches that did not return a code of their own; parse() still records
    // these options for the snapshot.
    return -1;
}

//
// Value parsers
//

uint32_t Options::parseVersionNumber32(const char* text) {
    // The limits match the packing below, 16 bits for x and 8 each for y and z, so no part can
    // spill into its neighbour. "10.6.3" gives 0x000A0603 and "10.6" gives 0x000A0600; a part
    // beyond its limit is an error and is not clamped.
    static const uint64_t limits[3] = {0xFFFF, 0xFF, 0xFF};
    uint64_t parts[3];
    if (!parseDottedNumbers(text, 3, limits, parts))
        throwf("malformed 32-bit x.y.z version number: %s", text ? text : "");
    return uint32_t(parts[0] << 16 | parts[1] << 8 | parts[2]);
}

uint64_t Options::parseVersionNumber64(const char* text) {
    // Five parts of 24, 10, 10, 10 and 10 bits fill the 64 exactly. "1.2.3" becomes 1 << 40 | 2 <<
    // 30 | 3 << 20. currentVersion32() unpacks this layout, so the shifts in both places have to
    // agree.
    static const uint64_t limits[5] = {0xFFFFFF, 0x3FF, 0x3FF, 0x3FF, 0x3FF};
    uint64_t parts[5];
    if (!parseDottedNumbers(text, 5, limits, parts))
        throwf("malformed 64-bit a.b.c.d.e version number: %s", text ? text : "");
    return parts[0] << 40 | parts[1] << 30 | parts[2] << 20 | parts[3] << 10 | parts[4];
}

// Builds the mask from letters: r is 1, w is 2, x is 4, in any order and either case. A dash holds
// a place and adds nothing, so "r-x" and "rx" both give 5, and "---" gives 0.
uint32_t Options::parseProtection(const char* text) {
    uint32_t result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case 'r':
        case 'R':
            result |= 1;
            break;
        case 'w':
        case 'W':
            result |= 2;
            break;
        case 'x':
        case 'X':
            result |= 4;
            break;
        case '-':
            break;
        default:
            throwf("unknown -segprot lettter in %s", text);
        }
    }
    return result;
}

// Looks the name up before changing anything, so the fields always come from one row of the table.
// The name is kept as typed; setArchitecture() can later replace all of these values.
void Options::parseArch(const char* name) {
    if (name == NULL)
        throw "-arch must be followed by an architecture string";
    const ArchitectureInfo* row = archInfoForName(name);
    if (row == NULL)
        throwf("unknown/unsupported architecture name for: -arch %s", name);
    _architectureName = name;
    _architecture = row->cpuType;
    _subArchitecture = row->cpuSubType;
    _preferSubArchitecture = row->subTypeMustMatch;
    _archSupportsThumb2 = row->supportsThumb2;
}

// Missing and invalid words get separate results and nothing is thrown here, which leaves the
// wording of the error to the option that asked.
Options::Treatment Options::parseTreatment(const char* word) {
    if (word == NULL)
        return kTreatmentMissing;
    if (std::strcmp(word, "warning") == 0)
        return kTreatmentWarning;
    if (std::strcmp(word, "error") == 0)
        return kTreatmentError;
    if (std::strcmp(word, "suppress") == 0)
        return kTreatmentSuppress;
    return kTreatmentInvalid;
}

void Options::setTarnOSVersionMin(const char* text) {
    if (text == NULL)
        throw "-tarnos_version_min argument missing";
    // "10." and a whole minor number (at most 255); what follows it is ignored.
    if (std::strncmp(text, "10.", 3) == 0 && text[3] >= '0' && text[3] <= '9') {
        uint32_t minor = 0;
        const char* p = &text[3];
        // The bound on minor ends the loop as soon as the number is too large, so a long run of
        // digits cannot overflow: "10.99999" stops at 999 and is then refused.
        while (*p >= '0' && *p <= '9' && minor <= 255) {
            minor = minor * 10 + uint32_t(*p - '0');
            ++p;
        }
        if (minor <= 255) {
            // Packs 10 into bits 16 and up and the minor number into bits 8 to 15. "10.6.8" gives
            // 0x000A0600.
            _tarnVersionMin = 0x000A0000 | minor << 8;
            return;
        }
    }
    // A value of the wrong form just warns and leaves the minimum version as it was, while a
    // missing value throws.
    warning("unknown option to -tarnos_version_min, not 10.x");
}

// Reads exactly one digit, a period and one digit, and ignores the rest: "3.1.2" gives 0x00030100.
// The characters are tested from left to right, so a string that is too short fails at its
// terminator and nothing beyond it is read.
void Options::setPELLVersionMin(const char* text) {
    if (text == NULL)
        throw "-pell_version_min argument missing";
    if (text[0] < '0' || text[0] > '9')
        throw "-pell_version_min argument is not a number";
    if (text[1] != '.')
        throw "-pell_version_min argument is missing period as second character";
    if (text[2] < '0' || text[2] > '9')
        throw "-pell_version_min argument is not a number";
    _pellVersionMin = uint32_t(text[0] - '0') << 16 | uint32_t(text[2] - '0') << 8;
}

// An unknown word throws, so the error default from the constructor changes only for one of the
// four listed words.
void Options::setUndefinedTreatment(const char* word) {
    if (word == NULL)
        throw "-undefined missing [ warning | error | suppress | dynamic_lookup ]";
    if (std::strcmp(word, "warning") == 0)
        _undefinedTreatment = kUndefinedWarning;
    else if (std::strcmp(word, "error") == 0)
        _undefinedTreatment = kUndefinedError;
    else if (std::strcmp(word, "suppress") == 0)
        _undefinedTreatment = kUndefinedSuppress;
    else if (std::strcmp(word, "dynamic_lookup") == 0)
        _undefinedTreatment = kUndefinedDynamicLookup;
    else
        throw "invalid option to -undefined [ warning | error | suppress | dynamic_lookup ]";
}

// Returns the mode instead of storing it; the -commons branch of parseOption() does the
// assignment.
Options::CommonsMode Options::parseCommonsTreatment(const char* word) {
    if (word == NULL)
        throw "-commons missing [ ignore_dylibs | use_dylibs | error ]";
    if (std::strcmp(word, "ignore_dylibs") == 0)
        return kCommonsIgnoreDylibs;
    if (std::strcmp(word, "use_dylibs") == 0)
        return kCommonsUseDylibs;
    if (std::strcmp(word, "error") == 0)
        return kCommonsError;
    throw "invalid option to -commons [ ignore_dylibs | use_dylibs | error ]";
}

// A missing word and an unknown word have different messages, and in both cases the current
// treatment stays untouched.
void Options::setWeakReferenceMismatchTreatment(const char* word) {
    if (word == NULL)
        throw "-weak_reference_mismatches missing [ error | weak | non-weak ]";
    if (std::strcmp(word, "error") == 0)
        _weakReferenceMismatchTreatment = kWeakReferenceMismatchError;
    else if (std::strcmp(word, "weak") == 0)
        _weakReferenceMismatchTreatment = kWeakReferenceMismatchWeak;
    else if (std::strcmp(word, "non-weak") == 0)
        _weakReferenceMismatchTreatment = kWeakReferenceMismatchNonWeak;
    else
        throw "invalid option to -weak_reference_mismatches [ error | weak | non-weak ]";
}

void Options::addDylibOverride(const char* text) {
    // Treating a missing text as one without a colon lets a single check cover both.
    const char* colon = (text != NULL) ? std::strchr(text, ':') : NULL;
    if (colon == NULL)
        throw "-dylib_file must followed by two colon separated paths";
    // The split is at the first colon. The install name needs a terminated copy, while the path
    // after the colon is used in place, so the text must live as long as the override;
    // parseOption() passes an entry of the argument vector.
    char* installName = strndup(text, size_t(colon - text));
    if (installName == NULL)
        throw "out of memory";
    _dylibOverrides.push_back(DylibOverride{installName, &colon[1]});
}

// Stores the alignment as a power of two, not as a byte count. "10" is hex for 16 and is stored as
// 4; "c" is 12, whose lowest set bit is 4, so it warns and stores 2.
void Options::addSectionAlignment(const char* segment, const char* section, const char* alignmentText) {
    // Mach-O gives segment and section names 16 bytes each, so a longer name could never match one
    // in the output.
    if (std::strlen(segment) > 16)
        throw "-sectalign segment name max 16 chars";
    if (std::strlen(section) > 16)
        throw "-sectalign section name max 16 chars";
    char* end;
    uint64_t value = std::strtoull(alignmentText, &end, 16);
    if (*end != '\0')
        throw "argument for -sectalign is not a hexadecimal number";
    if (value > 0x8000)
        throw "argument for -sectalign must be less than or equal to 0x8000";
    if (value == 0) {
        warning("zero is not a valid -sectalign");
        // Zero has no set bit, and __builtin_ctzll is undefined for 0. Using 1 instead stores
        // exponent 0, which means byte alignment.
        value = 1;
    }
    uint64_t used = value & (~value + 1);
    if (used != value)
        warning("alignment for -sectalign %s %s is not a power of two, using 0x%X", segment, section, unsigned(used));
    // With the limit of 0x8000 the exponent is at most 15, so it fits the byte.
    _sectionAlignments.push_back(SectionAlignment{segment, section, uint8_t(__builtin_ctzll(used))});
}

//
// Architecture set after the command line
//

void Options::setArchitecture(int32_t cpuType, int32_t cpuSubType) {
    const ArchitectureInfo* row = archInfoForCpu(cpuType, cpuSubType);
    if (row == NULL) {
        _architectureName = "unknown architecture";
        return;
    }
    _architecture = row->cpuType;
    _subArchitecture = row->cpuSubType;
    _architectureName = row->name;
    _preferSubArchitecture = row->subTypeMustMatch;
    _archSupportsThumb2 = row->supportsThumb2;
    // Neither platform has a minimum version and the output is more than an object file, so a
    // version has to be assumed. Object files are left without one.
    if (_tarnVersionMin == ka::tarnVersionUnset && _pellVersionMin == ka::PellVersionUnset &&
        _outputKind != kObjectFile) {
        warning("-tarnos_version_min not specified, assuming 10.6");
        _tarnVersionMin = ka::tarnVersion10_6;
    }
    // Must follow the default above, because minOS() reads the version just set: with 10.6 assumed
    // the test passes. A format that was forced off stays off.
    if (!_makeCompressedVornInfo && !_compressedVornInfoForcedOff && minOS(ka::tarnVersion10_6, ka::pellVersion3_1))
        _makeCompressedVornInfo = true;
    _snapshot.recordArch(_architectureName);
}

//
// Queries
//

const char* Options::installPath() const {
    if (_installName != NULL)
        return _installName;
    if (_finalOutputPath != NULL)
        return _finalOutputPath;
    return _outputFilePath;
}

// Repacks the 64-bit version into the 16.8.8 form. 1.2.3 gives 0x00010203 with no warning. Parts
// that are too large are clamped, not masked, so 70000.1.1 gives 0xFFFF0101 and still compares as
// a high version; nonzero fourth and fifth parts are dropped with the same warning.
uint32_t Options::currentVersion32() const {
    uint64_t a = _currentVersion >> 40;
    uint64_t b = (_currentVersion >> 30) & 0x3FF;
    uint64_t c = (_currentVersion >> 20) & 0x3FF;
    uint64_t d = (_currentVersion >> 10) & 0x3FF;
    uint64_t e = _currentVersion & 0x3FF;
    if (a > 0xFFFF || b > 0xFF || c > 0xFF || d != 0 || e != 0) {
        warning("truncating -current_version to fit in 32-bit space used by old mach-o format");
        if (a > 0xFFFF)
            a = 0xFFFF;
        if (b > 0xFF)
            b = 0xFF;
        if (c > 0xFF)
            c = 0xFF;
    }
    return uint32_t(a << 16 | b << 8 | c);
}

// Takes one threshold for each platform and uses the one that applies. When a tarn minimum is set
// it decides alone and pellMin is ignored.
bool Options::minOS(ka::TarnVersionMin tarnMin, ka::PELLVersionMin pellMin) const {
    if (_tarnVersionMin != ka::tarnVersionUnset)
        return _tarnVersionMin >= tarnMin;
    return _pellVersionMin >= pellMin;
}

// Reads a running count, so the answer can turn from false to true as more warnings arrive. It has
// to be asked after the work whose warnings should count.
bool Options::errorBecauseOfWarnings() const { return sFatalWarnings && sWarningsCount > 0; }

// In list mode a name must be listed to be exported; in unexport mode a listed name is held back
// and the others go out.
bool Options::shouldExport(const char* name) const {
    switch (_exportMode) {
    case kExportDefault:
        return true;
    case kExportList:
        return _exportedSymbols.contains(name);
    case kUnexportList:
        return !_unexportedSymbols.contains(name);
    }
    // The cases above return for each export mode, so this is reached only if the field holds some
    // other value.
    internalError();
}

bool Options::shouldReExport(const char* name) const { return _reExportedSymbols.contains(name); }

// Wildcards in an unexport list do not count: the answer concerns only the list that limits what
// is exported.
bool Options::hasWildCardExportRestrictList() const {
    return _exportMode == kExportList && _exportedSymbols.hasWildCards();
}

bool Options::allGlobalsAreDeadStripRoots() const {
    // With an export list the roots are the listed names, so being global is not enough, whatever
    // the output kind.
    if (_exportMode == kExportList)
        return false;
    switch (_outputKind) {
    case kDynamicLibrary:
    case kBundle:
    case kObjectFile:
    case kDynamicLinker:
    case kKernelExtension:
        return true;
    // Executables and preload images end here: their globals do not keep code alive just by being
    // global.
    default:
        return false;
    }
}

bool Options::wasRemovedExport(const char* name) const { return _removedExports.count(name) != 0; }

bool Options::hasExportedSymbolOrder() const { return !_exportedSymbolsOrder.empty(); }

// An unlisted name gets the largest 32-bit position, so sorting by position alone puts it after
// the listed ones. The return value tells whether the name was listed.
bool Options::exportedSymbolOrder(const char* name, uint32_t* position) const {
    auto it = _exportedSymbolsOrder.find(name);
    if (it == _exportedSymbolsOrder.end()) {
        *position = 0xFFFFFFFF;
        return false;
    }
    *position = it->second;
    return true;
}

bool Options::interposable(const char* name) const {
    switch (_interposeMode) {
    case kInterposeNone:
        return false;
    case kInterposeAll:
        return true;
    case kInterposeList:
        return _interposableSymbols.contains(name);
    }
    internalError();
}

// An auto-hide symbol stays visible only when an export list names it. The mode has to be tested
// as well, because shouldExport() is true for any name in the default mode and would then keep
// them all visible.
bool Options::hidesAutoHideSymbol(const char* name) const {
    return !(_exportMode == kExportList && shouldExport(name));
}

// The two list modes mirror each other: an unlisted name is dropped under a keep list and kept
// under a strip list.
bool Options::keepLocalSymbol(const char* name) const {
    switch (_localSymbolHandling) {
    case kKeepAllLocals:
        return true;
    case kStripAllLocals:
        return false;
    case kKeepListedLocals:
        return _nonGlobalSymbolsNoStrip.contains(name);
    case kStripListedLocals:
        return !_nonGlobalSymbolsStrip.contains(name);
    }
    internalError();
}

bool Options::forceWeak(const char* name) const { return _forceWeakSymbols.contains(name); }

bool Options::forceNotWeak(const char* name) const { return _forceNotWeakSymbols.contains(name); }

// Counts just names listed literally and ignores wildcard matches, so callers can give an exact
// entry precedence over a pattern from the opposite list.
bool Options::forceWeakNonWildCard(const char* name) const { return _forceWeakSymbols.containsNonWildcard(name); }

bool Options::forceNotWeakNonWildcard(const char* name) const {
    return _forceNotWeakSymbols.containsNonWildcard(name);
}

bool Options::hasWeakBitTweaks() const { return !_forceWeakSymbols.empty() || !_forceNotWeakSymbols.empty(); }

bool Options::allowedUndefined(const char* name) const { return _allowedUndefinedSymbols.count(name) != 0; }

bool Options::printWhyLive(const char* name) const { return _whyLiveSymbols.count(name) != 0; }

// Returns either the given name or the shared buffer. The next successful call overwrites that
// buffer, so a caller that needs two results at once has to copy the first.
const char* Options::demangleSymbol(const char* name) const {
    // One buffer for the process, grown by the demangler; main thread only.
    static size_t size = 1024;
    // Must come from malloc, because __cxa_demangle may enlarge the buffer with realloc.
    static char* buff = (char*)std::malloc(size);

    // Mach-O puts an underscore before each C symbol, so a mangled C++ name starts with "__Z". The
    // demangler expects "_Z", hence &name[1] below: "__Z3foov" is passed as "_Z3foov" and comes
    // back as "foo()".
    if (!_demangle || std::strncmp(name, "__Z", 3) != 0)
        return name;
    int status;
    char* result = abi::__cxa_demangle(&name[1], buff, &size, &status);
    if (result != NULL) {
        // The buffer may have moved while it grew, so the new address replaces the old one, which
        // is no longer valid. On failure the result is NULL, buff stays as it was and the original
        // name is returned.
        buff = result;
        return buff;
    }
    return name;
}

// The first -segaddr entry for the name wins, ahead of the stack rule. A result of 0 can mean
// address 0 or no entry at all; hasCustomSegmentAddress() tells the two apart.
uint64_t Options::customSegmentAddress(const char* segName) const {
    for (const SegmentStart& entry : _customSegmentAddresses)
        if (std::strcmp(entry.name, segName) == 0)
            return entry.address;
    // The stack grows down from its address, so the segment starts one stack size below it:
    // 0xC0000000 with size 0x800000 gives 0xBF800000.
    if (_stackSize != 0 && std::strcmp("__UNIXSTACK", segName) == 0)
        return _stackAddr - _stackSize;
    return 0;
}

// Follows the same two rules as customSegmentAddress(), and the two have to change together.
bool Options::hasCustomSegmentAddress(const char* segName) const {
    for (const SegmentStart& entry : _customSegmentAddresses)
        if (std::strcmp(entry.name, segName) == 0)
            return true;
    return _stackSize != 0 && std::strcmp("__UNIXSTACK", segName) == 0;
}

bool Options::segmentHoldsNoSections(const char* segName) const {
    // A preload image has no page zero, and its header section leads
    // __HEADER, ahead of any other section there.
    if (_outputKind == kPreload)
        return false;
    return std::strcmp(segName, "__PAGEZERO") == 0 || std::strcmp(segName, "__HEADER") == 0;
}

// Without its own -seg_page_size a segment uses the general alignment, whether that is the default
// 4096 or a value from -segalign.
uint64_t Options::segPageSize(const char* segName) const {
    for (const SegmentSize& entry : _customSegmentSizes)
        if (std::strcmp(entry.name, segName) == 0)
            return entry.size;
    return _segmentAlignment;
}

// The bits are those of parseProtection(). A -segprot entry goes first, even for __PAGEZERO. The
// defaults are none for page zero, 5 (read and execute) for __TEXT, 1 (read) for __LINKEDIT and 3
// (read and write) for the rest.
uint32_t Options::initialSegProtection(const char* segName) const {
    for (const SegmentProtect& entry : _customSegmentProtections)
        if (std::strcmp(entry.name, segName) == 0)
            return entry.init;
    if (std::strcmp(segName, "__PAGEZERO") == 0)
        return 0;
    if (std::strcmp(segName, "__TEXT") == 0)
        return 5;
    if (std::strcmp(segName, "__LINKEDIT") == 0)
        return 1;
    return 3;
}

uint32_t Options::maxSegProtection(const char* segName) const {
    // Mobile targets other than the simulator (i386) never raise a segment
    // above its initial protection.
    if (_pellVersionMin != ka::PellVersionUnset && _architecture != CPU_TYPE_I386)
        return initialSegProtection(segName);
    for (const SegmentProtect& entry : _customSegmentProtections)
        if (std::strcmp(entry.name, segName) == 0)
            return entry.max;
    if (std::strcmp(segName, "__PAGEZERO") == 0)
        return 0;
    // Read, write and execute together: by default the maximum sets no limit.
    return 7;
}

// Returns the exponent stored by addSectionAlignment(), so 4 means 16 bytes. 0 stands both for no
// entry and for an explicit one-byte alignment; hasCustomSectionAlignment() separates them.
uint8_t Options::customSectionAlignment(const char* segName, const char* sectName) const {
    for (const SectionAlignment& entry : _sectionAlignments)
        if (std::strcmp(entry.segmentName, segName) == 0 && std::strcmp(entry.sectionName, sectName) == 0)
            return entry.alignment;
    return 0;
}

bool Options::hasCustomSectionAlignment(const char* segName, const char* sectName) const {
    for (const SectionAlignment& entry : _sectionAlignments)
        if (std::strcmp(entry.segmentName, segName) == 0 && std::strcmp(entry.sectionName, sectName) == 0)
            return true;
    return false;
}
