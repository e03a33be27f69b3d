#include "lto_file.h"

#include <llvm-c/lto.h>

namespace lto {

namespace {

// Whether the bytes are bitcode that may be built for `architecture`: a
// wrapper naming that cpu type, or bare bitcode, which names none.
bool bitcodeFor(const uint8_t* bytes, uint64_t length, uint32_t architecture) {
    if (length >= 20 && bytes[0] == 0xDE && bytes[1] == 0xC0 && bytes[2] == 0x17 && bytes[3] == 0x0B)
        return (uint32_t(bytes[16]) | uint32_t(bytes[17]) << 8 | uint32_t(bytes[18]) << 16 |
                uint32_t(bytes[19]) << 24) == architecture;
    return length >= 4 && bytes[0] == 'B' && bytes[1] == 'C' && bytes[2] == 0xC0 && bytes[3] == 0xDE;
}

} // namespace

ka::relocatable::File* parse(const uint8_t* bytes, uint64_t length, const char* path, time_t, ka::File::Ordinal,
                             uint32_t architecture, uint32_t, bool) {
    // The bitcode reader is not built yet: bitcode cannot take part in a link.
    if (bitcodeFor(bytes, length, architecture))
        throwf("%s is LLVM bitcode, which needs the bitcode reader and link-time optimization, not built yet", path);
    return NULL;
}

bool isObjectFile(const uint8_t* bytes, uint64_t length, uint32_t architecture, uint32_t) {
    return bitcodeFor(bytes, length, architecture);
}

const char* archName(const uint8_t*, uint64_t) {
    return NULL;
}

bool libLTOisLoaded() {
    return ::lto_get_version() != NULL;
}

const char* version() {
    return ::lto_get_version();
}

bool optimize(const std::vector<const ka::Atom*>&, ka::Internal&, const OptimizeOptions&, ka::File::AtomHandler&,
              std::vector<const ka::Atom*>&, std::vector<const char*>&) {
    // No bitcode file is ever read yet.
    return false;
}

} // namespace lto
