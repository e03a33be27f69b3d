// Failures, warnings and internal-consistency checks.
//
// A failure is a thrown `const char*`: a literal for a fixed text, or a
// message formatted by throwf into memory that is never freed. Handlers that
// know more context catch the text and throw a longer one.
#ifndef KA_DIAGNOSTICS_H
#define KA_DIAGNOSTICS_H

#include <cstdarg>

[[noreturn]] void throwf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a newly allocated string of exactly the needed length (never freed).
const char* vformatNew(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
const char* formatNew(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints and counts one warning line. Each program that links the readers
// supplies its own definition (the linker's lives with its driver).
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process after an internal-consistency check failed. Supplied by
// each program; the linker's creates the link snapshot and prints a backtrace.
[[noreturn]] void __assert_rtn(const char* function, const char* file, int line, const char* expression);

// Fails on the code's own fault, whatever the input: the failure text is
// "internal error", then ": " and the formatted text when `format` is given.
// Every failure whose text starts so is raised here. The default, in
// InternalError.cpp, throws the text as any failure; a program may supply its
// own (the fuzz targets make it a finding, as they do a failed check).
[[noreturn]] void internalError(const char* format = nullptr, ...) __attribute__((format(printf, 1, 2)));

#define KA_ASSERT(e) ((e) ? (void)0 : __assert_rtn(__func__, __FILE__, __LINE__, #e))
// For checks whose report names something other than the expression.
#define KA_ASSERT_MSG(e, text) ((e) ? (void)0 : __assert_rtn(__func__, __FILE__, __LINE__, text))


// The linker's warning state. `-w` and `-fatal_warnings` are applied by the
// command line's pre-scan, the side file path comes from KA_WARN_FILE.
#include <atomic>
#include <cstdio>
extern bool sEmitWarnings;
extern bool sFatalWarnings;
extern std::atomic<int> sWarningsCount;
extern const char* sWarningsSideFilePath;
extern FILE* sWarningsSideFile;

#endif
