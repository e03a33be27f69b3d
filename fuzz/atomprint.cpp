// AtomPrint's front end: an object or bitcode file, listed with and without
// its debug notes.
#define main toolMain
#include "../src/other/AtomPrint.cpp"
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kafuzz::runTool("AtomPrint", {"-stabs"}, data, size);
    return 0;
}
