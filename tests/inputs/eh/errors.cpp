// libeh: the error classes and the function that throws them.
#include "eh.h"

// As the first non-inline virtual function, this makes the Itanium C++ ABI emit Error's vtable
// here.
Error::~Error() {}
const char* Error::kind() const { return "Error"; }
const char* IoError::kind() const { return "IoError"; }
const char* ParseError::kind() const { return "ParseError"; }

void failWith(int what) {
    switch (what) {
    case 0:
        return;
    case 1:
        throw IoError(10);
    case 2:
        throw ParseError(20, 7);
    case 3:
        throw Error(30);
    case 4:
        throw 42;
    case 5:
        throw "text";
    default:
        // A long does not match the int handler in guarded: 6 throws 30L, which passes through.
        throw 5L * what;
    }
}
