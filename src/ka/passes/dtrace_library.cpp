// Where the DTrace pass finds the DTrace library: fixed when the linker is
// built. A program may supply its own object defining libraryPath() ahead of
// the linker's library; this one is then never linked in.
#include "dtrace.h"

#ifndef KA_DTRACE_LIBRARY
#error "KA_DTRACE_LIBRARY (the path of the DTrace library) must be set by the build"
#endif

const char* ka::passes::dtrace::libraryPath() { return KA_DTRACE_LIBRARY; }
