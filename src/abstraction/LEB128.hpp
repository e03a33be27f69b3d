// ULEB128 and SLEB128: 7 bits per byte, least significant group first, bit 7
// set on every byte but the last.
//
// Encoding appends to a byte vector. Decoding is bounded: it never reads at
// or past `end` and tells a number that runs off the end (malformed) from one
// that needs more than 64 bits (tooBig), so that each caller reports its own
// failure text. Skipping a number never fails: it stops at `end`. The tools'
// bounded readers, with their texts, are leb128::read_uleb128 and
// leb128::read_sleb128.
#ifndef KA_ABSTRACTION_LEB128_HPP
#define KA_ABSTRACTION_LEB128_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace leb128 {

enum class Status : uint8_t {
    ok,        // decoded; the position is just past the number
    malformed, // the number runs into the end of the data
    tooBig,    // the number needs more than 64 bits
};

// Number of bytes the encodings of `value` take.
inline unsigned sizeULEB128(uint64_t value) {
    const unsigned bits = 64 - unsigned(__builtin_clzll(value | 1));
    return (bits + 6) / 7;
}

inline unsigned sizeSLEB128(int64_t value) {
    unsigned n = 0;
    for (;;) {
        const uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7; // arithmetic shift
        ++n;
        if ((value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0))
            return n;
    }
}

inline void appendULEB128(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// Writes the encoding at `out`, which has room for it; returns the end.
inline uint8_t* writeULEB128(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = uint8_t(value | 0x80);
        value >>= 7;
    }
    *out++ = uint8_t(value);
    return out;
}

// Stops after the byte at which the remaining value is all sign bits and bit 6
// of that byte equals the sign.
inline void appendSLEB128(std::vector<uint8_t>& out, int64_t value) {
    for (;;) {
        const uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7; // arithmetic shift
        const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : uint8_t(byte | 0x80));
        if (done)
            return;
    }
}

// Decodes one ULEB128 number from [p, end). On ok, `value` holds it and `p`
// is just past it. On failure `p` and `value` are unchanged. The checks are
// made byte by byte in order: reaching `end` is malformed; a byte whose group
// would lose bits when shifted into 64 bits (so a tenth byte may carry only 0
// or 1, and an eleventh always fails) is tooBig.
inline Status decodeULEB128(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    uint64_t result = 0;
    unsigned shift = 0;
    const uint8_t* q = p;
    for (;;) {
        if (q >= end)
            return Status::malformed;
        const uint8_t byte = *q;
        if (shift >= 64)
            return Status::tooBig;
        const uint64_t slice = byte & 0x7F;
        if (((slice << shift) >> shift) != slice)
            return Status::tooBig;
        result |= slice << shift;
        ++q;
        if ((byte & 0x80) == 0)
            break;
        shift += 7;
    }
    p = q;
    value = result;
    return Status::ok;
}

// Decodes one SLEB128 number from [p, end), sign-extended from bit 6 of its
// last byte. On ok, `value` holds it and `p` is just past it. On malformed
// (the number runs into `end`) `p` and `value` are unchanged. tooBig means the
// number is terminated within bounds but its value does not fit in 64 bits
// (an eleventh byte, or a tenth byte that is not a sign extension of bit 63);
// then `value` holds its low 64 bits and `p` is just past it.
inline Status decodeSLEB128(const uint8_t*& p, const uint8_t* end, int64_t& value) {
    uint64_t result = 0;
    unsigned shift = 0;
    bool fits = true;
    uint8_t byte;
    const uint8_t* q = p;
    do {
        if (q >= end)
            return Status::malformed;
        byte = *q++;
        const uint64_t slice = byte & 0x7F;
        if (shift < 64)
            result |= slice << shift;
        if (shift == 63) {
            // Only bit 63 is left: the other six bits must repeat it.
            if (slice != 0 && slice != 0x7F)
                fits = false;
        } else if (shift > 63) {
            fits = false;
        }
        shift += 7;
    } while ((byte & 0x80) != 0);
    if (shift < 64 && (byte & 0x40) != 0)
        result |= ~uint64_t(0) << shift;
    p = q;
    value = int64_t(result);
    return fits ? Status::ok : Status::tooBig;
}

// Moves `p` past one LEB128 number of either kind, whatever its value; a
// number that runs into `end` leaves `p` at `end`.
inline void skipLEB128(const uint8_t*& p, const uint8_t* end) {
    while (p < end) {
        if ((*p++ & 0x80) == 0)
            return;
    }
}

// The tools' bounded readers. read_uleb128 fails with "malformed uleb128"
// when the number reaches `end` and "uleb128 too big" beyond 64 bits;
// read_sleb128 fails with "malformed sleb128" when the number reaches `end`
// and gives the low 64 bits of a longer number.
inline uint64_t read_uleb128(const uint8_t*& p, const uint8_t* end) {
    uint64_t value = 0;
    switch (decodeULEB128(p, end, value)) {
    case Status::ok:
        return value;
    case Status::malformed:
        throw "malformed uleb128";
    case Status::tooBig:
        break;
    }
    throw "uleb128 too big";
}

inline int64_t read_sleb128(const uint8_t*& p, const uint8_t* end) {
    int64_t value = 0;
    if (decodeSLEB128(p, end, value) == Status::malformed)
        throw "malformed sleb128";
    return value;
}

} // namespace leb128

#endif
