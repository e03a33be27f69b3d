#include "lto_file.h"

#include <llvm-c/lto.h>

namespace lto {

ka::relocatable::File* parse(const uint8_t*, uint64_t, const char*, time_t, ka::File::Ordinal, uint32_t, uint32_t,
                             bool) {
    return NULL;
}

bool isObjectFile(const uint8_t*, uint64_t, uint32_t, uint32_t) {
    return false;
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
