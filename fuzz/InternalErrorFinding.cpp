// internalError for every fuzz target: an internal error is the code's own
// fault, whatever the input, and so a finding, as a failed internal check is
// (kafuzz::finding: reported, then abort, and libFuzzer keeps the input).
// Defined here, it keeps the library's own (src/ka/InternalError.cpp, which
// throws the text for the code to catch as any failure) out of the program.
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "Diagnostics.h"
#include "FuzzSupport.h"

void internalError(const char* format, ...) {
    std::string text = "internal error";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        const char* detail = vformatNew(format, args);
        va_end(args);
        text += ": ";
        text += detail;
        std::free(const_cast<char*>(detail));
    }
    kafuzz::finding(text);
}
