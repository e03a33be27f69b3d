// The linker's warning state and handlers, for the fuzz targets that take the
// linker's library (kalink): defined here, they keep the library's own
// (src/ka/Warnings.cpp, which makes a link snapshot and ends the process with
// _exit, so that libFuzzer would neither see the failure nor keep the input)
// out of the program. A warning is formatted, so that the sanitizers see every
// name it reads, and dropped; a failed internal check is reported on the
// sanitizers' report stream (standard error may be closed, -close_fd_mask) and
// aborts, which libFuzzer reports with the stack and keeps the input
// (kafuzz::finding).
#include <cstdarg>
#include <cstdio>

#include "Diagnostics.h"
#include "FuzzSupport.h"

bool sEmitWarnings = true;
bool sFatalWarnings = false;
std::atomic<int> sWarningsCount{0};
const char* sWarningsSideFilePath = NULL;
FILE* sWarningsSideFile = NULL;

void warning(const char* format, ...) {
    ++sWarningsCount;
    va_list args;
    va_start(args, format);
    std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
}

void __assert_rtn(const char* function, const char* file, int line, const char* expression) {
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion failed: (%s), function %s, file %s, line %d.", expression, function,
                  file, line);
    kafuzz::finding(text);
}
