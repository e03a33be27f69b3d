// imageprint's front end and every listing: the load-information streams, the
// export trie (listing, graph and node dump), the classic tables and the
// link-edit side tables of an image, a universal file slice by slice.
#define main toolMain
#include "../src/other/imageprint.cpp"
#undef main

#include "ToolMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kafuzz::runTool("imageprint",
                    {"-rebase", "-bind", "-weak_bind", "-lazy_bind", "-export", "-opcodes", "-export_dot",
                     "-export_trie_nodes", "-shared_region", "-function_starts", "-dylibs", "-dr", "-data_in_code"},
                    data, size);
    return 0;
}
