// frameprint's front end: an image's unwind table or an object's compact
// unwind records, a universal file slice by slice.
#define main toolMain
#include "../src/other/frameprint.cpp"
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kafuzz::runTool("frameprint", {}, data, size);
    return 0;
}
