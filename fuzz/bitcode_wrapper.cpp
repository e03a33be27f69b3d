// The bitcode reader's front: the wrapper header and the raw bitcode magic,
// checked before libLTO is asked anything. The fuzz build loads no libLTO
// (see CMakeLists.txt), so what passes the checks goes no further.
#include "FuzzSupport.h"
#include "lto_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kArchs[][2] = {{0x01000007, 3}, {7, 3}, {12, 9}, {12, 11}};
    try {
        if (const char* name = lto::archName(data, size))
            (void)std::strlen(name);
        for (const auto& arch : kArchs) {
            if (!lto::isObjectFile(data, size, arch[0], arch[1]))
                continue;
            ka::relocatable::File* file = lto::parse(data, size, "fuzz.bc", 0, ka::File::Ordinal(), arch[0], arch[1],
                                                     false);
            if (file != nullptr) {
                kafuzz::TouchingHandler handler;
                file->forEachAtom(handler);
            }
        }
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
    }
    return 0;
}
