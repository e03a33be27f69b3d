// The default internalError: the failure thrown as text. It has a file of its
// own so that a program that supplies its own (the fuzz targets) keeps this
// one out.
#include "Diagnostics.h"

void internalError(const char* format, ...) {
    if (format == nullptr)
        throw "internal error";
    va_list args;
    va_start(args, format);
    const char* detail = vformatNew(format, args);
    va_end(args);
    throwf("internal error: %s", detail);
}
