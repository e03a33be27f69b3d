// Environment settings read before and after the command line, the crash
// report annotation, and the hand-off to the classic linker.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Diagnostics.h"
#include "Options.h"

// Before normal option parsing, this code scans the arguments for a request to use the classic
// linker, keeping a copy of the command line in a shared buffer as it goes. If the request is
// found, the arguments are rewritten in place and the process is replaced, so control does not
// come back to the scan. Otherwise environment variables are read in two passes. The first sets
// starting values ahead of the command line, and the second mostly fills in what the command line
// left unset, so the two must not be swapped.
char crashReportAnnotation[kCrashReportAnnotationSize];

namespace {

// Appends to the annotation, cutting silently at the buffer's end.
void annotate(const char* text) {
    // Each call finds the end afresh from the terminator the previous call left, so used is at
    // most the size minus one and room cannot wrap below zero. In a 16-byte buffer holding 10
    // characters, room is 5.
    size_t used = std::strlen(crashReportAnnotation);
    size_t room = kCrashReportAnnotationSize - 1 - used;
    size_t length = std::strlen(text);
    if (length > room)
        length = room;
    std::memcpy(&crashReportAnnotation[used], text, length);
    crashReportAnnotation[used + length] = '\0';
}

// Only presence counts: a variable set to an empty string or to 0 still reads as set.
bool isSet(const char* name) { return std::getenv(name) != NULL; }

} // namespace

void Options::checkForClassic(int argc, const char* argv[]) {
    // The buffer is emptied first because annotate only appends.
    crashReportAnnotation[0] = '\0';
    const char* srcRoot = std::getenv("SRCROOT");
    if (srcRoot != NULL) {
        annotate("SRCROOT=");
        annotate(srcRoot);
        annotate("\n");
    }
    annotate("ka ");
    for (int i = 1; i < argc; ++i) {
        annotate(argv[i]);
        annotate(" ");
    }

    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        // The value after -arch or -o is stepped over, so an output file that happens to be named
        // -classic_linker does not trigger the hand-off.
        if (std::strcmp(arg, "-arch") == 0) {
            parseArch((i + 1 < argc) ? argv[i + 1] : NULL);
            ++i;
        } else if (std::strcmp(arg, "-o") == 0) {
            ++i;
        } else if (std::strcmp(arg, "-classic_linker") == 0) {
            // The option is removed by moving the rest down one place. With ka, -classic_linker,
            // a.o and argc 3, a.o moves to index 1, index 2 becomes NULL and 2 is passed on;
            // execvp needs that NULL to find the end.
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            argv[argc - 1] = NULL;
            warning("using ka_classic");
            gotoClassicLinker(argc - 1, argv);
        }
    }
}

void Options::gotoClassicLinker(int argc, const char* argv[]) {
    argv[0] = "ka_classic";
    // Only the first version option is rewritten, and its value, if there is one, becomes 10.5
    // whatever it was.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-quillos_version_min") == 0 || std::strcmp(argv[i], "-pell_version_min") == 0) {
            argv[i] = "-tarnos_version_min";
            if (i + 1 < argc)
                argv[i + 1] = "10.5";
            break;
        }
    }
    bool verbose = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-kext") == 0)
            argv[i] = "-r";
        else if (std::strcmp(argv[i], "-dynamic") == 0)
            argv[i] = "-static";
        else if (std::strcmp(argv[i], "-demangle") == 0)
            argv[i] = "-noprebind";
        else if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
    }
    if (verbose) {
        for (int i = 0; i < argc; ++i)
            std::printf("%s ", argv[i]);
        std::printf("\n");
        // Text still in the stdio buffer would be lost when exec replaces the process.
        std::fflush(stdout);
    }

    // The classic linker beside this executable first, then along PATH.
    char self[PATH_MAX];
    // readlink adds no terminator and cuts long paths silently, so a result that fills all 1024
    // bytes is treated as a failure.
    ssize_t length = ::readlink("/proc/self/exe", self, 1024);
    if (length > 0 && length < 1024) {
        self[length] = '\0';
        char* resolved = ::realpath(self, NULL);
        if (resolved != NULL) {
            std::string path(resolved);
            std::free(resolved);
            size_t lastSlash = path.rfind('/');
            if (lastSlash != std::string::npos) {
                // The slash is kept: /opt/bin/ka becomes /opt/bin/ and then /opt/bin/ka_classic.
                path.resize(lastSlash + 1);
                path += "ka_classic";
                argv[0] = strdup(path.c_str());
                ::execvp(argv[0], const_cast<char* const*>(argv));
            }
        }
    }
    ::execvp(argv[0], const_cast<char* const*>(argv));
    // exec returns only on failure, so reaching this point means nothing was started.
    std::fprintf(stderr, "can't exec ka_classic\n");
    std::exit(1);
}

void Options::parsePreCommandLineEnvironmentSettings() {
    if (isSet("KA_TRACE_ARCHIVES") || isSet("ZR_TRACE_ARCHIVES"))
        _traceArchives = true;
    if (isSet("KA_TRACE_DYLIBS") || isSet("ZR_TRACE_DYLIBS"))
        _traceDylibs = true;
    if (isSet("ZR_TRACE_DYLIB_SEARCHING"))
        _traceDylibSearching = true;
    if (isSet("KA_PRINT_OPTIONS"))
        _printOptions = true;
    // This must follow the two trace checks above, since the file name is read only when one of
    // those flags is on.
    if (_traceArchives || _traceDylibs)
        _traceOutputFile = std::getenv("KA_TRACE_FILE");
    if (isSet("KA_PRINT_ORDER_FILE_STATISTICS"))
        _printOrderFileStatistics = true;
    if (isSet("KA_SPLITSEGS_NEW_LIBRARIES"))
        _splitSegs = true;
    if (isSet("KA_NO_ENCRYPT"))
        _makeEncryptable = false;
    if (isSet("KA_ALLOW_CPU_SUBTYPE_MISMATCHES"))
        _allowSubTypeMismatches = true;
    sWarningsSideFilePath = std::getenv("KA_WARN_FILE");
    const char* vornPath = std::getenv("KA_VORN_PATH");
    if (vornPath != NULL)
        _vornInstallPath = vornPath;
    const char* snapshotDir = std::getenv("KA_DEBUG_SNAPSHOT");
    // An empty value still requests a snapshot in debug mode; it just leaves the snapshot path
    // alone.
    if (snapshotDir != NULL) {
        _snapshot.setSnapshotMode(Snapshot::snapshotModeDebug);
        if (snapshotDir[0] != '\0')
            _snapshot.setSnapshotPath(snapshotDir);
        _snapshotRequested = true;
    }
    const char* fifo = std::getenv("KA_PIPELINE_FIFO");
    if (fifo != NULL)
        _pipelineFifo = fifo;
}

void Options::parsePostCommandLineEnvironmentSettings() {
    if (_executablePath == NULL && _outputKind == kDynamicExecutable)
        _executablePath = _outputFilePath;
    if (_segAddrTablePath == NULL)
        _segAddrTablePath = std::getenv("KA_SEG_ADDR_TABLE");
    // Without a command line choice the environment decides both ways: an unset variable turns
    // prebinding off.
    if (!_prebindOnCommandLine)
        _prebind = isSet("KA_PREBIND");
    if (!_deadStrip && isSet("KA_DEAD_STRIP") &&
        (_outputKind == kDynamicExecutable || _outputKind == kDynamicLibrary || _outputKind == kBundle))
        _deadStrip = true;
    if (isSet("KA_WARN_COMMONS"))
        _warnCommons = true;
    const char* sourceVersion = std::getenv("ZR_ProjectSourceVersion");
    // Zero stands for no version given, so a version from the command line wins over the
    // environment.
    if (_sourceVersion == 0 && sourceVersion != NULL)
        _sourceVersion = parseVersionNumber64(sourceVersion);
}
