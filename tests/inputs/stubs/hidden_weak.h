// An inline function that the compiler keeps out of line: each object that
// uses it carries a weak definition it marks as one the link may hide.
#ifndef HIDDEN_WEAK_H
#define HIDDEN_WEAK_H
extern "C" int printf(const char*, ...);
extern "C" int lib_value(int x);

inline __attribute__((noinline)) int twice(int x) { return 2 * x + 1; }
#endif
