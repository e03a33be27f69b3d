// A range of bytes read from (or written to) an input file: a mapped file, a
// slice of a universal file, a load command, a table. Every read of untrusted
// bytes goes through it: a sub-range, a view of a record, an array of records
// and a NUL-terminated string, each checked to lie inside the range first,
// in 64-bit arithmetic that cannot wrap.
//
// Each checked access takes the caller's failure text: with no further
// arguments it is thrown as it is (a literal), otherwise it is a printf
// format handed to throwf with those arguments.
#ifndef KA_ABSTRACTION_BYTE_RANGE_HPP
#define KA_ABSTRACTION_BYTE_RANGE_HPP

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Diagnostics.h"

template <typename Byte>
class BasicByteRange {
    static_assert(sizeof(Byte) == 1, "a range of bytes");
    static constexpr bool kWritable = !std::is_const_v<Byte>;

    // The record type a view hands out: const unless the range is writable.
    template <typename T>
    using Viewed = std::conditional_t<kWritable, T, const T>;

public:
    constexpr BasicByteRange() = default;
    constexpr BasicByteRange(Byte* bytes, uint64_t length) : _bytes(bytes), _length(length) {}

    // A writable range is also a read-only one.
    template <typename Other, typename = std::enable_if_t<std::is_same_v<Other, std::remove_const_t<Byte>> &&
                                                          std::is_const_v<Byte>>>
    constexpr BasicByteRange(const BasicByteRange<Other>& other) : _bytes(other.bytes()), _length(other.length()) {}

    Byte* bytes() const { return _bytes; }
    uint64_t length() const { return _length; }
    Byte* end() const { return _bytes + _length; }

    // Whether [offset, offset + size) lies inside a container of `length` bytes.
    static constexpr bool fits(uint64_t offset, uint64_t size, uint64_t length) {
        return offset <= length && size <= length - offset;
    }

    // Whether [offset, offset + size) lies inside the range.
    bool contains(uint64_t offset, uint64_t size) const { return fits(offset, size, _length); }

    // The `size` bytes at `offset`.
    template <typename... Args>
    BasicByteRange sub(uint64_t offset, uint64_t size, const char* failure, Args... args) const {
        if (!contains(offset, size))
            fail(failure, args...);
        return BasicByteRange(_bytes + offset, size);
    }

    // The bytes from `offset` to the end of the range.
    template <typename... Args>
    BasicByteRange from(uint64_t offset, const char* failure, Args... args) const {
        if (offset > _length)
            fail(failure, args...);
        return BasicByteRange(_bytes + offset, _length - offset);
    }

    // The `size` bytes starting at `at`, a position given as a pointer (one
    // an earlier access of this range handed out).
    template <typename... Args>
    BasicByteRange subAt(const void* at, uint64_t size, const char* failure, Args... args) const {
        const uintptr_t start = reinterpret_cast<uintptr_t>(_bytes);
        const uintptr_t where = reinterpret_cast<uintptr_t>(at);
        if (where < start)
            fail(failure, args...);
        return sub(uint64_t(where - start), size, failure, args...);
    }

    // The record of type T at `offset`.
    template <typename T, typename... Args>
    Viewed<T>& view(uint64_t offset, const char* failure, Args... args) const {
        if (!contains(offset, sizeof(T)))
            fail(failure, args...);
        return *reinterpret_cast<Viewed<T>*>(_bytes + offset);
    }

    // `count` records of type T from `offset`.
    template <typename T, typename... Args>
    Viewed<T>* array(uint64_t offset, uint64_t count, const char* failure, Args... args) const {
        if (offset > _length || count > (_length - offset) / sizeof(T))
            fail(failure, args...);
        return reinterpret_cast<Viewed<T>*>(_bytes + offset);
    }

    // The NUL-terminated string at `offset`; its NUL lies inside the range.
    template <typename... Args>
    const char* string(uint64_t offset, const char* failure, Args... args) const {
        if (offset >= _length || std::memchr(_bytes + offset, '\0', size_t(_length - offset)) == nullptr)
            fail(failure, args...);
        return reinterpret_cast<const char*>(_bytes + offset);
    }

private:
    template <typename... Args>
    [[noreturn]] static void fail(const char* failure, Args... args) {
        if constexpr (sizeof...(Args) == 0)
            throw failure;
        else
            throwf(failure, args...);
    }

    Byte* _bytes = nullptr;
    uint64_t _length = 0;
};

using ByteRange = BasicByteRange<const uint8_t>;
using WritableByteRange = BasicByteRange<uint8_t>;

#endif
