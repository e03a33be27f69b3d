// The export-trie reader (the dylib reader's and the image tools'): the bytes
// are a trie; every entry it yields is read.
#include <string>

#include "FuzzSupport.h"
#include "MachOTrie.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<mach_o::trie::Entry> entries;
    try {
        mach_o::trie::parseTrie(data, data + size, entries);
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
        return 0;
    }
    for (const mach_o::trie::Entry& e : entries) {
        volatile size_t sink = std::strlen(e.name);
        if (e.importName != nullptr)
            sink = sink + std::strlen(e.importName);
        (void)sink;
        std::free(const_cast<char*>(e.name));
    }
    return 0;
}
