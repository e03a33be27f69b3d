// The input-file manager: maps every input of the command line, narrows a
// universal file to its slice, hands the bytes to the readers on worker
// threads, and delivers the files to the resolver in command-line order. It
// also keeps the dylib set, answers library searches and loads indirect dylibs.
#ifndef KA_INPUT_FILES_H
#define KA_INPUT_FILES_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Options.h"
#include "ka.h"

namespace ka {
namespace tool {

// Stands in the slot of an input skipped because it was built for another architecture.
class IgnoredFile : public ka::File {
public:
    IgnoredFile(const char* pth, time_t modTime, Ordinal ord) : ka::File(pth, modTime, ord, typeOther) {}
    bool forEachAtom(ka::File::AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }
};

// The Mach-O header symbols (__mh_execute_header, ___dso_handle, ...).
class DSOHandleAtom : public ka::Atom {
public:
    DSOHandleAtom(const char* nm, ka::Atom::Scope sc, ka::Atom::SymbolTableInclusion inc,
                  const ka::Section& sect);

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}

    static const ka::Section _s_section;
    static const ka::Section _s_section_preload;
    static const ka::Section _s_section_text;
    static const DSOHandleAtom _s_atomAll;
    static const DSOHandleAtom _s_atomExecutable;
    static const DSOHandleAtom _s_atomDylib;
    static const DSOHandleAtom _s_atomBundle;
    static const DSOHandleAtom _s_atomVorn;
    static const DSOHandleAtom _s_atomObjectFile;
    static const DSOHandleAtom _s_atomPreload;
    static const DSOHandleAtom _s_atomPreloadDSO;

    // Puts the eight atoms back as they were made. A link gives them an
    // address, a section number and liveness, and may change their scope;
    // each link starts with this, so that links run one after another in one
    // process do not see what an earlier one left.
    static void restoreAll();

private:
    const char* _name;
};

// Page zero of a main executable.
class PageZeroAtom : public ka::Atom {
public:
    explicit PageZeroAtom(uint64_t sz);
    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "page zero"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t[]) const override {}

    static const ka::Section _s_section;

private:
    uint64_t _size;
};

// The stack of -stack_size when the thread load command sets it up.
class CustomStackAtom : public ka::Atom {
public:
    explicit CustomStackAtom(uint64_t sz);
    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "custom stack"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t[]) const override {}

    static const ka::Section _s_section;

private:
    uint64_t _size;
};

class InputFiles : public ka::dylib::File::DylibHandler {
public:
    struct LibraryInfo {
        ka::File* file;
        bool isDylib;
    };

    // Builds one slot per input and starts parsing. Without -arch, infers the
    // architecture and stores its name in *archName.
    InputFiles(Options& opts, const char** archName);
    ~InputFiles() override;

    // Every command-line input and its atoms in command-line order, then the
    // indirect dylibs are loaded, then the -sectcreate inputs and the output
    // kind's implicit atoms. Throws a failure raised on another thread.
    void forEachInitialAtom(ka::File::AtomHandler& handler);

    // Opens, maps and parses one input; never returns NULL.
    ka::File* makeFile(const Options::FileInfo& info, bool indirectDylib);

    // The dylib set and the library search.
    ka::dylib::File* findDylib(const char* installPath, const char* fromPath) override;
    bool searchLibraries(const char* name, bool searchDylibs, bool searchArchives, bool dataSymbolOnly,
                         ka::File::AtomHandler& handler) const;
    bool searchWeakDefInDylib(const char* name) const;
    // Whether a dylib that searchWeakDefInDylib asks has any weak definition.
    bool someDylibHasWeakDefinitions() const;
    // Whether any dylib, direct, indirect or the bundle loader, was recorded.
    bool hasDylibs() const { return !_allDylibs.empty(); }
    void dylibs(ka::Internal& state);

    // Refuses a dylib that admits only its umbrella or named clients.
    void checkDylibClientRestrictions(ka::dylib::File* dylib);

    // What an input was built for, for the messages about foreign inputs.
    static const char* fileArch(const uint8_t* bytes, uint64_t length);

    // Statistics for -print_statistics. Workers add to the first four
    // atomically; the driver reads them after the inputs are parsed.
    uint64_t _objectBytes;
    uint64_t _archiveBytes;
    uint32_t _objectCount;
    uint32_t _archiveCount;
    uint32_t _dylibCount;

    // Test tooling: how many more threads may be started (negative: no limit).
    static void setThreadStartLimitForTesting(int limit);

private:
    // What the threads share; it outlives this object, because detached
    // threads may still be leaving when the link ends.
    struct Shared {
        std::mutex lock;
        std::condition_variable workReady;
        std::condition_variable fileReady;
        bool closed = false;
    };
    struct FifoArgs;
    struct WorkerArgs;

    void inferArchitecture();
    bool startThread(void* (*entry)(void*), void* arg);
    static void* parseWorkerThread(void* arg);
    static void* waitForInputFiles(void* arg);
    void parseWorkerThread(const std::shared_ptr<Shared>& shared);
    void waitForInputFiles(FifoArgs& args);
    bool startWorker();
    void parseOneInput(std::unique_lock<std::mutex>& held);
    void createIndirectDylibs();
    void createOpaqueFileSections();
    ka::dylib::File* addDylib(ka::dylib::File* dylib, const Options::FileInfo& info);
    ka::dylib::File* loadIndirectDylib(Options::FileInfo&& info, const char* requestedPath);
    void logTraceInfo(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logArchive(ka::File* file) const;
    void logDylib(ka::File* file, bool indirect) const;

    Options& _options;
    std::vector<ka::File*> _slots;
    mutable std::set<const ka::File*> _loggedArchives;
    // First dylib recorded for each install path, walked in install-path order.
    std::map<std::string, ka::dylib::File*> _dylibsByInstallPath;
    // Every dylib recorded, in the order recorded.
    std::vector<ka::dylib::File*> _allDylibs;
    std::unordered_set<ka::dylib::File*> _allDylibsSet;
    ka::dylib::File* _bundleLoader;
    bool _directDylibsDone;

    std::shared_ptr<Shared> _shared;
    int32_t _workersLeft;
    int32_t _idleWorkers;
    int32_t _runningWorkers;
    int32_t _awaitedSlot;
    int32_t _nextSlot;
    int32_t _readyCount;
    const char* _pendingError;
    int32_t _unparsedCount;

    ka::File::Ordinal _indirectOrdinal;
    std::vector<LibraryInfo> _libraries;
    // Requests for indirect dylibs, kept because files keep their paths.
    std::deque<Options::FileInfo> _indirectRequests;
};

bool vectorContains(const std::vector<ka::dylib::File*>& vec, ka::dylib::File* key);

} // namespace tool
} // namespace ka

#endif
