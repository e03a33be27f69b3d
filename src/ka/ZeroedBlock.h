// A block of zeroed memory for a large table that the main thread fills and
// reads at random.
#ifndef KA_ZEROED_BLOCK_H
#define KA_ZEROED_BLOCK_H

#include <cstddef>

namespace ka {

// A large block is a mapping of its own, aligned to 2 MB and offered to the
// system for 2 MB pages: it comes zeroed, faults in a few steps rather than
// one per page, and its random reads miss the address cache less. Where the
// system gives no such mapping, and for small blocks, the memory comes zeroed
// from the heap.
class ZeroedBlock {
public:
    ZeroedBlock() = default;
    explicit ZeroedBlock(size_t bytes);
    ~ZeroedBlock() { release(); }
    ZeroedBlock(const ZeroedBlock&) = delete;
    ZeroedBlock& operator=(const ZeroedBlock&) = delete;
    ZeroedBlock(ZeroedBlock&& other) noexcept { swap(other); }
    ZeroedBlock& operator=(ZeroedBlock&& other) noexcept {
        swap(other);
        return *this;
    }
    void swap(ZeroedBlock& other) noexcept;

    void* data() const { return _data; }

private:
    void release();

    void* _data = nullptr;
    // When the block is a mapping: its length; 0 for heap memory.
    size_t _mappedBytes = 0;
};

} // namespace ka

#endif
