// rebase's front end: a dylib or bundle (or a universal file of them) moved
// to a new base address and rewritten in place; the choice of range comes
// from the input's last byte.
#include <unistd.h>

// The tool flushes every file system after each file it replaces; a fuzzing
// run replaces one file per input, so it skips that.
static void kaFuzzNoSync() {}
#define sync kaFuzzNoSync
#define main toolMain
#include "../src/other/rebase.cpp"
#undef sync
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The tool keeps its command line in globals; each run starts afresh.
    verbose = false;
    sLowAddress = sHighAddress = 0;
    sArchitectures.clear();
    sFiles.clear();
    if (size > 0 && (data[size - 1] & 1) != 0)
        kafuzz::runTool("rebase", {"-high_address", "0x90000000"}, data, size);
    else
        kafuzz::runTool("rebase", {"-low_address", "0x10000000"}, data, size);
    return 0;
}
