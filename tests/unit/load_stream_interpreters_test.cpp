// The shared rebase and binding stream interpreters: the records each stream
// kind produces from hand-made streams covering every opcode and immediate
// form, the opcodes each kind refuses, and streams that end inside an
// operand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "other/LoadStreamInterpreters.hpp"

namespace {

using loadstreams::Kind;

// Segment n starts at 0x1000 * (n + 1).
struct Recorder {
    std::vector<std::string> lines;
    // A negative value never stops the walk. A positive n makes record() return false on its nth
    // call.
    int stopAfter = -1;

    // The interpreter calls this to turn a segment index into a base address, so index 2 gives
    // 0x3000 and index 1 gives 0x2000 in the expected lines below.
    uint64_t segmentStart(uint8_t index) { return 0x1000 * (uint64_t(index) + 1); }
    // Flattens the whole state into one line of text, so a test can compare every field at once. A
    // "?" after type or ord means the stream has not set that value, which tells a default 0 from
    // an explicit 0. A null symbol prints as "-".
    bool record(const loadstreams::StreamState& s) {
        char line[200];
        snprintf(line, sizeof line, "seg=%d 0x%llX type=%d%s ord=%lld%s sym=%s flags=%d addend=%lld rec=%u",
                 s.segIndex, (unsigned long long)s.address(), s.type, s.typeSet ? "" : "?", (long long)s.libraryOrdinal,
                 s.ordinalSet ? "" : "?", s.symbol ? s.symbol : "-", s.symbolFlags, (long long)s.addend,
                 s.recordOffset);
        lines.push_back(line);
        // The size is tested after the push, so the record that triggers the stop is kept: with
        // stopAfter 3, three lines remain and the third call returns false.
        return stopAfter < 0 || int(lines.size()) < stopAfter;
    }
};

// Drops the result of interpret() and returns only the records. Nothing is caught here, so a
// stream that is refused fails the calling test through the exception.
std::vector<std::string> run(Kind kind, const std::vector<uint8_t>& bytes, unsigned pointerSize = 8) {
    Recorder r;
    loadstreams::interpret(kind, {bytes.data(), bytes.data() + bytes.size()}, pointerSize, r);
    return r.lines;
}

// Returns the thrown text, or a fixed marker when nothing is thrown, so an accepted stream shows
// up as a mismatch. Records made before the failure are dropped.
std::string failure(Kind kind, const std::vector<uint8_t>& bytes) {
    Recorder r;
    try {
        loadstreams::interpret(kind, {bytes.data(), bytes.data() + bytes.size()}, 8, r);
    } catch (const char* msg) {
        return msg;
    }
    return "(no failure)";
}

// Each record moves the address on by one pointer, so the effect of an opcode shows in the address
// of the next record. For example, 0x70 0x08 records at 0x3068 and then adds 8 + 8, which puts the
// first record of 0x80 at 0x3078.
TEST(LoadStreamInterpreters, RebaseOpcodesAndImmediateForms) {
    // set type 1; segment 2 offset 0x10; rebase twice; add 0x20 (ULEB);
    // add 3 * pointer (scaled); rebase ULEB 2 times; rebase and add 0x8;
    // rebase 2 times skipping 0x10; done; a byte past DONE is never read.
    const std::vector<uint8_t> stream = {0x11, 0x22, 0x10, 0x52, 0x30, 0x20, 0x43, 0x60, 0x02,
                                         0x70, 0x08, 0x80, 0x02, 0x10, 0x00, 0xFF};
    const std::vector<std::string> x86_64 = run(Kind::rebase, stream, 8);
    const std::vector<std::string> want = {
        "seg=2 0x3010 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        "seg=2 0x3018 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        // 0x3020 + 0x20 + 3 * 8 = 0x3058
        "seg=2 0x3058 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        "seg=2 0x3060 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        "seg=2 0x3068 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        // + 0x8 + 8
        "seg=2 0x3078 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
        // + 0x10 + 8
        "seg=2 0x3090 type=1 ord=0? sym=- flags=0 addend=0 rec=0",
    };
    EXPECT_EQ(x86_64, want);
    // Four-byte pointers: the second record is 4 further on.
    const std::vector<std::string> x86 = run(Kind::rebase, {0x11, 0x22, 0x10, 0x52, 0x00}, 4);
    // An assertion rather than an expectation, because the next line indexes the second record.
    ASSERT_EQ(x86.size(), 2u);
    EXPECT_NE(x86[1].find("0x3014"), std::string::npos);
    // Counts of 0 make no record; a record before any segment is relative to 0.
    EXPECT_TRUE(run(Kind::rebase, {0x50, 0x60, 0x00, 0x80, 0x00, 0x05}).empty());
    const std::vector<std::string> noSegment = run(Kind::rebase, {0x51});
    ASSERT_EQ(noSegment.size(), 1u);
    // The address is 0 and not the 0x1000 that segmentStart(0) would give, so the segment base
    // counts only once a segment opcode has been read. The stream also has no DONE: running out of
    // bytes between opcodes is a normal end.
    EXPECT_EQ(noSegment[0], "seg=0 0x0 type=0? ord=0? sym=- flags=0 addend=0 rec=0");
}

TEST(LoadStreamInterpreters, BindOpcodesAndImmediateForms) {
    const std::vector<uint8_t> stream = {
        0x12,                         // ordinal 2 (immediate)
        0x40, '_', 'a', 0,            // symbol _a
        0x51,                         // type 1
        0x60, 0x7F,                   // addend -1
        0x71, 0x08,                   // segment 1 offset 8
        0x90,                         // bind at 0x2008
        0xA0, 0x10,                   // bind at 0x2010, then + 0x10 + 8
        0xB2,                         // bind at 0x2028, then + 2 * 8 + 8
        0x20, 0x81, 0x01,             // ordinal 129 (ULEB)
        0x41, '_', 'w', 0,            // weak import _w
        0x80, 0x08,                   // + 8
        0xC0, 0x02, 0x08,             // 2 times skipping 8
        0x3E,                         // special -2
        0x90,
        0x00,
    };
    // Ordinal, symbol, type and addend stay in force until an opcode replaces them. That is why _w
    // keeps type 1 and addend -1 from the start of the stream, and why the last record changes
    // only its ordinal. The flags come from the low four bits of the symbol opcode, 1 for 0x41.
    const std::vector<std::string> want = {
        "seg=1 0x2008 type=1 ord=2 sym=_a flags=0 addend=-1 rec=0",
        "seg=1 0x2010 type=1 ord=2 sym=_a flags=0 addend=-1 rec=0",
        "seg=1 0x2028 type=1 ord=2 sym=_a flags=0 addend=-1 rec=0",
        "seg=1 0x2048 type=1 ord=129 sym=_w flags=1 addend=-1 rec=0",
        "seg=1 0x2058 type=1 ord=129 sym=_w flags=1 addend=-1 rec=0",
        "seg=1 0x2068 type=1 ord=-2 sym=_w flags=1 addend=-1 rec=0",
    };
    EXPECT_EQ(run(Kind::bind, stream), want);
}

// A nonzero immediate has its upper four bits filled with ones whatever its own top bit is: 0x31
// becomes 0xF1, which is -15 and not 1. Zero is the exception and stays 0.
TEST(LoadStreamInterpreters, SpecialOrdinalsSignExtendFromFourBits) {
    struct Case {
        uint8_t byte;
        int64_t ordinal;
    } cases[] = {{0x30, 0}, {0x3F, -1}, {0x3E, -2}, {0x3D, -3}, {0x31, -15}};
    for (const Case& c : cases) {
        const std::vector<std::string> lines = run(Kind::bind, {c.byte, 0x90});
        ASSERT_EQ(lines.size(), 1u);
        // The space after the number matters: without it "ord=-1" would also match "ord=-15". It
        // also rejects "ord=0? ", so the 0x30 case proves that the ordinal was really set to 0.
        EXPECT_NE(lines[0].find("ord=" + std::to_string(c.ordinal) + " "), std::string::npos) << lines[0];
    }
}

// DONE separates lazy records instead of ending the stream, so the walk goes on to the last byte.
// The addend opcode is ignored, yet its operand 0x05 must still be consumed or it would be read as
// an opcode. rec gives the offset where each record's opcodes begin.
TEST(LoadStreamInterpreters, LazyRecordsRunPastDoneAndKeepTheirOffset) {
    // Two records, each ended by DONE; the second starts at offset 9. The
    // type and addend opcodes are read and dropped.
    const std::vector<uint8_t> stream = {0x72, 0x00, 0x11, 0x40, '_', 'a', 0, 0x90, 0x00,
                                         0x72, 0x08, 0x11, 0x52, 0x60, 0x05, 0x40, '_', 'b', 0, 0x90, 0x00};
    const std::vector<std::string> want = {
        "seg=2 0x3000 type=0? ord=1 sym=_a flags=0 addend=0 rec=0",
        "seg=2 0x3008 type=0? ord=1 sym=_b flags=0 addend=0 rec=9",
    };
    EXPECT_EQ(run(Kind::lazyBind, stream), want);
}

// The number in a refusal is the whole byte for rebase, bind and lazy kinds, immediate included:
// 0xF3 gives 243. Weak binds refuse all three ordinal forms. The "too big" case has ten 0xFF
// bytes, whose seven bits each exceed 64 bits, while 0x80 0x02 has its count but lacks the skip.
TEST(LoadStreamInterpreters, EachKindRefusesItsOpcodes) {
    struct Case {
        Kind kind;
        std::vector<uint8_t> bytes;
        const char* failure;
    } cases[] = {
        {Kind::rebase, {0x90}, "bad rebase opcode 144"},
        {Kind::rebase, {0xF3}, "bad rebase opcode 243"},
        {Kind::bind, {0xD0}, "bad bind opcode 208"},
        {Kind::weakBind, {0x11}, "unknown weak bind opcode 17"},
        {Kind::weakBind, {0x20, 0x01}, "unknown weak bind opcode 32"},
        {Kind::weakBind, {0x3F}, "unknown weak bind opcode 63"},
        {Kind::lazyBind, {0xA0, 0x10}, "bad lazy bind opcode 160"},
        {Kind::lazyBind, {0xB1}, "bad lazy bind opcode 177"},
        {Kind::lazyBind, {0xC0, 0x01, 0x01}, "bad lazy bind opcode 192"},
        // Refused before its operand is read.
        {Kind::lazyBind, {0xA0}, "bad lazy bind opcode 160"},
        // Streams that end inside an operand.
        {Kind::rebase, {0x22}, "malformed uleb128"},
        {Kind::rebase, {0x80, 0x02}, "malformed uleb128"},
        {Kind::rebase, {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, "uleb128 too big"},
        {Kind::bind, {0x60, 0xFF}, "malformed sleb128"},
        {Kind::bind, {0x40, '_', 'a'}, "symbol name extends beyond the end of the stream"},
        {Kind::bind, {0x40}, "symbol name extends beyond the end of the stream"},
    };
    for (const Case& c : cases) {
        // Names the row in the test output, since all rows share one expectation.
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(failure(c.kind, c.bytes), c.failure);
    }
}

TEST(LoadStreamInterpreters, TheVisitorCanStopTheWalkAndSeesEveryOpcode) {
    // The count FF FF FF FF 0F decodes to 4294967295, so a false return has to break the loop
    // inside a single opcode. If it were checked only between opcodes, the recorder would try to
    // store billions of lines.
    const std::vector<uint8_t> stream = {0x11, 0x20, 0x00, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00};
    Recorder r;
    r.stopAfter = 3;
    EXPECT_FALSE(loadstreams::interpret(Kind::rebase, {stream.data(), stream.data() + stream.size()}, 8, r));
    EXPECT_EQ(r.lines.size(), 3u);

    // The opcode hook sees each opcode once, after it changed the state.
    struct Opcodes {
        std::vector<uint32_t> offsets;
        // This visitor has only the opcode hook and Recorder has only the record hooks, so
        // interpret() must accept either set.
        bool opcode(const loadstreams::Opcode& op, const loadstreams::StreamState& s) {
            offsets.push_back(op.offset);
            if (op.opcode == BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM) {
                // The immediate of 0x48 is 8, and it is already in the state when the hook runs.
                EXPECT_EQ(s.symbolFlags, 8);
            }
            return true;
        }
    } o;
    // The symbol opcode takes bytes 0 to 3 and the segment opcode bytes 4 and 5, which gives the
    // offsets 0, 4, 6 and 7. DONE at 7 ends a weak stream, so the 0x90 after it is not reported.
    // The result is true because the visitor never asked to stop.
    const std::vector<uint8_t> weak = {0x48, '_', 's', 0, 0x71, 0x00, 0x90, 0x00, 0x90};
    EXPECT_TRUE(loadstreams::interpret(Kind::weakBind, {weak.data(), weak.data() + weak.size()}, 8, o));
    EXPECT_EQ(o.offsets, (std::vector<uint32_t>{0, 4, 6, 7}));
}

// Opcodes come out with raw operands: no addresses are computed and no records made. 0x90 0x01 is
// 0x10 + 128 = 144, and 0x80 0x7F as a signed value is -128. Operands an opcode does not use print
// as 0 or "-".
TEST(LoadStreamInterpreters, DecodingListsOperandsWithoutState) {
    const std::vector<uint8_t> stream = {0x72, 0x90, 0x01, 0x40, '_', 'x', 0, 0x60, 0x80, 0x7F, 0xC0, 0x03, 0x04, 0x00, 0x13};
    std::vector<std::string> ops;
    loadstreams::decodeOpcodes(loadstreams::Family::bind, {stream.data(), stream.data() + stream.size()},
                               loadstreams::kAllBindOpcodes, "unknown bind opcode %d",
                               [&](const loadstreams::Opcode& op) {
                                   char line[100];
                                   snprintf(line, sizeof line, "%u:%02X imm=%d %llu %llu %lld %s", op.offset, op.opcode,
                                            op.immediate, (unsigned long long)op.uleb, (unsigned long long)op.uleb2,
                                            (long long)op.sleb, op.symbol ? op.symbol : "-");
                                   ops.push_back(line);
                                   // Returning false at DONE ends the decoding, so the trailing
                                   // 0x13 is missing from the expected list while DONE itself is
                                   // in it.
                                   return op.opcode != BIND_OPCODE_DONE;
                               });
    const std::vector<std::string> want = {
        "0:70 imm=2 144 0 0 -", "3:40 imm=0 0 0 0 _x", "7:60 imm=0 0 0 -128 -", "10:C0 imm=0 3 4 0 -",
        "13:00 imm=0 0 0 0 -",
    };
    EXPECT_EQ(ops, want);
}

} // namespace
