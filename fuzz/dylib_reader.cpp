// The dylib reader: a dylib (or stub dylib, or a main executable or bundle
// offered as the bundle loader) of each supported architecture, as a link of
// that architecture reads it, then the names it exports looked up.
#include <sys/mman.h>

#include <memory>

#include "FuzzSupport.h"
#include "Options.h"
#include "macho_dylib_file.h"

namespace {

// The reader releases the mapping of what it parsed, so each input is copied
// into a mapping of its own, at the same place inside a reserved range.
constexpr size_t kReserved = size_t(64) << 20;
uint8_t* sReserved = nullptr;

// One link's options (a process has one at a time), switched to the
// architecture of each input.
Options& linkOptions() {
    static Options* options = [] {
        const char* args[] = {"ka", "-dylib", "-tarnos_version_min", "10.6"};
        return new Options(4, args);
    }();
    return *options;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sEmitWarnings = false;
    void* p = ::mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        std::abort();
    sReserved = static_cast<uint8_t*>(p);
    linkOptions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 28 || size > kReserved)
        return 0;
    uint32_t cpuType;
    uint32_t cpuSubType;
    std::memcpy(&cpuType, data + 4, 4);
    std::memcpy(&cpuSubType, data + 8, 4);
    if (cpuType != 7 && cpuType != 12 && cpuType != 0x01000007)
        return 0;
    linkOptions().setArchitecture(int32_t(cpuType), cpuType == 12 ? int32_t(cpuSubType) : 3);
    if (linkOptions().architecture() != int32_t(cpuType))
        linkOptions().setArchitecture(int32_t(cpuType), 9);
    if (::mmap(sReserved, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
        std::abort();
    std::memcpy(sReserved, data, size);
    ::mprotect(sReserved, size, PROT_READ);
    const bool bundleLoader = (data[size - 1] & 1) != 0;
    ka::dylib::File* file = nullptr;
    try {
        file = mach_o::dylib::parse(sReserved, size, "fuzz.dylib", 0, linkOptions(), ka::File::Ordinal(),
                                    bundleLoader, (data[size - 1] & 2) != 0);
        if (file != nullptr) {
            kafuzz::TouchingHandler handler;
            file->forEachAtom(handler);
            for (const char* name : {"_main", "_f", "_g", "_foo", "_bar", "_printf", "_malloc", "_exported"}) {
                file->justInTimeforEachAtom(name, handler);
                (void)file->hasWeakDefinition(name);
            }
            (void)file->installPath();
            (void)file->allSymbolsAreWeakImported();
        }
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
    }
    delete file;
    // Back to a reservation, whether or not the reader released the copy.
    if (::mmap(sReserved, kReserved, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
        MAP_FAILED)
        std::abort();
    return 0;
}
