// The `warning` and assertion handler of the tools that carry the shared
// readers (AtomPrint, imageprint, rebase). Each of them defines
// `kToolDiagnostics`, its own words, and includes this file once, in its one
// source file.
#ifndef KA_OTHER_TOOL_DIAGNOSTICS_HPP
#define KA_OTHER_TOOL_DIAGNOSTICS_HPP

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Diagnostics.h"

struct ToolDiagnostics {
    const char* warningPrefix;   // ahead of each warning line
    const char* assertionPrefix; // ahead of "Assertion failed: ..."
    bool abortsOnAssertion;      // abort() rather than exit with status 1
};

extern const ToolDiagnostics kToolDiagnostics;

// The readers' warnings: printed, not counted; the run goes on.
void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs(kToolDiagnostics.warningPrefix, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Internal-consistency failures end the run at once, without a snapshot.
void __assert_rtn(const char* function, const char* file, int line, const char* expression) {
    std::fprintf(stderr, "%sAssertion failed: (%s), function %s, file %s, line %d.\n", kToolDiagnostics.assertionPrefix,
                 expression, function, file, line);
    if (kToolDiagnostics.abortsOnAssertion)
        std::abort();
    std::exit(1);
}

#endif
