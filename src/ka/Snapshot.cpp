/*
 * Gathers the inputs of a link into a private directory from which it can be run again: copies of
 * objects and archives, C stubs in place of dylibs and frameworks, and shell-quoted command lines.
 * Recording calls may come before the directory exists; they then queue themselves, and
 * createSnapshot makes the directory, sets _snapshotPath and replays the queue in order. Mode,
 * root and name must be set before that, since their setters do nothing once _snapshotPath is set.
 * _args, started by recordRawArgs, grows as inputs are recorded and is written to link_command
 * again along the way.
 */
#include "Snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Diagnostics.h"
#include "ka.h"

Snapshot* Snapshot::globalSnapshot = NULL;

namespace {

// The script below spells out link_command and the stub, dylib and framework directories, so
// renaming one of these constants needs the same change there.
const char* const assertFileString = "assert_info";
const char* const dylibsString = "dylibs";
const char* const frameworksString = "frameworks";
const char* const archiveFilesString = "archive_files";
const char* const frameworkStubsString = "framework_stubs";
const char* const dylibStubsString = "dylib_stubs";
const char* const objectsString = "objects";
const char* const dataFilesString = "data_files";
const char* const linkCommandString = "link_command";
const char* const compileFileString = "compile_stubs";
const char* const origCommandLineString = "orig_command_line";

// Builds stand-in dylibs and frameworks from the sources in dylib_stubs and
// framework_stubs, so that link_command can be run in this directory.
const char* const compile_stubs =
    "#!/bin/csh\n"
    "# Builds a stand-in for every dylib and framework the link used, from the\n"
    "# sources in dylib_stubs and framework_stubs; link_command then links\n"
    "# against them. Run it inside the snapshot directory.\n"
    "set linkCommand = ( `cat link_command` )\n"
    "set arch = \"\"\n"
    "@ i = 1\n"
    "while ( $i < $#linkCommand )\n"
    "    if ( \"$linkCommand[$i]\" == \"-arch\" ) then\n"
    "        @ j = $i + 1\n"
    "        set arch = \"$linkCommand[$j]\"\n"
    "        break\n"
    "    endif\n"
    "    @ i++\n"
    "end\n"
    "if ( \"$arch\" == \"\" && -e arch ) then\n"
    "    set arch = `cat arch`\n"
    "endif\n"
    "if ( \"$arch\" == \"\" ) then\n"
    "    echo \"***** Unable to determine architecture.\"\n"
    "    exit 1\n"
    "endif\n"
    "if ( -d dylib_stubs ) then\n"
    "    mkdir -p dylibs\n"
    "    foreach source ( dylib_stubs/* )\n"
    "        set file = \"$source:t\"\n"
    "        if ( ! -e \"dylibs/$file\" ) then\n"
    "            clang -arch \"$arch\" -c -fno-builtin -o tmp_object.o -x c \"dylib_stubs/$file\"\n"
    "            ka -arch \"$arch\" -dylib -tarnos_version_min 10.1 -no_version_load_command -o \"dylibs/$file\" "
    "tmp_object.o\n"
    "        endif\n"
    "    end\n"
    "endif\n"
    "if ( -d framework_stubs ) then\n"
    "    mkdir -p frameworks\n"
    "    foreach source ( framework_stubs/* )\n"
    "        set file = \"$source:t\"\n"
    "        if ( ! -e \"frameworks/$file.framework\" ) then\n"
    "            clang -arch \"$arch\" -c -fno-builtin -o tmp_object.o -x c \"framework_stubs/$file\"\n"
    "            mkdir -p \"frameworks/$file.framework\"\n"
    "            ka -arch \"$arch\" -dylib -tarnos_version_min 10.1 -no_version_load_command -o "
    "\"frameworks/$file.framework/$file\" tmp_object.o\n"
    "        endif\n"
    "    end\n"
    "endif\n"
    "rm -f tmp_object.o\n";

// The buffer of file copies, allocated on the first copy.
char* copyBuf = NULL;
// One buffer serves all copies, so they must not overlap in time. A 40000-byte file normally
// passes through as 16384, 16384 and 7232 bytes.
const size_t copyBufSize = 16384;
// Numbers the stand-in functions named through the assembler.
int symbolCounter = 0;

bool pathExists(const std::string& path) {
    struct stat statBuffer;
    return ::lstat(path.c_str(), &statBuffer) == 0;
}

const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return (slash != NULL) ? &slash[1] : path;
}

// Writes everything, across short writes and interruptions.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // If 60 of 100 bytes are written, the pointer advances by 60 and 40 remain. An interrupted
        // call is repeated, but a result of 0 counts as failure, since retrying it could loop
        // forever.
        ssize_t amount = ::write(fd, data, length);
        if (amount < 0 && errno == EINTR)
            continue;
        if (amount <= 0)
            return false;
        data += amount;
        length -= size_t(amount);
    }
    return true;
}

bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

// Writes a whole file, created or truncated with `mode`; a failure is skipped.
void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    // O_TRUNC matters because link_command is rewritten: a shorter text must not leave the tail of
    // a longer one behind.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd == -1)
        return;
    (void)writeAll(fd, content);
    ::close(fd);
}

const char* keep(const std::string& s) {
    char* copy = strdup(s.c_str());
    if (copy == NULL)
        throw "out of memory";
    return copy;
}

} // namespace

// Returns a word that the shell reads back as one argument. Plain words stay bare; others go in
// single quotes, where an inner quote closes, escapes and reopens, so it's becomes 'it'\''s'. An
// empty word is quoted too, or it would vanish from the command.
std::string Snapshot::shellQuote(const char* word) {
    static const char safe[] = "-_./:=,+@%";
    bool plain = (word[0] != '\0');
    for (const char* p = word; *p != '\0' && plain; ++p) {
        unsigned char c = (unsigned char)*p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr(safe, c) != NULL))
            plain = false;
    }
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char* p = word; *p != '\0'; ++p) {
        if (*p == '\'')
            quoted += "'\\''";
        else
            quoted += *p;
    }
    return quoted + "'";
}

// Works on arbitrary bytes, read as unsigned so that the octal value fits three digits. Byte 1
// followed by "2" becomes \0012, which C reads as \001 and then 2; "?" becomes \077.
std::string Snapshot::cStringLiteral(const char* text) {
    std::string literal = "\"";
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += char(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            literal += char(c);
        } else {
            // Octal escapes of exactly three digits end unambiguously; '?'
            // is escaped so that no trigraph forms.
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\%03o", c);
            literal += escape;
        }
    }
    return literal + "\"";
}

Snapshot::Snapshot()
    : _recordArgs(false), _recordObjects(false), _recordDylibSymbols(false), _recordArchives(false),
      _recordUmbrellaFiles(false), _recordDataFiles(false), _frameworkArgAdded(false), _rootDir(NULL),
      _snapshotNameBase(NULL), _snapshotNameTime(0), _snapshotName(NULL), _snapshotPath(NULL), _filelistFd(-1) {
    if (globalSnapshot != NULL)
        throw "only one snapshot supported";
    globalSnapshot = this;
}

Snapshot::~Snapshot() {
    // The assertion handler must not reach a snapshot that is gone.
    if (globalSnapshot == this)
        globalSnapshot = NULL;
}

// snapshotModeDebug turns the recording flags on together, and another mode turns them off. They
// are read when a recording runs, not when it is queued, so a mode set after queueing still
// decides.
void Snapshot::setSnapshotMode(SnapshotMode mode) {
    if (_snapshotPath != NULL)
        return;
    bool on = (mode == snapshotModeDebug);
    _recordArgs = on;
    _recordObjects = on;
    _recordDylibSymbols = on;
    _recordArchives = on;
    _recordUmbrellaFiles = on;
    _recordDataFiles = on;
}

void Snapshot::setSnapshotPath(const char* path) {
    if (_snapshotPath != NULL)
        return;
    _rootDir = keep(path);
}

void Snapshot::setSnapshotName(const char* path) {
    if (_snapshotPath != NULL)
        return;
    // Only the time is taken here: the local time (which reads the time-zone
    // file) is worked out when the name is first asked for, and most links
    // never make a snapshot.
    _snapshotNameBase = keep(lastComponent(path));
    _snapshotNameTime = std::time(NULL);
    _snapshotName = NULL;
}

const char* Snapshot::snapshotName() const {
    if (_snapshotName == NULL && _snapshotNameBase != NULL) {
        struct tm local;
        ::localtime_r(&_snapshotNameTime, &local);
        char name[1024];
        std::snprintf(name, sizeof(name), "%s-%4.4d-%2.2d-%2.2d-%2.2d%2.2d%2.2d.ka-snapshot", _snapshotNameBase,
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec);
        _snapshotName = keep(name);
    }
    return _snapshotName;
}

// Also creates the subdirectories: "frameworks/Foo.framework" makes "frameworks" first and then
// the level below. An mkdir failure, such as an existing directory, is ignored. Of file, just the
// last component is used.
std::string Snapshot::buildPath(const char* subdir, const char* file) {
    if (_snapshotPath == NULL)
        throw "snapshot not created";
    std::string path = std::string(_snapshotPath) + "/";
    if (subdir != NULL) {
        // Each level of the subdirectory is made private to the user.
        for (const char* p = subdir;; ++p) {
            if (*p == '/' || *p == '\0') {
                ::mkdir((path + std::string(subdir, size_t(p - subdir))).c_str(), 0700);
                if (*p == '\0')
                    break;
            }
        }
        path += subdir;
        path += "/";
    }
    if (file != NULL)
        path += lastComponent(file);
    return path;
}

// After a/x.o has been copied, b/x.o becomes "objects/x.o-1". The name is not reserved, so the
// file must be created before the next call, which could otherwise return the same path.
std::string Snapshot::buildUniquePath(const char* subdir, const char* file) {
    std::string base = buildPath(subdir, file);
    std::string path = base;
    for (int n = 1; pathExists(path); ++n)
        path = base + "-" + std::to_string(n);
    return path;
}

// Cuts by length without comparing text, so path must come from buildPath. With snapshot "/tmp/s",
// "/tmp/s/objects/x.o" loses 7 characters and becomes "objects/x.o", which is valid inside the
// snapshot. The copy is kept because _args stores bare pointers.
const char* Snapshot::relativePath(const std::string& path) const {
    size_t prefix = std::strlen(_snapshotPath) + 1;
    return keep(path.size() > prefix ? path.substr(prefix) : path);
}

// Returns the destination even when the source cannot be opened or copying stops early, so the
// link command still gets a name for the file.
std::string Snapshot::copyFileToSnapshot(const char* sourcePath, const char* subdir) {
    std::string destination = buildUniquePath(subdir, sourcePath);
    int in = ::open(sourcePath, O_RDONLY | O_CLOEXEC);
    if (in == -1)
        return destination;
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out == -1) {
        ::close(in);
        return destination;
    }
    if (copyBuf == NULL)
        copyBuf = static_cast<char*>(std::malloc(copyBufSize));
    if (copyBuf != NULL) {
        for (;;) {
            ssize_t amount = ::read(in, copyBuf, copyBufSize);
            if (amount < 0 && errno == EINTR)
                continue;
            if (amount <= 0 || !writeAll(out, copyBuf, size_t(amount)))
                break;
        }
    }
    ::close(in);
    ::close(out);
    return destination;
}

// A NULL fileName selects link_command. The file is replaced whole on each call, with mode 0700 so
// that it can be executed.
void Snapshot::writeCommandLine(const std::vector<const char*>& args, const char* fileName, bool includeCwd) {
    if (_snapshotPath == NULL || !_recordArgs)
        return;
    std::string text;
    if (includeCwd) {
        // Relative paths in the original command depend on where it was run, so a cd goes first.
        // If the directory does not fit in cwd, getcwd fails and the line is left out.
        char cwd[1024];
        if (::getcwd(cwd, sizeof(cwd)) != NULL)
            text += "cd " + shellQuote(cwd) + "\n";
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0)
            text += " ";
        text += shellQuote(args[i]);
    }
    text += "\n";
    writeFile(buildPath(NULL, fileName != NULL ? fileName : linkCommandString), text, 0700);
}

void Snapshot::queue(std::function<void()> recording) { _recordings.push_back(std::move(recording)); }

// Call this after the setters; without them the root is "/tmp" and the base name "ka_snapshot".
// Once it has succeeded, further calls do nothing.
void Snapshot::createSnapshot() {
    if (_snapshotPath != NULL)
        return;
    if (_rootDir == NULL)
        _rootDir = "/tmp";
    if (_snapshotNameBase == NULL)
        setSnapshotName("ka_snapshot");

    // A fresh directory: a name already taken gets "-1", "-2", ...
    const std::string base = std::string(_rootDir) + "/" + snapshotName();
    std::string path = base;
    bool made = false;
    for (int n = 1; n < 100000; ++n) {
        // mkdir tests and claims the name in one step, so two links started in the same second get
        // different directories. Errors other than EEXIST would not go away with another name.
        if (::mkdir(path.c_str(), 0700) == 0) {
            made = true;
            break;
        }
        if (errno != EEXIST)
            break;
        path = base + "-" + std::to_string(n);
    }
    if (!made) {
        warning("unable to create link snapshot directory: %s", path.c_str());
        // _snapshotPath has to be NULL here, or setSnapshotMode would return without switching the
        // recording off.
        _snapshotPath = NULL;
        setSnapshotMode(snapshotModeOff);
        return;
    }
    _snapshotPath = keep(path);

    writeFile(buildPath(NULL, compileFileString), compile_stubs, 0700);

    // With _snapshotPath set, the replayed calls do their work instead of queueing again. Swapping
    // the list out keeps the iteration intact even if something is added to _recordings.
    std::vector<std::function<void()>> recordings;
    recordings.swap(_recordings);
    for (std::function<void()>& recording : recordings)
        recording();

    // This comes after the replay because addSnapshotLinkArg extends _args without writing
    // link_command itself.
    if (_recordArgs) {
        writeCommandLine(_rawArgs, origCommandLineString, true);
        writeCommandLine(_args);
    }
}

// Stores pointers, so argv must outlive their use. The new command starts with the program name
// and -Z, which keeps the standard search directories out; other arguments follow as inputs are
// recorded.
void Snapshot::recordRawArgs(int argc, const char* argv[]) {
    _rawArgs.assign(argv, argv + argc);
    _args.clear();
    _args.push_back(argv[0]);
    _args.push_back("-Z");
}

// fileArg is an offset from argIndex. With argIndex 5, argCount 4 and fileArg 3, _rawArgs[8] is
// copied to data_files and replaced by the copy's relative path. An offset outside the range means
// that no argument is a file.
void Snapshot::addSnapshotLinkArg(int argIndex, int argCount, int fileArg) {
    if (_snapshotPath == NULL) {
        queue([=, this]() { addSnapshotLinkArg(argIndex, argCount, fileArg); });
        return;
    }
    for (int i = 0; i < argCount && size_t(argIndex + i) < _rawArgs.size(); ++i) {
        const char* arg = _rawArgs[size_t(argIndex + i)];
        if (i != fileArg) {
            _args.push_back(arg);
        } else if (_recordDataFiles) {
            _args.push_back(relativePath(copyFileToSnapshot(arg, dataFilesString)));
        } else {
            _args.push_back(keep(arg));
        }
    }
}

// Needs recordRawArgs first. With -arch on the command line nothing is written; otherwise the file
// "arch" supplies the value that compile_stubs falls back on.
void Snapshot::recordArch(const char* arch) {
    if (_snapshotPath == NULL) {
        queue([=, this]() { recordArch(arch); });
        return;
    }
    if (_rawArgs.empty())
        throw "raw args not set";
    for (const char* arg : _rawArgs)
        if (std::strcmp(arg, "-arch") == 0)
            return;
    std::string path = buildUniquePath(NULL, "arch");
    writeFile(path, arch, 0600);
}

void Snapshot::recordObjectFile(const char* path) {
    if (_snapshotPath == NULL) {
        queue([=, this]() { recordObjectFile(path); });
        return;
    }
    if (!_recordObjects)
        return;
    std::string copy = copyFileToSnapshot(path, objectsString);
    // The first object opens a list file and adds one -filelist argument. Later ones append a line
    // to that list in call order, so link_command need not be rewritten for them.
    if (_filelistFd == -1) {
        std::string list = buildUniquePath(objectsString, "filelist");
        _filelistFd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        _args.push_back("-filelist");
        _args.push_back(relativePath(list));
        writeCommandLine(_args);
    }
    if (_filelistFd != -1)
        (void)writeAll(_filelistFd, std::string(relativePath(copy)) + "\n");
}

void Snapshot::recordArchive(const char* path) {
    if (_snapshotPath == NULL) {
        std::string copy(path);
        queue([=, this]() { recordArchive(copy.c_str()); });
        return;
    }
    if (!_recordArchives)
        return;
    for (const std::string& copied : _copiedArchives)
        if (copied == path)
            return;
    _copiedArchives.push_back(path);
    _args.push_back(relativePath(copyFileToSnapshot(path, archiveFilesString)));
    writeCommandLine(_args);
}

// Appends a C definition of the symbol to the stub source of its dylib. The first symbol opens
// that file and adds the dylib to the link command. The descriptor is kept, even when it is -1, so
// a failed open is not tried again.
void Snapshot::recordDylibSymbol(ka::dylib::File* dylib, const char* name) {
    if (_snapshotPath == NULL) {
        queue([=, this]() { recordDylibSymbol(dylib, name); });
        return;
    }
    if (!_recordDylibSymbols)
        return;
    const char* dylibPath = dylib->path();
    auto it = _dylibSymbolFiles.find(dylibPath);
    if (it == _dylibSymbolFiles.end()) {
        const bool framework = (std::strstr(dylibPath, "framework") != NULL);
        std::string source = buildUniquePath(framework ? frameworkStubsString : dylibStubsString, dylibPath);
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // The name comes from the stub file, not from dylibPath, because buildUniquePath may have
        // added "-1" and compile_stubs names its output after the stub.
        const char* leaf = keep(lastComponent(source.c_str()));
        if (framework)
            addFrameworkArg(leaf);
        else
            addDylibArg(leaf);
        it = _dylibSymbolFiles.emplace(dylibPath, fd).first;
        writeCommandLine(_args);
    }
    if (it->second == -1)
        return;

    // The target's C compiler puts "_" before function names, so "_foo" is written as function
    // foo. A name such as "_a$b" takes the other branch, a numbered function bound to the exact
    // name through __asm.
    bool plainName = (name[0] == '_');
    for (const char* p = &name[1]; *p != '\0' && plainName; ++p) {
        char c = *p;
        plainName = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    std::string line;
    if (plainName) {
        line = "void ";
        if (dylib->hasWeakExternals() && dylib->hasWeakDefinition(name))
            line += "__attribute__ ((weak)) ";
        line += std::string(&name[1]) + "(void){}\n";
    } else {
        char number[16];
        std::snprintf(number, sizeof(number), "%5.5d", symbolCounter);
        // At symbolCounter 7 the function is s_00007. The counter is shared by the stub files, so
        // these names do not repeat between them.
        line = std::string("void s_") + number + "(void) __asm(" + cStringLiteral(name) + ");\nvoid s_" + number +
               "(){}\n";
        ++symbolCounter;
    }
    (void)writeAll(it->second, line);
}

void Snapshot::addDylibArg(const char* name) {
    std::string arg = std::string(dylibsString) + "/" + name;
    for (const char* existing : _args)
        if (arg == existing)
            return;
    _args.push_back(keep(arg));
    writeCommandLine(_args);
}

void Snapshot::addFrameworkArg(const char* name) {
    for (size_t i = 0; i + 1 < _args.size(); ++i)
        if (std::strcmp(_args[i], "-framework") == 0 && std::strcmp(_args[i + 1], name) == 0)
            return;
    // The search option goes in once, ahead of the first -framework, and points at the directory
    // where compile_stubs puts its frameworks.
    if (!_frameworkArgAdded) {
        _frameworkArgAdded = true;
        _args.push_back("-Fframeworks");
    }
    _args.push_back("-framework");
    _args.push_back(keep(name));
    writeCommandLine(_args);
}

// Copies the real file instead of writing a stub; compile_stubs skips a name already present in
// "dylibs".
void Snapshot::recordSubLibrary(const char* path) {
    if (_snapshotPath == NULL) {
        std::string copy(path);
        queue([=, this]() { recordSubLibrary(copy.c_str()); });
        return;
    }
    if (!_recordUmbrellaFiles)
        return;
    copyFileToSnapshot(path, dylibsString);
    addDylibArg(lastComponent(path));
}

void Snapshot::recordSubUmbrella(const char* path) {
    if (_snapshotPath == NULL) {
        std::string copy(path);
        queue([=, this]() { recordSubUmbrella(copy.c_str()); });
        return;
    }
    if (!_recordUmbrellaFiles)
        return;
    const char* name = lastComponent(path);
    // A path ending in "Foo" is copied to frameworks/Foo.framework/Foo, the layout that -framework
    // lookups expect.
    std::string dir = std::string(frameworksString) + "/" + name + ".framework";
    copyFileToSnapshot(path, dir.c_str());
    addFrameworkArg(keep(name));
}

void Snapshot::recordAssertionMessage(const char* format, ...) {
    const char* message;
    va_list args;
    va_start(args, format);
    try {
        // If formatting throws, the message is dropped and the exception goes no further; va_end
        // runs on both ways out.
        message = vformatNew(format, args);
    } catch (const char*) {
        va_end(args);
        return;
    }
    va_end(args);
    if (_snapshotPath == NULL) {
        std::string copy(message);
        std::free(const_cast<char*>(message));
        // The text is already formatted, so it goes back through "%s"; used as a format itself, a
        // percent sign in it would be read as a conversion.
        queue([=, this]() { recordAssertionMessage("%s", copy.c_str()); });
        return;
    }
    int fd = ::open(buildPath(NULL, assertFileString).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd != -1) {
        (void)writeAll(fd, message, std::strlen(message));
        ::close(fd);
    }
    std::free(const_cast<char*>(message));
}
