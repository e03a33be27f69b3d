// A C++ program whose inline function is defined twice: in the bitcode of
// eh_lib.cpp and in the ordinary object of eh_main.cpp (eh_main.s), whose
// definition the link keeps. The function throws, and the local whose
// destructor runs on the way out gives it an exception table.
#ifndef LTO_EH_INLINE_H
#define LTO_EH_INLINE_H

#include <cstdio>

struct Note {
    explicit Note(int v) : value(v) {}
    ~Note() { std::printf("leave checked %d\n", value); }
    int value;
};

__attribute__((noinline)) inline int checked(int x) {
    Note n(x);
    if (x < 0)
        throw x;
    return x * 2;
}

// eh_lib.cpp
int doubled(int x);

#endif
