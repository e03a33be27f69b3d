/*
 * Turns the link's input list into parsed files and feeds their atoms to the resolver in
 * command-line order. The constructor fills a table of slots, one per input, and starts a detached
 * worker; more workers join whenever the main thread has to wait. Slots, cursor, counters and the
 * pending error are guarded by one mutex in a block that outlives the object. forEachInitialAtom
 * must run before the search functions and dylibs(), because it builds the library list, loads
 * indirect dylibs and adds the linker's own atoms. Failures travel as thrown C strings, and those
 * raised on other threads are stored and rethrown on the main thread.
 */
#include "InputFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Architectures.hpp"
#include "Snapshot.h"
#include "UniversalFile.hpp"
#include "parsers/archive_file.h"
#include "parsers/lto_file.h"
#include "parsers/opaque_section_file.h"

#include "parsers/macho_dylib_file.h"
#include "parsers/macho_relocatable_file.h"

namespace ka {
namespace tool {

//
// Implicit atoms
//

const ka::Section DSOHandleAtom::_s_section("__TEXT", "__mach_header", ka::Section::typeMachHeader, true);
// Only the preload header atom uses this section; the header atoms of the other output kinds share
// the __TEXT one.
const ka::Section DSOHandleAtom::_s_section_preload("__HEADER", "__mach_header", ka::Section::typeMachHeader, true);
// The constructor compares against this object's address to pick the combine mode, so an atom must
// be given this very object and not an equal copy.
const ka::Section DSOHandleAtom::_s_section_text("__TEXT", "__text", ka::Section::typeCode, false);
const ka::Section PageZeroAtom::_s_section("__PAGEZERO", "__pagezero", ka::Section::typePageZero, true);
const ka::Section CustomStackAtom::_s_section("__UNIXSTACK", "__stack", ka::Section::typeStack, true);

// This atom and _s_atomPreloadDSO carry the same name; forEachInitialAtom hands out one or the
// other, depending on the output kind.
const DSOHandleAtom DSOHandleAtom::_s_atomAll("___dso_handle", ka::Atom::scopeLinkageUnit, ka::Atom::symbolTableNotIn,
                                              _s_section);
// The one header atom with global scope and a symbol table entry that is not stripped; the other
// seven stay inside the linkage unit and out of the symbol table.
const DSOHandleAtom DSOHandleAtom::_s_atomExecutable("__mh_execute_header", ka::Atom::scopeGlobal,
                                                     ka::Atom::symbolTableInAndNeverStrip, _s_section);
const DSOHandleAtom DSOHandleAtom::_s_atomDylib("__mh_dylib_header", ka::Atom::scopeLinkageUnit,
                                                ka::Atom::symbolTableNotIn, _s_section);
const DSOHandleAtom DSOHandleAtom::_s_atomBundle("__mh_bundle_header", ka::Atom::scopeLinkageUnit,
                                                 ka::Atom::symbolTableNotIn, _s_section);
const DSOHandleAtom DSOHandleAtom::_s_atomVorn("__mh_dylinker_header", ka::Atom::scopeLinkageUnit,
                                               ka::Atom::symbolTableNotIn, _s_section);
const DSOHandleAtom DSOHandleAtom::_s_atomObjectFile("__mh_object_header", ka::Atom::scopeLinkageUnit,
                                                     ka::Atom::symbolTableNotIn, _s_section);
const DSOHandleAtom DSOHandleAtom::_s_atomPreload("__mh_preload_header", ka::Atom::scopeLinkageUnit,
                                                  ka::Atom::symbolTableNotIn, _s_section_preload);
// Placed in __text and not in a header section, which makes it the one atom here that the
// constructor marks combineByName.
const DSOHandleAtom DSOHandleAtom::_s_atomPreloadDSO("___dso_handle", ka::Atom::scopeLinkageUnit,
                                                     ka::Atom::symbolTableNotIn, _s_section_text);

namespace {

// The eight atoms, and copies of them made before any link.
const DSOHandleAtom* const sHeaderAtoms[] = {
    &DSOHandleAtom::_s_atomAll,    &DSOHandleAtom::_s_atomExecutable, &DSOHandleAtom::_s_atomDylib,
    &DSOHandleAtom::_s_atomBundle, &DSOHandleAtom::_s_atomVorn,       &DSOHandleAtom::_s_atomObjectFile,
    &DSOHandleAtom::_s_atomPreload, &DSOHandleAtom::_s_atomPreloadDSO};
// Entry i is the copy of sHeaderAtoms[i], and restoreAll relies on that pairing. Statics in one
// source file are initialised in order of definition, so this must stay below the eight atoms or
// it would copy objects that are not yet constructed.
const std::vector<DSOHandleAtom> sHeaderAtomsAsMade = [] {
    std::vector<DSOHandleAtom> made;
    for (const DSOHandleAtom* atom : sHeaderAtoms)
        made.push_back(*atom);
    return made;
}();

} // namespace

// The header atoms are process-wide objects, so whatever one link changes in them would still be
// there in the next. The InputFiles constructor calls this first to give each link the atoms as
// they were built.
void DSOHandleAtom::restoreAll() {
    for (size_t i = 0; i < sHeaderAtomsAsMade.size(); ++i)
        const_cast<DSOHandleAtom&>(*sHeaderAtoms[i]) = sHeaderAtomsAsMade[i];
}

DSOHandleAtom::DSOHandleAtom(const char* nm, ka::Atom::Scope sc, ka::Atom::SymbolTableInclusion inc,
                             const ka::Section& sect)
    : ka::Atom(sect, ka::Atom::definitionRegular,
               &sect == &_s_section_text ? ka::Atom::combineByName : ka::Atom::combineNever, sc,
               ka::Atom::typeUnclassified, inc, true, false, false, ka::Atom::Alignment(1)),
      _name(nm) {}

// Only the size varies between links, so this atom is allocated per link by forEachInitialAtom and
// is not one of the static objects that restoreAll resets.
PageZeroAtom::PageZeroAtom(uint64_t sz)
    : ka::Atom(_s_section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
               ka::Atom::typeZeroFill, ka::Atom::symbolTableNotIn, true, false, false, ka::Atom::Alignment(12)),
      _size(sz) {}

// Nothing references the stack, and the thread state points into it: it is
// kept through dead stripping, as page zero is.
CustomStackAtom::CustomStackAtom(uint64_t sz)
    : ka::Atom(_s_section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
               ka::Atom::typeZeroFill, ka::Atom::symbolTableNotIn, true, false, false, ka::Atom::Alignment(12)),
      _size(sz) {}

//
// Construction and threads
//

namespace {

// Negative means no limit, 0 makes every start fail, and a positive value is the number of starts
// still allowed.
std::atomic<int> sThreadStartLimit{-1};

// The path made real, or the path itself.
std::string realPathOr(const char* path) {
    char buf[PATH_MAX];
    if (::realpath(path, buf) != NULL)
        return buf;
    return path;
}

} // namespace

// Lets a test force the paths taken when threads cannot be created: with 0 the main thread parses
// everything itself, and with 1 only the first start goes through. A negative value lifts the
// limit again.
void InputFiles::setThreadStartLimitForTesting(int limit) {
    sThreadStartLimit = limit;
}

// Owned by the pipe reader once its thread runs, and by the constructor if the start fails. The
// reader can outlive the InputFiles object, so it carries its own reference to the lock block and
// uses self only after seeing, under the lock, that closed is not set.
struct InputFiles::FifoArgs {
    InputFiles* self;
    std::shared_ptr<Shared> shared;
    // Every file-list path, with every entry (slot) that names it.
    std::map<std::string, std::vector<int32_t>> pending;
};

// Heap-allocated because the starting call returns before the thread reads it. The new thread
// deletes it, or startWorker does when no thread was created.
struct InputFiles::WorkerArgs {
    InputFiles* self;
    std::shared_ptr<Shared> shared;
};

InputFiles::InputFiles(Options& opts, const char** archName)
    : _objectBytes(0), _archiveBytes(0), _objectCount(0), _archiveCount(0), _dylibCount(0), _options(opts),
      _bundleLoader(NULL), _directDylibsDone(false), _shared(std::make_shared<Shared>()), _workersLeft(0),
      _idleWorkers(0), _runningWorkers(0), _awaitedSlot(-1), _nextSlot(0), _readyCount(0), _pendingError(NULL),
      _unparsedCount(0), _indirectOrdinal() {
    // Must come before any atom is handed to a resolver, so that nothing from an earlier link in
    // this process shows through.
    DSOHandleAtom::restoreAll();
    // The architecture has to be settled before the first worker starts, because makeFile uses it
    // to choose slices and to set up the parsers. The caller's archName is written only when it
    // was inferred.
    if (_options.architecture() == 0) {
        inferArchitecture();
        *archName = _options.architectureName();
    }

    std::vector<Options::FileInfo>& files = _options.inputFiles();
    if (files.empty())
        throw "no object files specified";

    // Held until the constructor returns. The threads started below block on this lock first, so
    // they cannot see half-filled slots or counters.
    std::unique_lock<std::mutex> held(_shared->lock);
    const bool pipelined = _options.pipelineFifo() != NULL;
    _slots.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Options::FileInfo& entry = files[i];
        entry.inputFileSlot = int32_t(i);
        // A file-list entry waits for its path to arrive on the pipe, as the file may not be
        // written yet. Without a pipe, file-list entries are ready at once like the others.
        if (entry.fromFileList && pipelined) {
            entry.readyToParse = false;
        } else {
            entry.readyToParse = true;
            ++_readyCount;
        }
        // NULL means not parsed yet; forEachInitialAtom waits until the slot holds a file.
        _slots.push_back(NULL);
    }
    _unparsedCount = int32_t(files.size());
    _nextSlot = 0;
    _idleWorkers = 0;

    // sysconf returns -1 when it cannot tell, which is taken as one processor.
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        processors = 1;
    // The upper bound on workers for this link, no more than there are files: 8 processors and 3
    // inputs give 3, while 8 processors and 500 inputs give 8.
    _workersLeft = int32_t(std::min<size_t>(size_t(processors), files.size()));

    if (pipelined) {
        // Paths are grouped so that one line from the pipe readies each entry naming it: a.o at
        // inputs 0 and 2 gives pending["a.o"] = {0, 2}.
        FifoArgs* args = new FifoArgs{this, _shared, {}};
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].fromFileList)
                args->pending[files[i].path].push_back(int32_t(i));
        // Without the reader no file-list entry would ever become ready, so the failure is stored
        // as the link's error and not ignored as a failed worker start is.
        if (!startThread(&InputFiles::waitForInputFiles, args)) {
            delete args;
            _pendingError = "pipelined linking error - could not start the thread that reads the pipe";
        }
    }
    // One worker is enough to begin with. forEachInitialAtom starts another each time it must wait
    // while ready inputs are left, up to _workersLeft.
    startWorker();
}

InputFiles::~InputFiles() {
    // Workers still running use this object: stop them taking work and wait
    // until each has left; the pipe reader checks `closed` before it touches it.
    std::unique_lock<std::mutex> held(_shared->lock);
    // Zeroing _unparsedCount ends the worker loops, but a worker inside makeFile finishes that
    // file first, so the wait below can last as long as the longest parse in progress. The pipe
    // reader is not waited for, since it may be blocked on the pipe indefinitely.
    _shared->closed = true;
    _unparsedCount = 0;
    _shared->workReady.notify_all();
    while (_runningWorkers > 0)
        _shared->fileReady.wait(held);
}

// Runs entry on a detached thread and returns false when none could be created. On false the
// caller still owns arg and must free it; on true the thread does.
bool InputFiles::startThread(void* (*entry)(void*), void* arg) {
    // Takes one start from the test limit. A failed exchange reloads limit with the current value,
    // so threads racing here cannot both use the last one. With a limit of 2, two calls get
    // through and the third returns false.
    for (int limit = sThreadStartLimit; limit >= 0;) {
        if (limit == 0)
            return false;
        if (sThreadStartLimit.compare_exchange_weak(limit, limit - 1))
            break;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    // 8 MiB (0x800000 bytes), set explicitly so that parsing does not depend on the platform's
    // default thread stack.
    pthread_attr_setstacksize(&attr, 0x800000);
    // Nobody joins these threads. The destructor learns that the workers are gone from
    // _runningWorkers instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// Starts one more worker; with _lock held. When no thread can be started, no
// more are tried and the main thread parses what it waits for itself.
bool InputFiles::startWorker() {
    if (_workersLeft <= 0)
        return false;
    WorkerArgs* args = new WorkerArgs{this, _shared};
    if (!startThread(&InputFiles::parseWorkerThread, args)) {
        delete args;
        // Gives up for the whole link, so later waits do not retry a start that is likely to fail
        // again.
        _workersLeft = 0;
        return false;
    }
    --_workersLeft;
    // Counted here by the starter, under the lock, and not by the new thread. Otherwise the main
    // thread or the destructor could see zero while a worker was about to run.
    ++_runningWorkers;
    return true;
}

void* InputFiles::parseWorkerThread(void* arg) {
    WorkerArgs* args = static_cast<WorkerArgs*>(arg);
    // This copy keeps the mutex and condition variables alive until the thread ends, even if the
    // InputFiles object is destroyed as soon as the worker has signed off.
    std::shared_ptr<Shared> shared = args->shared;
    InputFiles* self = args->self;
    delete args;
    self->parseWorkerThread(shared);
    return NULL;
}

// Worker loop. It runs until no input is left to parse, which also happens early when an error or
// the destructor sets _unparsedCount to 0. The lock is held throughout except while waiting and
// inside makeFile.
void InputFiles::parseWorkerThread(const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> held(shared->lock);
    while (_unparsedCount != 0) {
        // Nothing is ready but files are outstanding: they are being parsed by others or have not
        // arrived on the pipe. The loop condition is checked again after waking, because the
        // wake-up may mean that the work is over.
        if (_readyCount == 0) {
            ++_idleWorkers;
            shared->workReady.wait(held);
            --_idleWorkers;
            continue;
        }
        parseOneInput(held);
    }
    // Idle workers see the count at zero only if woken, and the last parse may have ended in this
    // thread.
    shared->workReady.notify_all();
    --_runningWorkers;
    // From here on this object may be gone; only `shared` is used.
    shared->fileReady.notify_one();
}

// Takes the first ready input at or after the parse cursor, parses it without
// the lock and stores the result. Called with _lock held and _readyCount > 0.
void InputFiles::parseOneInput(std::unique_lock<std::mutex>& held) {
    std::vector<Options::FileInfo>& files = _options.inputFiles();
    int32_t slot = _nextSlot;
    // A slot is free to take when it is empty and marked ready. An input that another worker is
    // parsing is also empty, but its mark was cleared when it was taken, so it is passed over.
    while (slot < int32_t(files.size()) && !(_slots[size_t(slot)] == NULL && files[size_t(slot)].readyToParse))
        ++slot;
    // Holds because no ready input lies before the cursor: it stops just past the first ready one,
    // and the pipe reader moves it back when an earlier input becomes ready.
    KA_ASSERT(slot < int32_t(files.size()));
    _nextSlot = slot + 1;
    --_readyCount;
    Options::FileInfo& entry = files[size_t(slot)];
    // Claims the input before the lock is dropped; left set, a second worker could take the same
    // one.
    entry.readyToParse = false;
    held.unlock();

    ka::File* file = NULL;
    const char* error = NULL;
    try {
        file = makeFile(entry, false);
    } catch (const char* msg) {
        // The text of the message decides the outcome. One containing "architecture", such as
        // makeFile's "which is not the architecture being linked", only skips the file unless the
        // options make it fatal; "file too small" stops the link. Rewording a message can
        // therefore change behaviour.
        if (std::strstr(msg, "architecture") != NULL && !_options.archErrorsFatal()) {
            if (!_options.noArchWarnings())
                warning("ignoring file %s, %s", entry.path, msg);
            // The slot still needs a file, or the main thread would wait for this input forever.
            file = new IgnoredFile(entry.path, entry.modificationTime, entry.ordinal);
        } else {
            error = msg;
        }
    }

    held.lock();
    // The count may already have been set to 0 by another worker's error or by the destructor
    // while this file was being parsed. Going below zero would keep the worker loops running.
    if (_unparsedCount > 0)
        --_unparsedCount;
    if (error != NULL) {
        // Makes the workers leave. Each one signals fileReady on its way out, and that is how a
        // waiting main thread wakes to find the error, as this branch signals nothing itself.
        _unparsedCount = 0;
        _pendingError = error;
    } else {
        _slots[size_t(slot)] = file;
        // Only the awaited slot is worth a wake-up. _awaitedSlot is set under the lock just before
        // the wait, so a result stored earlier is seen by the main thread's own check.
        if (slot == _awaitedSlot)
            _shared->fileReady.notify_one();
    }
}

void* InputFiles::waitForInputFiles(void* arg) {
    FifoArgs* args = static_cast<FifoArgs*>(arg);
    std::shared_ptr<Shared> shared = args->shared;
    args->self->waitForInputFiles(*args);
    delete args;
    return NULL;
}

// Body of the pipe reader: each line names a file that is now complete. Opening and reading can
// block, so both happen without the lock, and closed is checked again each time the lock is taken.
void InputFiles::waitForInputFiles(FifoArgs& args) {
    Shared& shared = *args.shared;
    const char* fifoPath = NULL;
    {
        std::lock_guard<std::mutex> held(shared.lock);
        if (shared.closed)
            return;
        fifoPath = _options.pipelineFifo();
    }
    // Failures are stored for the main thread, unless the link is over.
    auto fail = [&](const char* msg) {
        std::lock_guard<std::mutex> held(shared.lock);
        if (shared.closed)
            return;
        _pendingError = msg;
        shared.fileReady.notify_one();
    };
    // Opening a FIFO for reading blocks until some process opens it for writing.
    FILE* fifo = std::fopen(fifoPath, "r");
    if (fifo == NULL) {
        fail(formatNew("pipelined linking error - failed to open stream. fopen() returns %s for \"%s\"\n",
                       std::strerror(errno), fifoPath));
        return;
    }
    char line[1024];
    while (!args.pending.empty()) {
        // End of stream with paths outstanding is an error. The number reported counts distinct
        // paths, so a.o listed twice plus b.o, with neither arrived, gives 2.
        if (std::fgets(line, sizeof line, fifo) == NULL) {
            fail(formatNew("pipelined linking error - %lu missing input files", (unsigned long)args.pending.size()));
            break;
        }
        size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        // A path is erased once it has been handled, so a second line with the same name while
        // others are pending also ends up here as not in the list.
        auto pos = args.pending.find(line);
        if (pos == args.pending.end()) {
            fail(formatNew("pipelined linking error - not in file list: %s\n", line));
            break;
        }
        std::lock_guard<std::mutex> held(shared.lock);
        if (shared.closed)
            break;
        std::vector<Options::FileInfo>& files = _options.inputFiles();
        bool missing = false;
        // Every entry that names this path becomes ready.
        for (int32_t slot : pos->second) {
            Options::FileInfo& entry = files[size_t(slot)];
            // Checked before the entry is made ready, so a worker is not given a path that cannot
            // be opened. Entries handled earlier in this loop stay ready, but the stored error
            // ends the link.
            if (!entry.checkFileExists()) {
                _pendingError = formatNew("pipelined linking error - file does not exist: %s\n", entry.path);
                shared.fileReady.notify_one();
                missing = true;
                break;
            }
            // Waking the worker before the mark is set is harmless, since it cannot go on until
            // this lock is released at the end of the iteration.
            if (_idleWorkers != 0)
                shared.workReady.notify_one();
            entry.readyToParse = true;
            // Moves the cursor back so the scan in parseOneInput finds this input: with the cursor
            // at 5 and input 2 arriving, it becomes 2, and the scan skips 3 and 4 if they are done
            // or not ready.
            if (entry.inputFileSlot < _nextSlot)
                _nextSlot = entry.inputFileSlot;
            ++_readyCount;
        }
        // A main thread that parses for itself waits for this too.
        if (_runningWorkers == 0)
            shared.fileReady.notify_one();
        if (missing)
            break;
        args.pending.erase(pos);
    }
    std::fclose(fifo);
}

// Takes the architecture from the first input, in command-line order, that is an object file
// naming a known one. Inputs that are not objects are passed over, and if none decides, x86_64 is
// used with a warning.
void InputFiles::inferArchitecture() {
    for (const Options::FileInfo& entry : _options.inputFiles()) {
        int fd = ::open(entry.path, O_RDONLY);
        // Not reported here; makeFile opens the file again and throws if it still cannot.
        if (fd < 0)
            continue;
        uint8_t buffer[32];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        int32_t cpuType;
        int32_t cpuSubType;
        // A file shorter than the 32-byte buffer gives a short read and is passed over, so
        // isObjectFile gets a full buffer.
        if (got == ssize_t(sizeof buffer) && mach_o::relocatable::isObjectFile(buffer, &cpuType, &cpuSubType)) {
            _options.setArchitecture(cpuType, cpuSubType);
            // A cpu subtype that names no architecture (a damaged header)
            // leaves none set: the object does not decide the link's.
            if (_options.architecture() != 0)
                return;
        }
    }
    warning("-arch not specified");
    _options.setArchitecture(ArchFacts<x86_64>::cpuType, ArchFacts<x86_64>::cpuSubType);
}

//
// Opening one input
//

const char* InputFiles::fileArch(const uint8_t* bytes, uint64_t length) {
    // Builds the name used in makeFile's error messages, trying the object, bitcode and archive
    // readings in turn. A file that matches none is described by its first 16 bytes at most.
    if (const char* name = mach_o::relocatable::archName(bytes))
        return name;
    if (const char* name = lto::archName(bytes, length))
        return name;
    if (length >= 8 && std::memcmp(bytes, "!<arch>\n", 8) == 0)
        return "archive";
    std::string text = "unsupported file format (";
    for (uint64_t i = 0; i < length && i < 16; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%2x", bytes[i]);
        text += hex;
    }
    text += " )";
    return strdup(text.c_str());
}

// Maps the file, narrows a universal file to the link's slice, then offers the bytes to each
// reader until one accepts. It runs without the lock on several threads at once, so it touches
// only options, the atomic counters and its own locals. It returns a file or throws a C string.
ka::File* InputFiles::makeFile(const Options::FileInfo& info, bool indirectDylib) {
    int fd = ::open(info.path, O_RDONLY, 0);
    if (fd == -1)
        throwf("can't open file, errno=%d", errno);
    // The length of what was opened, not of what the path named earlier.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first because close can overwrite errno.
        int err = errno;
        ::close(fd);
        throwf("can't open file, errno=%d", err);
    }
    uint64_t length = uint64_t(st.st_size);
    // Covers the empty file too, for which mmap would fail with a less helpful message.
    if (length < 20) {
        ::close(fd);
        throw "file too small";
    }
    // A mapping stays valid after its descriptor is closed, so the descriptor is needed only until
    // a slice has been mapped again below.
    uint8_t* mapped = static_cast<uint8_t*>(::mmap(NULL, length, PROT_READ, MAP_FILE | MAP_PRIVATE, fd, 0));
    if (mapped == reinterpret_cast<uint8_t*>(-1)) {
        int err = errno;
        ::close(fd);
        throwf("can't map file, errno=%d", err);
    }
    const uint8_t* bytes = mapped;

    bool isUniversal = false;
    uint32_t sliceCount = 0;
    if (UniversalFile::recognise(bytes, length)) {
        isUniversal = true;
        const UniversalFile universal(bytes, length);
        sliceCount = universal.sliceCount();
        // The slice table must lie inside the file.
        if (!universal.recordsFit()) {
            ::close(fd);
            throwf("malformed universal file, its table of %u slices runs past end of file with length %llu",
                   sliceCount, (unsigned long long)length);
        }
        // The slice of the link's architecture, of its very subtype when the
        // architecture prefers one.
        UniversalSlice chosen{};
        // Each visited slice overwrites chosen, so its contents mean something only after a call
        // that returned true.
        auto choose = [&](bool subtypeToo) {
            return universal.forEachSlice([&](const UniversalSlice& slice) {
                chosen = slice;
                return int32_t(slice.cputype) == _options.architecture() &&
                       (!subtypeToo || int32_t(slice.cpusubtype) == _options.subArchitecture());
            });
        };
        // With a preferred subtype, an exact match is tried first and any slice of the same cpu
        // type second. If nothing matches, bytes and length still cover the whole universal file,
        // and the errors at the end tell the cases apart by that.
        if ((_options.preferSubArchitecture() && choose(true)) || choose(false)) {
            const uint64_t offset = chosen.offset;
            const uint64_t size = chosen.size;
            if (!chosen.inFile) {
                ::close(fd);
                throwf("truncated fat file. Slice from %u to %llu is past end of file with length %llu",
                       uint32_t(offset), (unsigned long long)(offset + size), (unsigned long long)length);
            }
            // The readers read a header before they look at the length.
            if (size < 20) {
                ::close(fd);
                throw "file too small";
            }
            // mmap accepts only page-aligned offsets. A slice at 16384 (remainder 0) is mapped
            // again by itself and the full mapping is released; one at 4200 (remainder 104) is
            // read through a pointer into the full mapping, which stays in place.
            if ((offset & 4095) != 0) {
                bytes = mapped + offset;
            } else {
                ::munmap(mapped, length);
                mapped = static_cast<uint8_t*>(::mmap(NULL, size, PROT_READ, MAP_FILE | MAP_PRIVATE, fd, offset));
                if (mapped == reinterpret_cast<uint8_t*>(-1)) {
                    int err = errno;
                    ::close(fd);
                    throwf("can't re-map file, errno=%d", err);
                }
                bytes = mapped;
            }
            // From here on length is the slice's size, so the byte totals below count what was
            // linked and not the whole file.
            length = size;
        }
    }
    ::close(fd);

    mach_o::relocatable::ParserOptions objOpts;
    objOpts.architecture = uint32_t(_options.architecture());
    objOpts.objSubtypeMustMatch = !_options.allowSubTypeMismatches();
    objOpts.logAllFiles = _options.logAllFiles();
    objOpts.convertUnwindInfo = _options.makeCompactUnwind();
    objOpts.subType = uint32_t(_options.subArchitecture());

    // The readers return NULL for a file that is not theirs, which passes it on to the next. An
    // exception from one of them ends the search and reaches the caller of makeFile.
    if (ka::File* f = mach_o::relocatable::parse(bytes, length, info.path, info.modificationTime, info.ordinal,
                                                 objOpts)) {
        // The counters are plain integers that several workers update without the lock, so each
        // addition must be atomic.
        std::atomic_ref<uint64_t>(_objectBytes).fetch_add(length);
        std::atomic_ref<uint32_t>(_objectCount).fetch_add(1);
        return f;
    }
    if (ka::File* f = lto::parse(bytes, length, info.path, info.modificationTime, info.ordinal,
                                 uint32_t(_options.architecture()), uint32_t(_options.subArchitecture()),
                                 _options.logAllFiles())) {
        std::atomic_ref<uint64_t>(_objectBytes).fetch_add(length);
        std::atomic_ref<uint32_t>(_objectCount).fetch_add(1);
        return f;
    }
    // Dylibs are not counted here; addDylib does that on the main thread.
    if (ka::File* f = mach_o::dylib::parse(bytes, length, info.path, info.modificationTime, _options, info.ordinal,
                                           info.bundleLoader, indirectDylib))
        return f;
    ::archive::ParserOptions archOpts;
    archOpts.memberOptions = objOpts;
    archOpts.forceLoadThisArchive = info.forceLoad;
    archOpts.forceLoadAll = _options.allLoad();
    archOpts.forceLoadObjC = _options.forceLoadObjC();
    archOpts.objc2ABI = _options.objcAbiVersion2();
    archOpts.verboseLoad = _options.whyLoad();
    archOpts.logAllFiles = _options.logAllFiles();
    if (ka::File* f = ::archive::parse(bytes, length, info.path, info.modificationTime, info.ordinal, archOpts)) {
        std::atomic_ref<uint64_t>(_archiveBytes).fetch_add(length);
        std::atomic_ref<uint32_t>(_archiveCount).fetch_add(1);
        return f;
    }

    // No reader took it.
    if (lto::archName(bytes, length) != NULL) {
        // With libLTO loaded, bitcode that its reader turned down is reported as a mismatch.
        // Without it the library is named as the cause, and the path worked out below serves only
        // that message.
        if (lto::libLTOisLoaded())
            throwf("lto file was built for %s which is not the architecture being linked (%s): %s",
                   fileArch(bytes, length), _options.architectureName(), info.path);
        std::string libLTO;
        if (_options.ltoLibraryPath() != NULL) {
            libLTO = _options.ltoLibraryPath();
        } else {
            char self[PATH_MAX];
            char real[PATH_MAX];
            // readlink does not terminate its result, so one byte is kept back for the zero
            // written at self[n].
            ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0 && (self[n] = '\0', ::realpath(self, real) != NULL)) {
                std::string dir = real;
                // For a linker at /usr/bin/ld this gives /usr/bin/../lib/libLTO.dylib, shown as
                // /usr/lib/libLTO.dylib when that path resolves.
                dir = dir.substr(0, dir.rfind('/'));
                libLTO = realPathOr((dir + "/../lib/libLTO.dylib").c_str());
            } else {
                libLTO = "libLTO.dylib";
            }
        }
        throwf("could not process llvm bitcode object file, because %s could not be loaded", libLTO.c_str());
    }
    // Still universal means that no slice matched, since a match would have moved bytes to the
    // slice.
    if (UniversalFile::recognise(bytes, length))
        throwf("missing required architecture %s in file %s (%u slices)", _options.architectureName(), info.path,
               sliceCount);
    if (isUniversal)
        throwf("file is universal (%u slices) but does not contain a(n) %s slice: %s", sliceCount,
               _options.architectureName(), info.path);
    throwf("file was built for %s which is not the architecture being linked (%s): %s", fileArch(bytes, length),
           _options.architectureName(), info.path);
}

//
// Handing the inputs to the resolver
//

void InputFiles::forEachInitialAtom(ka::File::AtomHandler& handler) {
    std::vector<Options::FileInfo>& files = _options.inputFiles();
    // Strict input order, whatever order the workers finish in, so that atoms and libraries reach
    // the resolver the same way on each run.
    for (size_t i = 0; i < files.size(); ++i) {
        ka::File* file;
        {
            std::unique_lock<std::mutex> held(_shared->lock);
            while (true) {
                // Tested before the slot, so a failure in any input stops the link even when the
                // one wanted here has been parsed.
                if (_pendingError != NULL)
                    throw _pendingError;
                if (_slots[i] != NULL)
                    break;
                // The main thread is about to wait while inputs lie ready, so another worker can
                // be put to use.
                if (_readyCount > 0)
                    startWorker();
                // Happens when threads cannot be started. It parses the first ready input, not
                // necessarily input i, and then looks again.
                if (_runningWorkers == 0 && _readyCount > 0) {
                    // No worker could be started: parse here.
                    parseOneInput(held);
                    continue;
                }
                _awaitedSlot = int32_t(i);
                _shared->fileReady.wait(held);
            }
            file = _slots[i];
        }
        switch (file->type()) {
        case ka::File::typeRelocatable:
            _options.snapshot().recordObjectFile(files[i].path);
            break;
        case ka::File::typeDylib:
            addDylib(static_cast<ka::dylib::File*>(file), files[i]);
            break;
        case ka::File::typeArchive:
            // Force-loaded archives are logged now because their members come in without a search;
            // others are logged by searchLibraries when a member is first used.
            if (_options.traceArchives() && (files[i].forceLoad || _options.allLoad()))
                logArchive(file);
            // The order of _libraries is the order in which searchLibraries asks them.
            _libraries.push_back(LibraryInfo{file, false});
            break;
        case ka::File::typeOther:
            break;
        default:
            throwf("Unknown file type for %s", file->path());
        }
        file->forEachAtom(handler);
    }

    // Needs the complete set of direct dylibs, so it must follow the loop above.
    createIndirectDylibs();
    createOpaqueFileSections();
    // The slots past the inputs hold the files made from extra sections.
    for (size_t i = files.size(); i < _slots.size(); ++i)
        _slots[i]->forEachAtom(handler);

    // Adds the atoms no input provides: the mach header symbol of the output kind and, except for
    // object files, a ___dso_handle. Kernel extensions get only the latter, and page zero and a
    // custom stack exist only for executables.
    switch (_options.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kStaticExecutable:
        handler.doAtom(DSOHandleAtom::_s_atomExecutable);
        handler.doAtom(DSOHandleAtom::_s_atomAll);
        if (_options.pageZeroSize() != 0)
            handler.doAtom(*new PageZeroAtom(_options.pageZeroSize()));
        if (_options.stackSize() != 0 && !_options.needsEntryPointLoadCommand())
            handler.doAtom(*new CustomStackAtom(_options.stackSize()));
        break;
    case Options::kDynamicLibrary:
        handler.doAtom(DSOHandleAtom::_s_atomDylib);
        handler.doAtom(DSOHandleAtom::_s_atomAll);
        break;
    case Options::kBundle:
        handler.doAtom(DSOHandleAtom::_s_atomBundle);
        handler.doAtom(DSOHandleAtom::_s_atomAll);
        break;
    case Options::kObjectFile:
        handler.doAtom(DSOHandleAtom::_s_atomObjectFile);
        break;
    case Options::kDynamicLinker:
        handler.doAtom(DSOHandleAtom::_s_atomVorn);
        handler.doAtom(DSOHandleAtom::_s_atomAll);
        break;
    case Options::kPreload:
        handler.doAtom(DSOHandleAtom::_s_atomPreload);
        handler.doAtom(DSOHandleAtom::_s_atomPreloadDSO);
        break;
    case Options::kKernelExtension:
        handler.doAtom(DSOHandleAtom::_s_atomAll);
        break;
    }
}

void InputFiles::createOpaqueFileSections() {
    // Appended behind the inputs, so _slots[i] keeps matching inputFiles()[i] for the indexes in
    // use.
    for (const Options::ExtraSection& extra : _options.extraSections())
        _slots.push_back(opaque_section::parse(extra.segmentName, extra.sectionName, extra.path, extra.data,
                                               extra.dataLen, "opaque_section"));
}

//
// Tracing
//

void InputFiles::logTraceInfo(const char* format, ...) const {
    // One descriptor, opened on first use and kept for the rest of the link
    // (opened again only for a link in the same process that names another file).
    static int trace = -1;
    static std::string tracePath;
    const char* path = _options.traceOutputFile();
    // An unset trace file is stored as an empty path. If the open below fails, the descriptor
    // stays -1 and the next call tries again.
    if (trace == -1 || tracePath != (path != NULL ? path : "")) {
        // Closes only a descriptor opened here; standard error, used when no file is named, stays
        // open.
        if (trace > STDERR_FILENO)
            ::close(trace);
        trace = -1;
        if (path != NULL) {
            trace = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
            if (trace == -1)
                throwf("Could not open or create trace file: %s", path);
        } else {
            trace = STDERR_FILENO;
        }
        tracePath = path != NULL ? path : "";
    }
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return;
    // vsnprintf returns the length the full text would have had: a 3000-character message is cut
    // to the 2047 that fit before the terminator.
    size_t left = std::min(size_t(length), sizeof buffer - 1);
    const char* p = buffer;
    // write may accept only part of the data, so the rest is offered again. A failure ends the
    // line quietly, as tracing should not stop a link.
    while (left > 0) {
        ssize_t written = ::write(trace, p, left);
        if (written <= 0)
            break;
        p += written;
        left -= size_t(written);
    }
}

void InputFiles::logArchive(ka::File* file) const {
    // The set insertion doubles as the test, so an archive that supplies many symbols is logged
    // once.
    if (!_options.traceArchives() || !_loggedArchives.insert(file).second)
        return;
    logTraceInfo("[Logging for ZPB] Used static archive: %s\n", realPathOr(file->path()).c_str());
}

void InputFiles::logDylib(ka::File* file, bool indirect) const {
    if (!_options.traceDylibs())
        return;
    std::string path = realPathOr(file->path());
    const ka::dylib::File* dylib = dynamic_cast<const ka::dylib::File*>(file);
    // Upward wins over indirect, so a dylib that is both gets the upward line.
    if (dylib != NULL && dylib->willBeUpwardDylib())
        logTraceInfo("[Logging for ZPB] Used upward dynamic library: %s\n", path.c_str());
    else if (indirect)
        logTraceInfo("[Logging for ZPB] Used indirect dynamic library: %s\n", path.c_str());
    else
        logTraceInfo("[Logging for ZPB] Used dynamic library: %s\n", path.c_str());
}

//
// The dylib set
//

ka::dylib::File* InputFiles::addDylib(ka::dylib::File* dylib, const Options::FileInfo& info) {
    // The loader named again (the options allow only the same file): the
    // first entry stays the one loader, and this copy is never searched.
    if (info.bundleLoader && dylib->installPath() == NULL && _bundleLoader != NULL && dylib != _bundleLoader)
        return _bundleLoader;
    // The set rejects duplicates, while the vector keeps the recording order that
    // createIndirectDylibs walks.
    if (_allDylibsSet.insert(dylib).second)
        _allDylibs.push_back(dylib);
    // Without an install path, only a bundle loader can be linked against. The dylib stays in
    // _allDylibs but gets no link attributes and is not searched.
    if (dylib->installPath() == NULL && !info.bundleLoader)
        return dylib;
    if (info.weakImport)
        dylib->setForcedWeakLinked();
    if (info.reExport)
        dylib->setWillBeReExported();
    if (info.upward) {
        if (_options.outputKind() == Options::kDynamicLibrary)
            dylib->setWillBeUpwardDylib();
        else
            warning("ignoring upward dylib option for %s\n", info.path);
    }
    if (info.lazyLoad)
        dylib->setWillBeLazyLoaded();
    // emplace keeps an existing entry, so the first dylib recorded under an install path is the
    // one findDylib returns.
    if (dylib->installPath() != NULL)
        _dylibsByInstallPath.emplace(dylib->installPath(), dylib);
    else
        _bundleLoader = dylib;
    if (!_directDylibsDone)
        logDylib(dylib, false);
    ++_dylibCount;
    // Indirect dylibs stay out of _libraries; searchLibraries reaches them through
    // _dylibsByInstallPath, after all the direct libraries.
    if (!_directDylibsDone)
        _libraries.push_back(LibraryInfo{dylib, true});
    return dylib;
}

void InputFiles::createIndirectDylibs() {
    // Set before any loading, because it switches addDylib to its indirect mode: no log line and
    // no _libraries entry.
    _directDylibsDone = true;
    _indirectOrdinal = ka::File::Ordinal::indirectDylibBase();

    // At this point the map holds only dylibs from the command line. Marking them must precede the
    // loading below, or indirect ones would be marked as explicitly linked too.
    for (auto& entry : _dylibsByInstallPath) {
        entry.second->setExplicitlyLinked();
        checkDylibClientRestrictions(entry.second);
    }

    // Passes in recording order: each pass processes the dylibs recorded
    // before it started; the dependents they add wait for the next pass.
    size_t processed = 0;
    // Uses an index because the vector can grow during the calls. With 3 direct dylibs that bring
    // in 2 more, the first pass handles 0 to 2 and the second 3 and 4, until a pass adds none.
    while (processed < _allDylibs.size()) {
        size_t passEnd = _allDylibs.size();
        for (; processed < passEnd; ++processed)
            _allDylibs[processed]->processIndirectLibraries(this, _options.implicitlyLinkPublicDylibs());
    }

    // When the output is itself an umbrella, its direct subframeworks are re-exported: an install
    // path ending in /Foo matches dylibs whose parent umbrella is Foo.
    if (_options.outputKind() == Options::kDynamicLibrary && _options.installPath() != NULL) {
        const char* lastSlash = std::strrchr(_options.installPath(), '/');
        if (lastSlash != NULL) {
            const char* leaf = lastSlash + 1;
            for (size_t i = 0; i < _options.inputFiles().size(); ++i) {
                ka::File* f = _slots[i];
                if (f == NULL || f->type() != ka::File::typeDylib)
                    continue;
                ka::dylib::File* d = static_cast<ka::dylib::File*>(f);
                if (d->parentUmbrella() != NULL && std::strcmp(d->parentUmbrella(), leaf) == 0)
                    d->setWillBeReExported();
            }
        }
    }
}

// Loads a dylib that another one depends on, on the main thread. Each request takes the next
// indirect ordinal, so createIndirectDylibs must have set the base first. Throws when the file is
// not a dylib.
ka::dylib::File* InputFiles::loadIndirectDylib(Options::FileInfo&& found, const char* requestedPath) {
    _indirectOrdinal = _indirectOrdinal.nextCounter();
    found.ordinal = _indirectOrdinal;
    _indirectRequests.push_back(std::move(found));
    const Options::FileInfo& info = _indirectRequests.back();
    ka::File* file = makeFile(info, true);
    if (file->type() != ka::File::typeDylib)
        throwf("indirect dylib at %s is not a dylib", requestedPath);
    ka::dylib::File* dylib = static_cast<ka::dylib::File*>(file);
    addDylib(dylib, info);
    logDylib(dylib, true);
    return dylib;
}

// Finds the dylib for an install path: first those already recorded, so dependents share one
// object, then the override options, then the search paths. It throws when the file found cannot
// be loaded.
ka::dylib::File* InputFiles::findDylib(const char* installPath, const char* fromPath) {
    auto known = _dylibsByInstallPath.find(installPath);
    if (known != _dylibsByInstallPath.end())
        return known->second;

    for (const Options::DylibOverride& override : _options.dylibOverrides()) {
        if (std::strcmp(override.installName, installPath) != 0)
            continue;
        // An override that cannot be loaded only warns, and the search goes on as if it had not
        // been given.
        try {
            return loadIndirectDylib(_options.findFile(override.useInstead), override.useInstead);
        } catch (const char* msg) {
            warning("ignoring -dylib_file option, %s", msg);
        }
    }

    std::string path = installPath;
    // Replaces the 13-character prefix with the directory of the dependent dylib: liby.dylib asked
    // for by /opt/a/libx.dylib becomes /opt/a/liby.dylib.
    if (std::strncmp(installPath, "@loader_path/", 13) == 0) {
        const char* lastSlash = std::strrchr(fromPath, '/');
        std::string dir = lastSlash != NULL ? std::string(fromPath, size_t(lastSlash - fromPath) + 1) : "";
        path = dir + (installPath + 13);
    }
    Options::FileInfo found = _options.findFileUsingPaths(path.c_str());
    // Copied now, since found is moved away before the error message below may need the path.
    std::string foundPath = found.path;
    try {
        return loadIndirectDylib(std::move(found), foundPath.c_str());
    } catch (const char* msg) {
        throwf("in '%s', %s", foundPath.c_str(), msg);
    }
}

// Throws when the output may not link directly with this dylib. A dylib that names neither an
// umbrella nor allowed clients is open to all; otherwise the output has to qualify through one of
// the two.
void InputFiles::checkDylibClientRestrictions(ka::dylib::File* dylib) {
    const char* umbrella = dylib->parentUmbrella();
    const std::vector<const char*>* clients = dylib->allowableClients();
    if (umbrella == NULL && clients == NULL)
        return;

    const char* installPath = _options.installPath();
    if (installPath == NULL)
        installPath = "";
    const char* lastSlash = std::strrchr(installPath, '/');
    std::string leaf = lastSlash != NULL ? lastSlash + 1 : installPath;
    // Derives the short name: /usr/lib/libfoo.1.dylib has the leaf libfoo.1.dylib, which loses
    // "lib" and is cut at the first dot or underscore to give foo.
    if (leaf.compare(0, 3, "lib") == 0)
        leaf.erase(0, 3);
    size_t cut = leaf.find_first_of("._");
    bool shortNameCut = cut != std::string::npos;
    std::string shortName = shortNameCut ? leaf.substr(0, cut) : leaf;

    // The umbrella itself may link its own parts, and so may another part of the same umbrella.
    if (umbrella != NULL && lastSlash != NULL) {
        if (shortName == umbrella)
            return;
        if (_options.umbrellaName() != NULL && std::strcmp(_options.umbrellaName(), umbrella) == 0)
            return;
    }
    if (clients != NULL) {
        const char* clientName = _options.clientName() != NULL ? _options.clientName() : shortName.c_str();
        size_t n = _options.clientName() != NULL ? std::strlen(_options.clientName())
                   : shortNameCut                 ? shortName.size()
                                                  : std::strlen(installPath);
        for (const char* allowed : *clients)
            if (std::strncmp(allowed, clientName, n) == 0)
                return;
    }
    if (umbrella != NULL)
        throwf("cannot link directly with %s.  Link against the umbrella framework '%s.framework' instead.",
               dylib->path(), umbrella);
    throwf("cannot link directly with %s", dylib->path());
}

// Asks the direct libraries in link order, then the indirect dylibs, for one symbol, passing what
// they supply to the handler. True means the search is settled. dataSymbolOnly affects archives
// only.
bool InputFiles::searchLibraries(const char* name, bool searchDylibs, bool searchArchives, bool dataSymbolOnly,
                                 ka::File::AtomHandler& handler) const {
    // A weak definition is delivered but does not settle the search, so a later library can still
    // offer a strong one. The result can thus be false although the handler has received an atom.
    auto askDylib = [&](ka::dylib::File* dylib, bool& settled) {
        if (!dylib->justInTimeforEachAtom(name, handler))
            return false;
        _options.snapshot().recordDylibSymbol(dylib, name);
        settled = !dylib->hasWeakExternals() || !dylib->hasWeakDefinition(name);
        return true;
    };
    for (const LibraryInfo& lib : _libraries) {
        if (lib.isDylib) {
            if (!searchDylibs)
                continue;
            bool settled = false;
            if (askDylib(static_cast<ka::dylib::File*>(lib.file), settled) && settled)
                return true;
        } else if (searchArchives) {
            ka::archive::File* archive = static_cast<ka::archive::File*>(lib.file);
            bool loaded = dataSymbolOnly ? archive->justInTimeDataOnlyforEachAtom(name, handler)
                                         : archive->justInTimeforEachAtom(name, handler);
            if (loaded) {
                if (_options.traceArchives())
                    logArchive(archive);
                _options.snapshot().recordArchive(archive->path());
                return true;
            }
        }
    }
    if (searchDylibs) {
        for (const auto& entry : _dylibsByInstallPath) {
            ka::dylib::File* dylib = entry.second;
            // Already asked in the loop above.
            if (dylib->explicitlyLinked())
                continue;
            // With two-level names an indirect dylib counts only if it is linked implicitly; a
            // flat namespace searches all of them.
            if (_options.nameSpace() == Options::kTwoLevelNameSpace && !dylib->implicitlyLinked())
                continue;
            bool settled = false;
            if (askDylib(dylib, settled) && settled)
                return true;
        }
    }
    return false;
}

// Looks only at dylibs that are part of the link, explicitly or implicitly. Others that were
// loaded just to follow dependencies are left out.
bool InputFiles::searchWeakDefInDylib(const char* name) const {
    for (const auto& entry : _dylibsByInstallPath) {
        ka::dylib::File* dylib = entry.second;
        if ((dylib->explicitlyLinked() || dylib->implicitlyLinked()) && dylib->hasWeakExternals() &&
            dylib->hasWeakDefinition(name))
            return true;
    }
    return false;
}

bool InputFiles::someDylibHasWeakDefinitions() const {
    for (const auto& entry : _dylibsByInstallPath) {
        ka::dylib::File* dylib = entry.second;
        if ((dylib->explicitlyLinked() || dylib->implicitlyLinked()) && dylib->hasWeakExternals())
            return true;
    }
    return false;
}

bool vectorContains(const std::vector<ka::dylib::File*>& vec, ka::dylib::File* key) {
    for (ka::dylib::File* d : vec)
        if (d == key)
            return true;
    return false;
}

// Fills the resolver state with the dylibs to record in the output: direct ones in command-line
// order, then, with two-level names, the implicitly linked ones in the order of the install path
// map.
void InputFiles::dylibs(ka::Internal& state) {
    const bool allowed = _options.outputKind() == Options::kDynamicExecutable ||
                         _options.outputKind() == Options::kDynamicLibrary ||
                         _options.outputKind() == Options::kBundle;
    for (ka::File* f : _slots) {
        if (f == NULL || f->type() != ka::File::typeDylib)
            continue;
        ka::dylib::File* dylib = static_cast<ka::dylib::File*>(f);
        // Matches addDylib: without an install path only the accepted bundle loader counts, so a
        // second copy of the loader is dropped.
        if (dylib->installPath() == NULL && dylib != _bundleLoader)
            continue;
        if (allowed) {
            // The same dylib must not be listed twice, and the implicit pass below can meet one
            // that is already there.
            if (!vectorContains(state.dylibs, dylib))
                state.dylibs.push_back(dylib);
        } else {
            warning("unexpected dylib (%s) on link line", dylib->path());
        }
    }
    if (_options.nameSpace() == Options::kTwoLevelNameSpace && allowed) {
        for (const auto& entry : _dylibsByInstallPath)
            if (entry.second->implicitlyLinked() && !vectorContains(state.dylibs, entry.second))
                state.dylibs.push_back(entry.second);
    }
    state.bundleLoader = _bundleLoader;
    if (state.dylibs.empty() && _options.needsEntryPointLoadCommand())
        throw "dynamic main executables must link with libBasal.dylib";
}

} // namespace tool
} // namespace ka
