// The rebase and binding stream interpreters shared by the image tools.
//
// A compressed loader-information stream is a series of opcode bytes (high
// four bits the opcode, low four bits the immediate) with ULEB128, SLEB128
// and string operands. Two layers:
//
//   decodeOpcodes(family, stream, accepted, badOpcode, onOpcode)
//     One pass, no state: every opcode byte from the stream start, with its
//     operands read, goes to onOpcode(const Opcode&); returning false stops.
//     An opcode whose bit is clear in `accepted` fails with `badOpcode`
//     (printf format of the opcode byte, decimal) before its operands are
//     read. Operands are read with the bounded readers ("malformed uleb128",
//     "uleb128 too big", "malformed sleb128"); a symbol name without its NUL
//     inside the stream fails with "symbol name extends beyond the end of
//     the stream". The opcode dumps sit on this layer.
//
//   interpret(kind, stream, pointerSize, visitor)
//     The state machine over the same opcodes for one stream kind
//     (rebase, bind, weakBind, lazyBind): accepted opcodes and failure texts
//     per kind ("bad rebase opcode %d", "bad bind opcode %d", "unknown weak
//     bind opcode %d", "bad lazy bind opcode %d"); DONE ends the walk except
//     in the lazy-bind stream, where it ends one record and the next record
//     starts after it. The visitor may define, each optional:
//       uint64_t segmentStart(uint8_t index)   at SET_SEGMENT_AND_OFFSET
//                                              (its failures pass on);
//       bool opcode(const Opcode&, const StreamState&)
//                                              after the opcode changed the
//                                              state; false stops the walk;
//       bool record(const StreamState&)        one rebase or bind location
//                                              (state.address()); false stops.
//     interpret returns false when the visitor stopped it, else true.
//     A count of 0 gives no record. All address arithmetic is 64-bit and
//     wraps; counts and skips are the low 32 bits of their ULEB128.
//
// Bounds: nothing is read outside [stream.start, stream.end). Keeping each
// location inside the image (and so bounding the records a count can ask
// for) is the visitor's: it knows the segments.
#ifndef KA_OTHER_LOAD_STREAM_INTERPRETERS_HPP
#define KA_OTHER_LOAD_STREAM_INTERPRETERS_HPP

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ByteRange.hpp"
#include "Diagnostics.h"
#include "LEB128.hpp"
#include "MachOConstants.hpp"

namespace loadstreams {

struct Stream {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
};

enum class Family : uint8_t { rebase, bind };
enum class Kind : uint8_t { rebase, bind, weakBind, lazyBind };

inline constexpr Family familyOf(Kind kind) { return kind == Kind::rebase ? Family::rebase : Family::bind; }

// One bit per opcode value (opcode >> 4).
inline constexpr uint16_t opcodeBit(uint8_t opcode) { return uint16_t(1u << (opcode >> 4)); }
inline constexpr uint16_t kAllRebaseOpcodes = 0x01FF; // 0x00 to 0x80
inline constexpr uint16_t kAllBindOpcodes = 0x1FFF;   // 0x00 to 0xC0

// One opcode as read from the stream, with its operands.
struct Opcode {
    uint32_t offset = 0;    // of the opcode byte from the stream start
    uint8_t byte = 0;       // the whole byte
    uint8_t opcode = 0;     // high four bits
    uint8_t immediate = 0;  // low four bits
    uint64_t uleb = 0;      // first ULEB128 operand (ordinal, offset, count)
    uint64_t uleb2 = 0;     // second ULEB128 operand (skip)
    int64_t sleb = 0;       // SET_ADDEND_SLEB
    const char* symbol = nullptr; // SET_SYMBOL_TRAILING_FLAGS_IMM, inside the stream

    // SET_DYLIB_SPECIAL_IMM's ordinal: 0, or the immediate sign-extended
    // from four bits (0xF is -1, 0xE is -2 ...).
    int64_t specialOrdinal() const { return immediate == 0 ? 0 : int64_t(int8_t(uint8_t(0xF0 | immediate))); }
};

// The interpreter's state; a record is the state at the moment it is made.
struct StreamState {
    uint8_t segIndex = 0;
    bool segmentSet = false;
    uint64_t segStart = 0;
    uint64_t segOffset = 0;
    uint8_t type = 0;
    bool typeSet = false;
    // Bind streams.
    int64_t libraryOrdinal = 0;
    bool ordinalSet = false;
    const char* symbol = nullptr;
    uint8_t symbolFlags = 0;
    int64_t addend = 0;
    // Lazy-bind stream: offset of the current record's first opcode.
    uint32_t recordOffset = 0;

    uint64_t address() const { return segStart + segOffset; }
};

// Reads one opcode at `p` (inside `stream`) and its operands; `p` ends just
// past them.
inline Opcode readOpcode(Family family, const Stream& stream, const uint8_t*& p, uint16_t accepted,
                         const char* badOpcode) {
    Opcode op;
    op.offset = uint32_t(p - stream.start);
    op.byte = *p++;
    op.opcode = op.byte & 0xF0;
    op.immediate = op.byte & 0x0F;
    const uint16_t known = family == Family::rebase ? kAllRebaseOpcodes : kAllBindOpcodes;
    if ((opcodeBit(op.opcode) & accepted & known) == 0)
        throwf(badOpcode, int(op.byte));
    const uint8_t* const end = stream.end;
    if (family == Family::rebase) {
        switch (op.opcode) {
        case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
        case REBASE_OPCODE_ADD_ADDR_ULEB:
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
        case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
            op.uleb = leb128::read_uleb128(p, end);
            break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
            op.uleb = leb128::read_uleb128(p, end);
            op.uleb2 = leb128::read_uleb128(p, end);
            break;
        default:
            break;
        }
        return op;
    }
    switch (op.opcode) {
    case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
    case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
    case BIND_OPCODE_ADD_ADDR_ULEB:
    case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
        op.uleb = leb128::read_uleb128(p, end);
        break;
    case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
        op.uleb = leb128::read_uleb128(p, end);
        op.uleb2 = leb128::read_uleb128(p, end);
        break;
    case BIND_OPCODE_SET_ADDEND_SLEB:
        op.sleb = leb128::read_sleb128(p, end);
        break;
    case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM: {
        op.symbol = ByteRange(p, uint64_t(end - p)).string(0, "symbol name extends beyond the end of the stream");
        p += std::strlen(op.symbol) + 1;
        break;
    }
    default:
        break;
    }
    return op;
}

// The stateless pass of the opcode dumps.
template <typename OnOpcode>
void decodeOpcodes(Family family, const Stream& stream, uint16_t accepted, const char* badOpcode,
                   OnOpcode&& onOpcode) {
    const uint8_t* p = stream.start;
    while (p < stream.end) {
        const Opcode op = readOpcode(family, stream, p, accepted, badOpcode);
        if (!onOpcode(op))
            return;
    }
}

// The opcodes each stream kind accepts, and the failure for the others.
inline constexpr uint16_t acceptedOpcodes(Kind kind) {
    switch (kind) {
    case Kind::rebase:
        return kAllRebaseOpcodes;
    case Kind::bind:
        return kAllBindOpcodes;
    case Kind::weakBind: // no library opcodes: a weak binding names no library
        return uint16_t(kAllBindOpcodes & ~(opcodeBit(0x10) | opcodeBit(0x20) | opcodeBit(0x30)));
    case Kind::lazyBind: // one location per record
        return uint16_t(kAllBindOpcodes & ~(opcodeBit(0xA0) | opcodeBit(0xB0) | opcodeBit(0xC0)));
    }
    return 0;
}

inline constexpr const char* badOpcodeText(Kind kind) {
    switch (kind) {
    case Kind::rebase:
        return "bad rebase opcode %d";
    case Kind::bind:
        return "bad bind opcode %d";
    case Kind::weakBind:
        return "unknown weak bind opcode %d";
    case Kind::lazyBind:
        return "bad lazy bind opcode %d";
    }
    return "bad opcode %d";
}

namespace detail {

template <typename V>
uint64_t segmentStart(V& visitor, uint8_t index) {
    if constexpr (requires { visitor.segmentStart(index); })
        return visitor.segmentStart(index);
    else
        return 0;
}

template <typename V>
bool opcode(V& visitor, const Opcode& op, const StreamState& state) {
    if constexpr (requires { visitor.opcode(op, state); })
        return visitor.opcode(op, state);
    else
        return true;
}

template <typename V>
bool record(V& visitor, const StreamState& state) {
    if constexpr (requires { visitor.record(state); })
        return visitor.record(state);
    else
        return true;
}

} // namespace detail

// Walks one stream of `kind` and hands each location to the visitor.
template <typename Visitor>
bool interpret(Kind kind, const Stream& stream, unsigned pointerSize, Visitor&& visitor) {
    const Family family = familyOf(kind);
    const uint16_t accepted = acceptedOpcodes(kind);
    const char* const bad = badOpcodeText(kind);
    StreamState s;
    // `count` records, `step` bytes apart; false when the visitor stopped.
    auto records = [&](uint32_t count, uint64_t step) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!detail::record(visitor, s))
                return false;
            s.segOffset += step;
        }
        return true;
    };
    const uint8_t* p = stream.start;
    while (p < stream.end) {
        const Opcode op = readOpcode(family, stream, p, accepted, bad);
        bool go = true;
        if (family == Family::rebase) {
            switch (op.opcode) {
            case REBASE_OPCODE_DONE:
                return detail::opcode(visitor, op, s);
            case REBASE_OPCODE_SET_TYPE_IMM:
                s.type = op.immediate;
                s.typeSet = true;
                break;
            case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                s.segIndex = op.immediate;
                s.segStart = detail::segmentStart(visitor, op.immediate);
                s.segmentSet = true;
                s.segOffset = op.uleb;
                break;
            case REBASE_OPCODE_ADD_ADDR_ULEB:
                s.segOffset += op.uleb;
                break;
            case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
                s.segOffset += uint64_t(op.immediate) * pointerSize;
                break;
            case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
                go = records(op.immediate, pointerSize);
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
                go = records(uint32_t(op.uleb), pointerSize);
                break;
            case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                go = records(1, op.uleb + pointerSize);
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
                go = records(uint32_t(op.uleb), uint64_t(uint32_t(op.uleb2)) + pointerSize);
                break;
            }
        } else {
            switch (op.opcode) {
            case BIND_OPCODE_DONE:
                if (kind != Kind::lazyBind)
                    return detail::opcode(visitor, op, s);
                s.recordOffset = uint32_t(p - stream.start);
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
                s.libraryOrdinal = op.immediate;
                s.ordinalSet = true;
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
                s.libraryOrdinal = int32_t(uint32_t(op.uleb));
                s.ordinalSet = true;
                break;
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                s.libraryOrdinal = op.specialOrdinal();
                s.ordinalSet = true;
                break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                s.symbol = op.symbol;
                s.symbolFlags = op.immediate;
                break;
            case BIND_OPCODE_SET_TYPE_IMM:
                if (kind != Kind::lazyBind) {
                    s.type = op.immediate;
                    s.typeSet = true;
                }
                break;
            case BIND_OPCODE_SET_ADDEND_SLEB:
                if (kind != Kind::lazyBind)
                    s.addend = op.sleb;
                break;
            case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                s.segIndex = op.immediate;
                s.segStart = detail::segmentStart(visitor, op.immediate);
                s.segmentSet = true;
                s.segOffset = op.uleb;
                break;
            case BIND_OPCODE_ADD_ADDR_ULEB:
                s.segOffset += op.uleb;
                break;
            case BIND_OPCODE_DO_BIND:
                go = records(1, pointerSize);
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
                go = records(1, op.uleb + pointerSize);
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
                go = records(1, uint64_t(op.immediate) * pointerSize + pointerSize);
                break;
            case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
                go = records(uint32_t(op.uleb), uint64_t(uint32_t(op.uleb2)) + pointerSize);
                break;
            }
        }
        if (!go || !detail::opcode(visitor, op, s))
            return false;
    }
    return true;
}

} // namespace loadstreams

#endif
