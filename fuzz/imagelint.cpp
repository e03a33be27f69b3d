// imagelint's checks over one image or universal file.
#define main toolMain
#include "../src/other/imagelint.cpp"
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kafuzz::runTool("imagelint", {}, data, size);
    return 0;
}
