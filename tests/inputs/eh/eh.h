// A C++ program that throws: exceptions cross object files and the boundary
// between the main executable and its dylib (libeh), are caught by type and
// rethrown, and destructors run while the stack unwinds.
#ifndef EH_H
#define EH_H

#include <cstdio>

struct Error {
    explicit Error(int c) : code(c) {}
    virtual ~Error();
    virtual const char* kind() const;
    int code;
};

struct IoError : Error {
    explicit IoError(int c) : Error(c) {}
    const char* kind() const override;
};

struct ParseError : Error {
    ParseError(int c, int l) : Error(c), line(l) {}
    const char* kind() const override;
    int line;
};

typedef void (*Step)(int);

// libeh: throws what `what` names (errors.cpp); calls `step`, handles an int
// and rethrows a ParseError (guard.cpp).
void failWith(int what);
int guarded(Step step, int what);

// The main executable: recursion with a traced local at each level
// (deep.cpp).
void deep(int depth, int what);

#endif
