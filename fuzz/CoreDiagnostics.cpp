// `warning` and `__assert_rtn` for the fuzz targets that contain only the
// readers: warnings are dropped, and a failed internal check aborts, which
// libFuzzer reports with the stack and the input.
#include <cstdio>
#include <cstdlib>

#include "Diagnostics.h"

void warning(const char*, ...) {}

void __assert_rtn(const char* function, const char* file, int line, const char* expression) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file, line);
    std::abort();
}
