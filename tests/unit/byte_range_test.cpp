// The checked accessor for file bytes: each access inside the range, at its
// edges and beyond them (including sizes and counts that would wrap a
// 64-bit sum), and the caller's failure text, literal or formatted.
#include "ByteRange.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Two 4-byte fields make 8 bytes with no padding, and the offsets and counts expected below rest
// on that size.
struct Record {
    uint32_t a;
    uint32_t b;
};

// What an access threw, or "" when it returned.
std::string failureOf(const std::function<void()>& access) {
    try {
        access();
    } catch (const char* text) {
        // Only a thrown C string is turned into a result; an exception of another type passes
        // through and fails the test. The text is copied into the returned string.
        return text;
    }
    // Empty means success, so a case that expects a failure must pass a non-empty text.
    return "";
}

TEST(ByteRange, AccessesInsideAndBeyondTheRange) {
    uint8_t bytes[16] = {'a', 'b', 0, 'c', 1, 0, 0, 0, 2, 0, 0, 0, 'x', 'y', 'z', 'w'};
    const ByteRange range(bytes, sizeof bytes);
    // This is 2^64 - 4, so adding 8 wraps to 4, which a plain comparison of the sum with 16 would
    // accept.
    constexpr uint64_t kHuge = ~uint64_t(0) - 3;
    struct Case {
        const char* what;
        std::function<void()> access;
        bool fails;
    };
    // A Record at 8 ends exactly at 16, while one at 9 would end at 17. For the wrapping array,
    // 2^61 records of 8 bytes come to 2^64, which is 0 in 64 bits.
    const Case cases[] = {
        {"sub of the whole range", [&] { (void)range.sub(0, 16, "out"); }, false},
        {"empty sub at the end", [&] { (void)range.sub(16, 0, "out"); }, false},
        {"sub one past the end", [&] { (void)range.sub(1, 16, "out"); }, true},
        {"sub whose sum wraps", [&] { (void)range.sub(8, kHuge, "out"); }, true},
        {"sub starting past the end", [&] { (void)range.sub(17, 0, "out"); }, true},
        {"from the end", [&] { (void)range.from(16, "out"); }, false},
        {"from past the end", [&] { (void)range.from(17, "out"); }, true},
        {"view at the last place it fits", [&] { (void)range.view<Record>(8, "out"); }, false},
        {"view one byte short", [&] { (void)range.view<Record>(9, "out"); }, true},
        {"view at an offset that wraps", [&] { (void)range.view<Record>(kHuge, "out"); }, true},
        {"array filling the range", [&] { (void)range.array<Record>(0, 2, "out"); }, false},
        {"array one record too long", [&] { (void)range.array<Record>(4, 2, "out"); }, true},
        {"array of no records at the end", [&] { (void)range.array<Record>(16, 0, "out"); }, false},
        {"array whose byte count wraps", [&] { (void)range.array<Record>(0, uint64_t(1) << 61, "out"); }, true},
        {"string ending inside", [&] { (void)range.string(0, "out"); }, false},
        {"string without its NUL", [&] { (void)range.string(12, "out"); }, true},
        {"string at the end", [&] { (void)range.string(16, "out"); }, true},
        {"subAt inside", [&] { (void)range.subAt(bytes + 4, 12, "out"); }, false},
        {"subAt before the range", [&] { (void)range.sub(4, 4, "out").subAt(bytes, 1, "out"); }, true},
        {"subAt past the range", [&] { (void)range.sub(0, 4, "out").subAt(bytes + 4, 1, "out"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the text, not just whether something was thrown, also checks that the caller's
        // message arrives unchanged.
        EXPECT_EQ(failureOf(c.access), c.fails ? "out" : "");
    }
    // Starts at 'c', takes the byte 1 and stops at the NUL at offset 5.
    EXPECT_STREQ(range.string(3, "out"), "c\x01");
    // Bytes 4 to 7 are 1, 0, 0, 0, which read as 1 on a little-endian host.
    EXPECT_EQ(range.view<Record>(4, "out").a, 1u);
    EXPECT_EQ(range.array<Record>(4, 1, "out")[0].b, 2u);
    // Equal addresses show that a sub-range refers to the same memory and holds no copy.
    EXPECT_EQ(range.sub(12, 4, "out").bytes(), bytes + 12);
    EXPECT_TRUE(ByteRange::fits(4, 12, 16));
    EXPECT_FALSE(ByteRange::fits(5, 12, 16));
}

TEST(ByteRange, FailureTextsAndWritableRanges) {
    uint8_t bytes[8] = {};
    const WritableByteRange writable(bytes, sizeof bytes);
    // A literal is thrown as it is, so a '%' in it stays.
    EXPECT_EQ(failureOf([&] { (void)writable.sub(9, 0, "100% outside"); }), "100% outside");
    // The record would need bytes 4 to 11 of 8, so the access fails and the arguments are
    // formatted into the text.
    EXPECT_EQ(failureOf([&] { (void)writable.view<Record>(4, "record %u of %s", 7u, "f.dylib"); }),
              "record 7 of f.dylib");
    // Field b lies at offset 4, so its lowest byte, 0x04, lands in bytes[4].
    writable.view<Record>(0, "out").b = 0x01020304;
    EXPECT_EQ(bytes[4], 0x04);
    // The read-only range made from the writable one still sees the value stored above.
    const ByteRange readOnly = writable;
    EXPECT_EQ(readOnly.view<Record>(0, "out").b, 0x01020304u);
}

} // namespace
