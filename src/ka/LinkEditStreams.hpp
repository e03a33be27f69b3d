// The loader's opcode streams: rebase, bind, weak bind and lazy bind. Each
// encoder turns the writer's records into a list of operations, folds
// repeated operations into their compact forms, and writes the bytes.
#ifndef KA_LINK_EDIT_STREAMS_HPP
#define KA_LINK_EDIT_STREAMS_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "LinkEdit.hpp"
#include "MachOConstants.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "StableRadixSort.h"
#include "ka.h"

namespace ka {
namespace tool {

// One operation of a stream before it becomes bytes: the opcode's high-nibble
// value, its operands (the immediate travels in operand1) and, for the
// symbol operation, the name. DONE (0 in every stream) ends each list.
struct StreamOperation {
    StreamOperation(uint8_t op, uint64_t p1, uint64_t p2 = 0, const char* s = NULL)
        : opcode(op), operand1(p1), operand2(p2), name(s) {}
    uint8_t opcode;
    uint64_t operand1;
    uint64_t operand2;
    const char* name;

    // The byte forms the streams share.
    enum Form {
        immediate,        // opcode | operand1
        immediateAndULEB, // opcode | operand1, then operand2
        oneULEB,          // opcode, then operand1
        twoULEBs,         // opcode, then operand1 and operand2
    };
    void write(ByteStream& out, Form form) const {
        const bool inImmediate = (form == immediate || form == immediateAndULEB);
        out.append_byte(inImmediate ? uint8_t(opcode | operand1) : opcode);
        if (form == oneULEB || form == twoULEBs)
            out.append_uleb128(operand1);
        if (form == immediateAndULEB || form == twoULEBs)
            out.append_uleb128(operand2);
    }
};

// The part of the opcode streams every encoder shares: the segment of an
// address, remembered while consecutive records stay inside it.
class SegmentSpan {
public:
    // Finds the segment holding `address`, whatever the current span.
    void lookUp(OutputFile& writer, ka::Internal& state, uint64_t address, const char* outsideMessage) {
        if (!writer.findSegment(state, address, &_start, &_end, &_index))
            throw outsideMessage;
        // The segment index travels in the 4-bit immediate of its opcode.
        if (_index > 15)
            throwf("address 0x%08llX lies in segment %u, but the loader information can name only segments 0 to "
                   "15",
                   (unsigned long long)address, _index);
    }
    // The operation that moves a stream from `current` to `address`: a step
    // inside the current segment, else a new segment and offset.
    StreamOperation stepTo(OutputFile& writer, ka::Internal& state, uint64_t address, uint64_t current,
                           uint8_t setSegmentOpcode, uint8_t addOpcode, const char* outsideMessage) {
        if (moveTo(writer, state, address, outsideMessage))
            return StreamOperation(setSegmentOpcode, _index, address - _start);
        return StreamOperation(addOpcode, address - current);
    }
    uint64_t start() const { return _start; }
    uint32_t index() const { return _index; }

private:
    // Finds the segment holding `address` unless the current span holds it;
    // true when the span changed.
    bool moveTo(OutputFile& writer, ka::Internal& state, uint64_t address, const char* outsideMessage) {
        if (_start <= address && address < _end)
            return false;
        lookUp(writer, state, address, outsideMessage);
        return true;
    }
    uint64_t _start = 0;
    uint64_t _end = 0;
    uint32_t _index = 0;
};

inline const char* const kBindingOutsideSegments = "binding address outside range of any segment";

// The compression passes rewrite a list in place, front to back, reading
// ahead of where they write; each stops at the DONE and ends the list with one.
class StreamCompression {
public:
    static constexpr uint8_t kDone = 0;

    // While `fold(op, next)` merges the next operation into `op` (and answers
    // true), the next one is consumed.
    template <typename Fold>
    static void foldFollowing(std::vector<StreamOperation>& ops, Fold fold) {
        size_t dst = 0;
        for (size_t src = 0; ops[src].opcode != kDone;) {
            StreamOperation op = ops[src++];
            while (fold(op, ops[src]))
                ++src;
            ops[dst++] = op;
        }
        finish(ops, dst);
    }

    // A run of at least `minRun` consecutive `stepOpcode` operations with one
    // operand d becomes `runOpcode`(run length, d).
    static void foldRuns(std::vector<StreamOperation>& ops, uint8_t stepOpcode, size_t minRun, uint8_t runOpcode) {
        size_t dst = 0;
        for (size_t src = 0; ops[src].opcode != kDone;) {
            const StreamOperation op = ops[src];
            size_t run = 1;
            if (op.opcode == stepOpcode) {
                while (ops[src + run].opcode == stepOpcode && ops[src + run].operand1 == op.operand1)
                    ++run;
            }
            if (op.opcode == stepOpcode && run >= minRun) {
                ops[dst++] = StreamOperation(runOpcode, run, op.operand1);
                src += run;
            } else {
                ops[dst++] = op;
                ++src;
            }
        }
        finish(ops, dst);
    }

private:
    static void finish(std::vector<StreamOperation>& ops, size_t length) {
        ops.erase(ops.begin() + long(length), ops.end());
        ops.push_back(StreamOperation(kDone, 0));
    }
};

template <typename A>
class RebaseInfoAtom : public LinkEditAtom {
public:
    RebaseInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "rebase info"; }
    void encode() override;

    typedef StreamOperation rebase_tmp;

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
    static constexpr uint64_t kPointerSize = sizeof(pint_t);

    static void compress(std::vector<rebase_tmp>& ops);
};

template <typename A>
ka::Section RebaseInfoAtom<A>::_s_section("__LINKEDIT", "__rebase", ka::Section::typeLinkEdit, true);

template <typename A>
void RebaseInfoAtom<A>::encode() {
    this->_encoded = true;
    // An executable that gave up its position independence is never slid.
    if (this->_options.positionIndependentExecutable() && this->_writer.pieDisabled())
        return;

    // By type, then address. Records of equal type and address are alike,
    // so any sort gives the same list; when all have one type (the usual
    // case) a radix sort by address does.
    std::vector<OutputFile::RebaseInfo>& info = this->_writer.rebaseInfo();
    const bool oneType = std::all_of(info.begin(), info.end(), [&](const OutputFile::RebaseInfo& r) {
        return r.type == info.front().type;
    });
    if (oneType) {
        stableRadixSort(info, [](const OutputFile::RebaseInfo& r) { return r.address; });
    } else {
        std::sort(info.begin(), info.end(), [](const OutputFile::RebaseInfo& l, const OutputFile::RebaseInfo& r) {
            if (l.type != r.type)
                return l.type < r.type;
            return l.address < r.address;
        });
    }

    std::vector<rebase_tmp> ops;
    ops.reserve(info.size() * 2 + 2);
    uint8_t type = 0;
    uint64_t address = uint64_t(-1);
    SegmentSpan span;
    for (const OutputFile::RebaseInfo& r : info) {
        if (r.type != type) {
            ops.push_back(rebase_tmp(REBASE_OPCODE_SET_TYPE_IMM, r.type));
            type = r.type;
        }
        if (r.address != address) {
            ops.push_back(span.stepTo(this->_writer, this->_state, r.address, address,
                                      REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, REBASE_OPCODE_ADD_ADDR_ULEB,
                                      kBindingOutsideSegments));
            address = r.address;
        }
        ops.push_back(rebase_tmp(REBASE_OPCODE_DO_REBASE_ULEB_TIMES, 1));
        address += kPointerSize;
    }
    ops.push_back(rebase_tmp(REBASE_OPCODE_DONE, 0));
    compress(ops);

    ByteStream& out = this->_encodedData;
    out.reserve(info.size() * 2);
    for (const rebase_tmp& op : ops) {
        if (op.opcode == REBASE_OPCODE_DONE)
            break;
        switch (op.opcode) {
        case REBASE_OPCODE_SET_TYPE_IMM:
        case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
        case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
            op.write(out, rebase_tmp::immediate);
            break;
        case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
            op.write(out, rebase_tmp::immediateAndULEB);
            break;
        case REBASE_OPCODE_ADD_ADDR_ULEB:
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
        case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
            op.write(out, rebase_tmp::oneULEB);
            break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
            op.write(out, rebase_tmp::twoULEBs);
            break;
        }
    }
    out.pad_to_size(unsigned(kPointerSize));
}

// Four passes over the operation list.
template <typename A>
void RebaseInfoAtom<A>::compress(std::vector<rebase_tmp>& ops) {
    // Consecutive rebases become one with the summed count.
    StreamCompression::foldFollowing(ops, [](rebase_tmp& op, const rebase_tmp& next) {
        if (op.opcode != REBASE_OPCODE_DO_REBASE_ULEB_TIMES || next.opcode != REBASE_OPCODE_DO_REBASE_ULEB_TIMES)
            return false;
        op.operand1 += next.operand1;
        return true;
    });
    // A single rebase followed by an address step becomes one operation.
    StreamCompression::foldFollowing(ops, [](rebase_tmp& op, const rebase_tmp& next) {
        if (op.opcode != REBASE_OPCODE_DO_REBASE_ULEB_TIMES || op.operand1 != 1 ||
            next.opcode != REBASE_OPCODE_ADD_ADDR_ULEB)
            return false;
        op = rebase_tmp(REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB, next.operand1);
        return true;
    });
    // Three or more rebase-and-steps of one step become a counted run.
    StreamCompression::foldRuns(ops, REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB, 3,
                                REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB);

    // Small steps and counts move into the immediate.
    for (rebase_tmp& op : ops) {
        if (op.opcode == REBASE_OPCODE_ADD_ADDR_ULEB && op.operand1 < 15 * kPointerSize &&
            (op.operand1 % kPointerSize) == 0) {
            op = rebase_tmp(REBASE_OPCODE_ADD_ADDR_IMM_SCALED, op.operand1 / kPointerSize);
        } else if (op.opcode == REBASE_OPCODE_DO_REBASE_ULEB_TIMES && op.operand1 < 15) {
            op = rebase_tmp(REBASE_OPCODE_DO_REBASE_IMM_TIMES, op.operand1);
        }
    }
}

// The operations of the bind and weak-bind streams, and the compression and
// writing they share.
class BindingOperations {
public:
    typedef StreamOperation binding_tmp;

    // The state the operations of one stream carry from record to record.
    struct State {
        const char* symbol = NULL;
        uint8_t flags = 0;
        // The bind stream sets the symbol again when only its flags change
        // (one name imported weakly by one reference and not by another).
        bool flagsChangeSymbol = false;
        uint8_t type = 0;
        uint64_t address = uint64_t(-1);
        int64_t addend = 0;
        SegmentSpan span;
    };

    // Name, type, address and addend steps of one record, then its DO_BIND.
    static void addRecord(std::vector<binding_tmp>& ops, State& state, const OutputFile::BindingInfo& info,
                          OutputFile& writer, ka::Internal& linkState, uint64_t pointerSize, bool markersOnly) {
        // Names are compared by text: two copies of one name set it once.
        if (state.symbol == NULL || std::strcmp(state.symbol, info.symbolName) != 0 ||
            (state.flagsChangeSymbol && info.flags != state.flags)) {
            ops.push_back(binding_tmp(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM, info.flags, 0, info.symbolName));
            state.symbol = info.symbolName;
            state.flags = info.flags;
        }
        if (markersOnly)
            return;
        if (info.type != state.type) {
            ops.push_back(binding_tmp(BIND_OPCODE_SET_TYPE_IMM, info.type));
            state.type = info.type;
        }
        if (info.address != state.address) {
            ops.push_back(state.span.stepTo(writer, linkState, info.address, state.address,
                                            BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, BIND_OPCODE_ADD_ADDR_ULEB,
                                            kBindingOutsideSegments));
        }
        if (int64_t(info.addend) != state.addend) {
            ops.push_back(binding_tmp(BIND_OPCODE_SET_ADDEND_SLEB, info.addend));
            state.addend = int64_t(info.addend);
        }
        ops.push_back(binding_tmp(BIND_OPCODE_DO_BIND, 0));
        state.address = info.address + pointerSize;
    }

    // Three passes over the operation list.
    static void compress(std::vector<binding_tmp>& ops, uint64_t pointerSize) {
        // A bind followed by an address step becomes one operation.
        StreamCompression::foldFollowing(ops, [](binding_tmp& op, const binding_tmp& next) {
            if (op.opcode != BIND_OPCODE_DO_BIND || next.opcode != BIND_OPCODE_ADD_ADDR_ULEB)
                return false;
            op = binding_tmp(BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB, next.operand1);
            return true;
        });
        // Two or more bind-and-steps of one step become a counted run.
        StreamCompression::foldRuns(ops, BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB, 2,
                                    BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB);

        // Small steps and ordinals move into the immediate.
        for (binding_tmp& op : ops) {
            if (op.opcode == BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB && op.operand1 < 15 * pointerSize &&
                (op.operand1 % pointerSize) == 0) {
                op = binding_tmp(BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED, op.operand1 / pointerSize);
            } else if (op.opcode == BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB && op.operand1 <= 15) {
                op = binding_tmp(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, op.operand1);
            }
        }
    }

    // The bytes of the operations up to the first DONE (not written).
    static void write(const std::vector<binding_tmp>& ops, ByteStream& out) {
        for (const binding_tmp& op : ops) {
            switch (op.opcode) {
            case BIND_OPCODE_DONE:
                return;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
            case BIND_OPCODE_SET_TYPE_IMM:
            case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
            case BIND_OPCODE_DO_BIND:
                op.write(out, binding_tmp::immediate);
                break;
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                out.append_byte(uint8_t(op.opcode | (op.operand1 & BIND_IMMEDIATE_MASK)));
                break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                op.write(out, binding_tmp::immediate);
                out.append_string(op.name);
                break;
            case BIND_OPCODE_SET_ADDEND_SLEB:
                out.append_byte(op.opcode);
                out.append_sleb128(int64_t(op.operand1));
                break;
            case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                op.write(out, binding_tmp::immediateAndULEB);
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
            case BIND_OPCODE_ADD_ADDR_ULEB:
            case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
                op.write(out, binding_tmp::oneULEB);
                break;
            case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
                op.write(out, binding_tmp::twoULEBs);
                break;
            }
        }
    }
};

template <typename A>
class BindingInfoAtom : public LinkEditAtom {
public:
    BindingInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "binding info"; }
    void encode() override;

    typedef BindingOperations::binding_tmp binding_tmp;
    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
};

template <typename A>
ka::Section BindingInfoAtom<A>::_s_section("__LINKEDIT", "__binding", ka::Section::typeLinkEdit, true);

// Library ordinal, then name text, then type, then address: a total order,
// so records of one name are together and each name is set once per library.
inline bool bindingInfoBefore(const OutputFile::BindingInfo& l, const OutputFile::BindingInfo& r) {
    if (l.libraryOrdinal != r.libraryOrdinal)
        return l.libraryOrdinal < r.libraryOrdinal;
    const int names = std::strcmp(l.symbolName, r.symbolName);
    if (names != 0)
        return names < 0;
    if (l.type != r.type)
        return l.type < r.type;
    return l.address < r.address;
}

template <typename A>
void BindingInfoAtom<A>::encode() {
    std::vector<OutputFile::BindingInfo>& info = this->_writer.bindingInfo();
    std::stable_sort(info.begin(), info.end(), bindingInfoBefore);

    std::vector<binding_tmp> ops;
    ops.reserve(info.size() * 3 + 1);
    BindingOperations::State state;
    state.flagsChangeSymbol = true;
    bool first = true;
    int ordinal = 0;
    for (const OutputFile::BindingInfo& b : info) {
        if (first || b.libraryOrdinal != ordinal) {
            if (b.libraryOrdinal > 0)
                ops.push_back(binding_tmp(BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB, uint64_t(b.libraryOrdinal)));
            else
                ops.push_back(binding_tmp(BIND_OPCODE_SET_DYLIB_SPECIAL_IMM, uint64_t(int64_t(b.libraryOrdinal))));
            ordinal = b.libraryOrdinal;
            first = false;
        }
        BindingOperations::addRecord(ops, state, b, this->_writer, this->_state, sizeof(pint_t), false);
    }
    ops.push_back(binding_tmp(BIND_OPCODE_DONE, 0));
    BindingOperations::compress(ops, sizeof(pint_t));

    this->_encodedData.reserve(info.size() * 2);
    BindingOperations::write(ops, this->_encodedData);
    this->_encodedData.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

template <typename A>
class WeakBindingInfoAtom : public LinkEditAtom {
public:
    WeakBindingInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "weak binding info"; }
    void encode() override;

    // Name text, then type, then address: a name's definition markers (type
    // 0) come before its weak binds.
    struct WeakBindingSorter {
        bool operator()(const OutputFile::BindingInfo& l, const OutputFile::BindingInfo& r) const {
            const int names = std::strcmp(l.symbolName, r.symbolName);
            if (names != 0)
                return names < 0;
            if (l.type != r.type)
                return l.type < r.type;
            return l.address < r.address;
        }
    };

    typedef BindingOperations::binding_tmp binding_tmp;
    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
};

template <typename A>
ka::Section WeakBindingInfoAtom<A>::_s_section("__LINKEDIT", "__weak_binding", ka::Section::typeLinkEdit, true);

template <typename A>
void WeakBindingInfoAtom<A>::encode() {
    this->_encoded = true;
    std::vector<OutputFile::BindingInfo>& info = this->_writer.weakBindingInfo();
    if (info.empty())
        return;
    std::stable_sort(info.begin(), info.end(), WeakBindingSorter());

    std::vector<binding_tmp> ops;
    ops.reserve(info.size());
    BindingOperations::State state;
    for (const OutputFile::BindingInfo& b : info) {
        BindingOperations::addRecord(ops, state, b, this->_writer, this->_state, sizeof(pint_t),
                                     b.type == BIND_TYPE_OVERRIDE_OF_WEAKDEF_IN_DYLIB);
    }
    ops.push_back(binding_tmp(BIND_OPCODE_DONE, 0));
    BindingOperations::compress(ops, sizeof(pint_t));

    this->_encodedData.reserve(info.size() * 2);
    BindingOperations::write(ops, this->_encodedData);
    this->_encodedData.append_byte(BIND_OPCODE_DONE);
    this->_encodedData.pad_to_size(sizeof(pint_t));
}

// One self-contained record per lazy pointer, each ended by DONE; the offset
// of each record goes to the writer for the helper that hands it to the
// binder.
template <typename A>
class LazyBindingInfoAtom : public LinkEditAtom {
public:
    LazyBindingInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "lazy binding info"; }
    void encode() override;

    static ka::Section _s_section;

private:
    typedef typename A::P::uint_t pint_t;
};

template <typename A>
ka::Section LazyBindingInfoAtom<A>::_s_section("__LINKEDIT", "__lazy_binding", ka::Section::typeLinkEdit, true);

template <typename A>
void LazyBindingInfoAtom<A>::encode() {
    ByteStream& out = this->_encodedData;
    const std::vector<OutputFile::BindingInfo>& info = this->_writer.lazyBindingInfo();
    out.reserve(info.size() * 16);
    for (const OutputFile::BindingInfo& b : info) {
        this->_writer.setLazyBindingInfoOffset(b.address, uint32_t(out.size()));
        SegmentSpan span;
        span.lookUp(this->_writer, this->_state, b.address, "lazy binding address outside range of any segment");
        out.append_byte(uint8_t(BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | span.index()));
        out.append_uleb128(b.address - span.start());
        if (b.libraryOrdinal <= 0) {
            out.append_byte(uint8_t(BIND_OPCODE_SET_DYLIB_SPECIAL_IMM | (b.libraryOrdinal & BIND_IMMEDIATE_MASK)));
        } else if (b.libraryOrdinal <= 15) {
            out.append_byte(uint8_t(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | b.libraryOrdinal));
        } else {
            out.append_byte(BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB);
            out.append_uleb128(uint64_t(b.libraryOrdinal));
        }
        out.append_byte(uint8_t(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM | b.flags));
        out.append_string(b.symbolName);
        out.append_byte(BIND_OPCODE_DO_BIND);
        out.append_byte(BIND_OPCODE_DONE);
    }
    out.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

} // namespace tool
} // namespace ka

#endif
