#include "ZeroedBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace ka {

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
// Below this a block comes from the heap.
constexpr size_t kSmallestMapped = size_t(1) << 20;
} // namespace

ZeroedBlock::ZeroedBlock(size_t bytes) {
    if (bytes >= kSmallestMapped) {
        // Mapped one large page longer than needed, then trimmed to an
        // aligned start and a whole number of large pages.
        const size_t length = (bytes + kLargePage - 1) & ~(kLargePage - 1);
        void* mapped = ::mmap(NULL, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
            const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
            if (aligned != start)
                ::munmap(mapped, aligned - start);
            if (aligned + length != start + length + kLargePage)
                ::munmap(reinterpret_cast<void*>(aligned + length), start + kLargePage - aligned);
#ifdef MADV_HUGEPAGE
            // Only advice: without it the block is the same, on small pages.
            ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
            _data = reinterpret_cast<void*>(aligned);
            _mappedBytes = length;
            return;
        }
    }
    _data = std::calloc(bytes != 0 ? bytes : 1, 1);
    if (_data == nullptr)
        throw std::bad_alloc();
}

void ZeroedBlock::swap(ZeroedBlock& other) noexcept {
    std::swap(_data, other._data);
    std::swap(_mappedBytes, other._mappedBytes);
}

void ZeroedBlock::release() {
    if (_mappedBytes != 0)
        ::munmap(_data, _mappedBytes);
    else
        std::free(_data);
    _data = nullptr;
    _mappedBytes = 0;
}

} // namespace ka
