// ULEB128/SLEB128 codec: encodings at the boundaries, round trips, and the
// bounded decoders' malformed and too-big cases.
#include "LEB128.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One number and its unsigned encoding, shared by the encoder and both decoders, so a single row
// checks the round trip in both directions.
struct UlebCase {
    uint64_t value;
    Bytes encoding;
};

TEST(LEB128, UnsignedEncodingsAndRoundTrips) {
    // Each byte holds seven bits, lowest group first, and 0x80 marks that another byte follows.
    // 127 is the last one-byte value; 128 has a zero low group, so it becomes 0x80 then 0x01. For
    // 2^63, nine bytes cover bits 0 to 62 and the tenth byte carries bit 63 alone.
    const UlebCase cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {16383, {0xff, 0x7f}},
        {16384, {0x80, 0x80, 0x01}},
        {uint64_t(1) << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {UINT64_MAX, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    };
    for (const UlebCase& c : cases) {
        SCOPED_TRACE(c.value);
        // The vector starts non-empty because the encoder has to append. The comparison begins at
        // index 1, so an encoder that cleared the vector first would fail here.
        Bytes out{0xAA};
        leb128::appendULEB128(out, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.encoding);
        EXPECT_EQ(leb128::sizeULEB128(c.value), c.encoding.size());

        const uint8_t* p = c.encoding.data();
        const uint8_t* end = p + c.encoding.size();
        uint64_t value = 0;
        EXPECT_EQ(leb128::decodeULEB128(p, end, value), leb128::Status::ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(p, end);

        // The decoder above moved p to the end through its reference parameter, so p has to be
        // rewound before the second reader sees the same bytes.
        p = c.encoding.data();
        EXPECT_EQ(leb128::read_uleb128(p, end), c.value);
        EXPECT_EQ(p, end);
    }
}

struct SlebCase {
    int64_t value;
    Bytes encoding;
};

TEST(LEB128, SignedEncodingsAndRoundTrips) {
    // Bit 6 of the last byte is the sign. 64 has that bit set, so the single byte 0x40 would read
    // as -64; the extra 0x00 keeps it positive. In the other direction -65 leaves 0x3f in its low
    // group, which looks positive, so a closing 0x7f supplies the sign. The 64-bit maximum ends in
    // 0x00 for the same reason.
    const SlebCase cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {63, {0x3f}},
        {64, {0xc0, 0x00}},
        {-1, {0x7f}},
        {-64, {0x40}},
        {-65, {0xbf, 0x7f}},
        {-128, {0x80, 0x7f}},
        {127, {0xff, 0x00}},
        {std::numeric_limits<int64_t>::max(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}},
        {std::numeric_limits<int64_t>::min(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}},
    };
    for (const SlebCase& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out;
        leb128::appendSLEB128(out, c.value);
        EXPECT_EQ(out, c.encoding);
        EXPECT_EQ(leb128::sizeSLEB128(c.value), c.encoding.size());

        const uint8_t* p = c.encoding.data();
        const uint8_t* end = p + c.encoding.size();
        int64_t value = 0;
        EXPECT_EQ(leb128::decodeSLEB128(p, end, value), leb128::Status::ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(p, end);

        p = c.encoding.data();
        EXPECT_EQ(leb128::read_sleb128(p, end), c.value);
        EXPECT_EQ(p, end);
    }
}

// A number followed by more data: decoding stops right after it.
TEST(LEB128, DecodingStopsAfterTheNumber) {
    // The low seven bits give 0x65 = 101, 0x0e = 14 and 0x26 = 38, so the value is 101 + 14 * 128
    // + 38 * 16384 = 624485. 0x26 has no continuation bit and ends the number; 0x99 belongs to
    // whatever follows.
    const Bytes bytes{0xe5, 0x8e, 0x26, 0x99};
    const uint8_t* p = bytes.data();
    EXPECT_EQ(leb128::read_uleb128(p, bytes.data() + bytes.size()), 624485u);
    EXPECT_EQ(p, bytes.data() + 3);

    // Skipping stops there too, at any length, and at the bound for a number
    // that runs into it.
    const Bytes elevenBytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x99};
    // Skipping looks only at continuation bits, so eleven bytes pass although a 64-bit value needs
    // at most ten.
    p = elevenBytes.data();
    leb128::skipLEB128(p, elevenBytes.data() + elevenBytes.size());
    EXPECT_EQ(p, elevenBytes.data() + 11);
    p = bytes.data();
    // The bound falls after 0x8e, which still asks for another byte. Skipping ends at the bound
    // and reports nothing, unlike the readers, which throw on such input.
    leb128::skipLEB128(p, bytes.data() + 2);
    EXPECT_EQ(p, bytes.data() + 2);
}

struct BadCase {
    const char* label;
    Bytes bytes;
    size_t length; // bytes inside the bound; the rest lies beyond `end`
    leb128::Status ulebStatus;
    const char* ulebText;
    leb128::Status slebStatus;
    const char* slebText; // nullptr: the tools' reader accepts the number
};

TEST(LEB128, MalformedAndTooBig) {
    using S = leb128::Status;
    // Nine full bytes use up bits 0 to 62, which leaves room for one bit in the tenth. A payload
    // of 2 would land on bit 64.
    const Bytes ff9then02{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02};
    const Bytes elevenBytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    // The parentheses matter: they make ten bytes of 0xff, where braces would make a vector of the
    // two elements 10 and 0xff.
    const Bytes tenContinued(10, 0xff);
    const BadCase cases[] = {
        {"empty", {}, 0, S::malformed, "malformed uleb128", S::malformed, "malformed sleb128"},
        {"last byte missing", {0xff}, 1, S::malformed, "malformed uleb128", S::malformed, "malformed sleb128"},
        // The terminating byte lies just past the bound and must not be read.
        {"terminator beyond end", {0x80, 0x00}, 1, S::malformed, "malformed uleb128", S::malformed,
         "malformed sleb128"},
        {"tenth byte carries 2", ff9then02, 10, S::tooBig, "uleb128 too big", S::tooBig, nullptr},
        {"eleven bytes", elevenBytes, 11, S::tooBig, "uleb128 too big", S::tooBig, nullptr},
        // The unsigned reader finds the lost bits at the tenth byte, before
        // the end; the signed one runs into the end.
        {"ten continued bytes", tenContinued, 10, S::tooBig, "uleb128 too big", S::malformed, "malformed sleb128"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const uint8_t* start = c.bytes.data();
        const uint8_t* end = start + c.length;

        const uint8_t* p = start;
        // The 7 is a marker value: after a failed decode both it and p must be unchanged, so
        // callers can report the position where the bad number starts.
        uint64_t u = 7;
        EXPECT_EQ(leb128::decodeULEB128(p, end, u), c.ulebStatus);
        EXPECT_EQ(p, start);
        EXPECT_EQ(u, 7u);
        // The throwing reader raises a plain C string, so the handler catches const char* and
        // compares the text. p needs no rewind here because the failed decode left it at the
        // start.
        try {
            leb128::read_uleb128(p, end);
            ADD_FAILURE() << "read_uleb128 accepted it";
        } catch (const char* text) {
            EXPECT_STREQ(text, c.ulebText);
        }

        p = start;
        int64_t s = 7;
        EXPECT_EQ(leb128::decodeSLEB128(p, end, s), c.slebStatus);
        // A null text marks the rows where the signed decoder reports tooBig yet still moves p
        // past the number, and where read_sleb128 returns normally. In the other rows it leaves p
        // alone and the reader throws.
        if (c.slebText != nullptr) {
            EXPECT_EQ(p, start);
            try {
                leb128::read_sleb128(p, end);
                ADD_FAILURE() << "read_sleb128 accepted it";
            } catch (const char* text) {
                EXPECT_STREQ(text, c.slebText);
            }
        } else {
            // Longer than 64 bits: consumed whole, value not meaningful.
            EXPECT_EQ(p, end);
            p = start;
            leb128::read_sleb128(p, end);
            EXPECT_EQ(p, end);
        }
    }
}

} // namespace
