/*
 * Formats messages into heap strings and throws them; vformatNew measures the text first, then
 * writes it.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <cstdlib>

const char* vformatNew(const char* format, va_list args) {
    // Measuring uses up the list it reads, so it gets a copy and args stays fresh for the writing
    // pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        length = 0;
    char* text = static_cast<char*>(std::malloc(size_t(length) + 1));
    // A literal, because formatting this failure would need memory again.
    if (text == nullptr)
        throw "out of memory while formatting a message";
    std::vsnprintf(text, size_t(length) + 1, format, args);
    return text;
}

const char* formatNew(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformatNew(format, args);
    va_end(args);
    return text;
}

void throwf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = vformatNew(format, args);
    va_end(args);
    throw text;
}
