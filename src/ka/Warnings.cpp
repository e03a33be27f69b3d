// The linker's own warning and assertion handlers.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Diagnostics.h"
#include "Snapshot.h"

// Prints the linker's warnings and ends the process when an assertion fails. A warning is counted,
// formatted once, then written to stderr and, if a path is set, to a side file that stays open
// between calls. A failed assertion first completes a debug snapshot if one exists, then prints
// the call stack and the failed expression, and exits with status 1.
bool sEmitWarnings = true;
bool sFatalWarnings = false;
std::atomic<int> sWarningsCount{0};
const char* sWarningsSideFilePath = NULL;
FILE* sWarningsSideFile = NULL;

void warning(const char* format, ...) {
    // Counted before the check below, so suppressed warnings are in the total too.
    ++sWarningsCount;
    if (!sEmitWarnings)
        return;
    // Opened on the first printed warning; if that fails the handle stays NULL and the next
    // warning tries again.
    if (sWarningsSideFilePath != NULL && sWarningsSideFile == NULL)
        sWarningsSideFile = std::fopen(sWarningsSideFilePath, "a");

    va_list args;
    va_start(args, format);
    const char* message = vformatNew(format, args);
    va_end(args);

    std::fprintf(stderr, "ka: warning: %s\n", message);
    if (sWarningsSideFile != NULL) {
        std::fprintf(sWarningsSideFile, "ka: warning: %s\n", message);
        std::fflush(sWarningsSideFile);
    }
    std::free(const_cast<char*>(message));
}

void __assert_rtn(const char* func, const char* file, int line, const char* failedexpr) {
    // The snapshot records everything queued since the link began.
    Snapshot* snapshot = Snapshot::globalSnapshot;
    if (snapshot != NULL) {
        try {
            snapshot->setSnapshotMode(Snapshot::snapshotModeDebug);
            snapshot->createSnapshot();
            snapshot->recordAssertionMessage("Assertion failed: (%s), function %s, file %s, line %d.\n", failedexpr,
                                             func, file, line);
        } catch (const char*) {
            // A snapshot that cannot be completed does not stop the report.
        }
    }

    void* callStack[128];
    int depth = ::backtrace(callStack, 128);
    size_t bufLen = 1024;
    char* buffer = static_cast<char*>(std::malloc(bufLen));
    // Leaves out the outermost frame: a depth of 5 prints frames 0 to 3.
    for (int i = 0; i < depth - 1; ++i) {
        Dl_info info;
        const char* name = "???";
        long long offset = 0;
        if (dladdr(callStack[i], &info) != 0 && info.dli_sname != NULL) {
            name = info.dli_sname;
            offset = (long long)((const char*)callStack[i] - (const char*)info.dli_saddr);
            if (name[0] == '_' && name[1] == 'Z') {
                int status;
                // The demangler may reallocate the buffer, so it must come from malloc and the
                // returned pointer replaces it. On failure the mangled name is printed.
                char* demangled = abi::__cxa_demangle(name, buffer, &bufLen, &status);
                if (status == 0 && demangled != NULL) {
                    buffer = demangled;
                    name = demangled;
                }
            }
        }
        std::fprintf(stderr, "%d  %p  %s + %lld\n", i, callStack[i], name, offset);
        if (snapshot != NULL)
            snapshot->recordAssertionMessage("%d  %p  %s + %lld\n", i, callStack[i], name, offset);
    }
    if (snapshot != NULL && snapshot->snapshotPath() != NULL)
        std::fprintf(stderr, "A linker snapshot was created at:\n\t%s\n", snapshot->snapshotPath());
    std::fprintf(stderr, "ka: Assertion failed: (%s), function %s, file %s, line %d.\n", failedexpr, func, file,
                 line);
    // _exit does not flush stdio buffers, so this must come first.
    std::fflush(NULL);
    _exit(1);
}
