// The slice records of a universal (fat) file: a big-endian header (magic,
// record count) followed by one 20-byte record per slice (cputype,
// cpusubtype, offset, size, align), big-endian whatever the host or the
// slices. Each reader and tool chooses its slices and words its own failures;
// reading the records and testing them against the file happens here.
#ifndef KA_ABSTRACTION_UNIVERSAL_FILE_HPP
#define KA_ABSTRACTION_UNIVERSAL_FILE_HPP

#include <cstdint>
#include <type_traits>

#include "Architectures.hpp"
#include "MachOConstants.hpp"

// One slice record, read.
struct UniversalSlice {
    uint32_t cputype;
    uint32_t cpusubtype;
    uint64_t offset;
    uint64_t size;
    bool inFile; // [offset, offset + size) lies inside the file
};

class UniversalFile {
public:
    // Whether the `length` bytes at `bytes` start with the universal magic.
    static bool recognise(const uint8_t* bytes, uint64_t length) {
        return length >= sizeof(fat_header) && get32(bytes) == FAT_MAGIC;
    }

    // `bytes` must have been recognised.
    UniversalFile(const uint8_t* bytes, uint64_t length) : _bytes(bytes), _length(length) {}

    uint32_t sliceCount() const { return get32(_bytes + 4); }

    // Whether the slice records lie inside the file; the caller tests this
    // (with its own words) before it reads a record.
    bool recordsFit() const {
        return sizeof(fat_header) + uint64_t(sliceCount()) * sizeof(fat_arch) <= _length;
    }

    UniversalSlice slice(uint32_t index) const {
        const uint8_t* record = _bytes + sizeof(fat_header) + uint64_t(index) * sizeof(fat_arch);
        UniversalSlice s;
        s.cputype = get32(record);
        s.cpusubtype = get32(record + 4);
        s.offset = get32(record + 8);
        s.size = get32(record + 12);
        s.inFile = s.offset <= _length && s.size <= _length - s.offset;
        return s;
    }

    // Calls `action(slice)` for each record, first to last; when `action`
    // returns bool, true stops the walk and is returned.
    template <typename Action>
    bool forEachSlice(Action&& action) const {
        const uint32_t count = sliceCount();
        for (uint32_t i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<decltype(action(slice(i))), bool>) {
                if (action(slice(i)))
                    return true;
            } else {
                action(slice(i));
            }
        }
        return false;
    }

private:
    static uint32_t get32(const uint8_t* p) { return BigEndian::get32(static_cast<const void*>(p)); }

    const uint8_t* _bytes;
    uint64_t _length;
};

#endif
