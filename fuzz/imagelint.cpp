// imagelint's checks over one image or universal file.
#define main toolMain
#include "../src/other/imagelint.cpp"
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // (the tool names the file ahead of the text)
    kafuzz::runTool("imagelint", {}, {"imagelint failed: " + kafuzz::toolInput().path() + " "}, data, size);
    return 0;
}
