// The call-frame templates on hand-made records: counting, CIE decoding, the
// instruction table with its remember stack and failures, the compact
// encodings of x86_64 and i386 frames, and the section walk with its fixed
// messages and the bounds a damaged section must not cross.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ka/parsers/kestra/DwarfInstructions.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// An address space over one buffer placed at `base`; a read outside it throws.
template <typename PINT>
class BufferSpace {
public:
    // The parser templates take the address type from this name, so a 32-bit space makes their
    // address arithmetic wrap at 32 bits while the buffer bounds below are still computed in 64
    // bits.
    typedef PINT pint_t;
    BufferSpace(uint64_t b, const Bytes& bytes) : base(b), data(bytes) {}

    uint8_t get8(pint_t a) { return *at(a, 1); }
    uint16_t get16(pint_t a) { return load<uint16_t>(a); }
    uint32_t get32(pint_t a) { return load<uint32_t>(a); }
    uint64_t get64(pint_t a) { return load<uint64_t>(a); }
    // A read outside the buffer gives false here instead of a throw. The encoding tests need that:
    // a stack decrement offset of 0x200 leads to an address outside the nine bytes of code, and
    // the expected result is a DWARF encoding with a reason, not an exception. The sum is widened
    // to 64 bits so that a 32-bit address near the top does not wrap.
    bool tryGet32(pint_t a, uint32_t& v) {
        if (a < base || uint64_t(a) + 4 > base + data.size())
            return false;
        v = get32(a);
        return true;
    }
    // Decodes over raw pointers into the buffer and then moves `a` by the number of bytes
    // consumed. If the reader throws, the assignment is not reached and `a` keeps its old value.
    uint64_t getULEB128(pint_t& a, pint_t end) {
        const uint8_t* p = start(a, end);
        const uint8_t* q = p;
        const uint64_t v = kestra::readULEB128(q, limit(a, end));
        a += pint_t(q - p);
        return v;
    }
    int64_t getSLEB128(pint_t& a, pint_t end) {
        const uint8_t* p = start(a, end);
        const uint8_t* q = p;
        const int64_t v = kestra::readSLEB128(q, limit(a, end));
        a += pint_t(q - p);
        return v;
    }
    pint_t getEncodedP(pint_t& a, pint_t end, uint8_t encoding) {
        // The reader reports failure through this callback. A null text is replaced by a fixed
        // string, so what is thrown is a non-null C string that the tests can catch as `const
        // char*` and compare.
        return kestra::readEncodedPointer(*this, a, end, encoding, [](const char* text, uint8_t) {
            throw text != nullptr ? text : "unsupported encoding";
        });
    }

    uint64_t base;
    // The space owns a copy of the bytes. A test that edits its section afterwards has to build a
    // new space to see the change.
    Bytes data;

private:
    // Every fixed-size read ends up here, and the whole range must lie inside the buffer: with
    // base 0x1000 and 24 bytes, a 4-byte read at 0x1014 passes and one at 0x1015 throws.
    const uint8_t* at(uint64_t a, uint64_t size) {
        if (a < base || a + size > base + data.size())
            throw "read outside the test buffer";
        return data.data() + (a - base);
    }
    template <typename T>
    T load(uint64_t a) {
        // The copy through memcpy allows any alignment, which matters because fields in a record
        // often start at odd offsets. The value comes out in host byte order, so it matches the
        // little-endian writers below on a little-endian host.
        T v;
        std::memcpy(&v, at(a, sizeof(T)), sizeof(T));
        return v;
    }
    // Works as a pair with limit(): when the position is at or past the end, both return the
    // pointer just behind the data. The LEB128 reader then sees an empty range and reports
    // truncation itself, instead of the test buffer throwing.
    const uint8_t* start(uint64_t a, uint64_t end) {
        if (a >= end || a >= base + data.size())
            return data.data() + data.size();
        return at(a, 1);
    }
    const uint8_t* limit(uint64_t a, uint64_t end) {
        // The smaller of the caller's end and the buffer's end applies, so an end taken from a
        // wrong record length cannot take the reader out of the vector.
        const uint64_t stop = std::min<uint64_t>(end, base + data.size());
        return (a >= stop) ? data.data() + data.size() : data.data() + (stop - base);
    }
};

typedef BufferSpace<uint64_t> Space64;
typedef BufferSpace<uint32_t> Space32;
typedef kestra::CFI_Parser<Space64> Parser64;
typedef kestra::DwarfInstructions<Space64, kestra::Registers_x86_64> Instructions64;
typedef kestra::DwarfInstructions<Space32, kestra::Registers_x86> Instructions32;

// Writes the lowest byte first by shifting, so the layout does not depend on the host. 0x12345678
// becomes 78 56 34 12.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A record: the length, then the body padded to `ptr` bytes with nops.
Bytes record(Bytes body, int ptr) {
    // The four bytes of the length word count towards the alignment, the length value itself does
    // not include them. A "zR" CIE with the five instruction bytes below has a body of 18; 18 + 4
    // = 22 is padded to 24, so the length word holds 20 and the next record starts at offset 24.
    while ((body.size() + 4) % ptr != 0)
        body.push_back(0);
    Bytes out;
    put32(out, uint32_t(body.size()));
    append(out, body);
    return out;
}

// A CIE: id 0, version 1, the augmentation, code alignment 1, data alignment
// `dataAlign` (one SLEB128 byte), return address register `ra`, then the
// augmentation data and the instructions, padded to `ptr` bytes.
Bytes cie(const std::string& augmentation, const Bytes& augmentationData, const Bytes& instructions, int ptr = 8,
          uint8_t dataAlign = 0x78, uint8_t ra = 16) {
    Bytes body;
    put32(body, 0);
    body.push_back(1);
    body.insert(body.end(), augmentation.begin(), augmentation.end());
    body.push_back(0);
    body.push_back(1);
    // The default 0x78 is -8 as a one-byte SLEB128, since bit 6 is the sign: 0x78 - 0x80. The i386
    // test passes 0x7c, which is -4. Saved-register offsets in the instructions are multiplied by
    // this.
    body.push_back(dataAlign);
    body.push_back(ra);
    if (!augmentation.empty() && augmentation[0] == 'z') {
        // The size is written as a single ULEB128 byte, so the augmentation data has to stay below
        // 128 bytes. Without a leading 'z' no size and no data are written, and whatever was
        // passed as data is dropped.
        body.push_back(uint8_t(augmentationData.size()));
        append(body, augmentationData);
    }
    append(body, instructions);
    return record(body, ptr);
}

// An FDE at section offset `at` for the CIE at section offset `cieAt`, with an
// absolute pc-begin and pc-range of `ptr` bytes.
Bytes fde(uint64_t at, uint64_t cieAt, uint64_t pcBegin, uint64_t pcRange, const Bytes& augmentationData,
          const Bytes& instructions, bool hasAugmentation = true, int ptr = 8) {
    Bytes body;
    // The CIE pointer is the distance from this very field, four bytes into the record, back to
    // the CIE. For an FDE at 24 and a CIE at 0 it is 28. Both offsets must be relative to the same
    // section start.
    put32(body, uint32_t(at + 4 - cieAt));
    if (ptr == 8) {
        put64(body, pcBegin);
        put64(body, pcRange);
    }
    else {
        put32(body, uint32_t(pcBegin));
        put32(body, uint32_t(pcRange));
    }
    if (hasAugmentation) {
        // Written even when the data is empty, because an FDE of a 'z' CIE must carry the length.
        // Leaving it out would shift the instructions by one byte.
        body.push_back(uint8_t(augmentationData.size()));
        append(body, augmentationData);
    }
    append(body, instructions);
    return record(body, ptr);
}

// x86_64: CFA rsp+8, return address at CFA-8.
const Bytes kCieInstructions64 = {0x0c, 0x07, 0x08, 0x90, 0x01};
// i386: CFA esp+4 (register 5), return address at CFA-4.
const Bytes kCieInstructions32 = {0x0c, 0x05, 0x04, 0x88, 0x01};

// A non-zero base makes a section offset differ from an address, so code that confuses the two
// reads outside the buffer or gives a wrong expected value.
const uint64_t kBase = 0x1000;

// Runs the instructions of one FDE after the x86_64 CIE `cieInstructions`.
struct InstructionRun {
    // The parser's return value. It stays false when the parser throws, so a false result has to
    // be read together with `error`.
    bool ok = false;
    std::string error; // a thrown failure
    // What the parser wrote to stderr during the run. Refused registers are reported this way,
    // while other refusals leave it empty.
    std::string printed;
    Parser64::PrologInfo info;
};

InstructionRun runInstructions(const Bytes& cieInstructions, const Bytes& fdeInstructions, uint64_t pcStart = 0x4000,
                               Parser64::EpilogueWatch* watch = nullptr) {
    Bytes section = cie("zR", {0x00}, cieInstructions);
    const uint64_t fdeAt = section.size();
    append(section, fde(fdeAt, 0, pcStart, 0x10, {}, fdeInstructions));
    Space64 as(kBase, section);
    InstructionRun run;
    Parser64::CIE_Info cieInfo;
    EXPECT_EQ(Parser64::parseCIE(as, kBase, &cieInfo), nullptr);
    Parser64::FDE_Info fdeInfo;
    // The FDE description is filled in by hand, so these runs depend on the CIE decoder and the
    // instruction loop but not on the decoding of FDE headers. The section walk test covers that
    // part.
    fdeInfo.start = kBase + fdeAt;
    fdeInfo.length = section.size() - fdeAt;
    // The instructions follow the length (4), the CIE pointer (4), two 8-byte addresses (16) and
    // the zero augmentation length (1), which is 25 bytes into the record. A change to the layout
    // made by fde() must be repeated here.
    fdeInfo.instructions = kBase + fdeAt + 4 + 4 + 16 + 1;
    fdeInfo.pcStart = pcStart;
    fdeInfo.pcEnd = pcStart + 0x10;
    fdeInfo.lsda = ~uint64_t(0);
    // The capture has to be closed again on both ways out. The catch below therefore swallows the
    // thrown text and lets control reach GetCapturedStderr.
    testing::internal::CaptureStderr();
    try {
        // All ones as the pc bound lies above any code offset used here, so the whole instruction
        // sequence is run.
        run.ok = Parser64::parseFDEInstructions(as, fdeInfo, cieInfo, ~uint64_t(0), &run.info, watch);
    }
    catch (const char* msg) {
        run.error = msg;
    }
    run.printed = testing::internal::GetCapturedStderr();
    return run;
}

TEST(Kestra, RecordCount) {
    Bytes section = cie("zR", {0x00}, kCieInstructions64);
    append(section, fde(section.size(), 0, 0x4000, 1, {}, {}));
    const size_t twoRecords = section.size();
    // A 64-bit length is followed to the next record.
    Bytes wide;
    // The 32-bit value 0xFFFFFFFF announces that an 8-byte length follows. This record is 4 + 8 +
    // 4 = 16 bytes long; a counter that took the first word as the length would stop in the wrong
    // place.
    put32(wide, 0xFFFFFFFF);
    put64(wide, 4);
    put32(wide, 0x12345678);
    append(section, wide);
    const size_t threeRecords = section.size();
    {
        Space64 as(kBase, section);
        EXPECT_EQ(Parser64::getCFICount(as, kBase, uint32_t(section.size())), 3u);
    }
    // A zero length word ends the count; what follows is not read.
    Bytes ended(section.begin(), section.begin() + twoRecords);
    // The second word would look like the start of a 64-bit record with no length behind it.
    // Reading it would throw in the test space or raise the count above 2.
    put32(ended, 0);
    put32(ended, 0xFFFFFFFF);
    {
        Space64 as(kBase, ended);
        EXPECT_EQ(Parser64::getCFICount(as, kBase, uint32_t(ended.size())), 2u);
    }
    // A length that reaches past the section, or that would carry the position
    // around the address space, is counted and ends the walk.
    for (uint64_t length : {uint64_t(0x100), ~uint64_t(0) - 4}) {
        // Three good records are kept and the bad one comes fourth. Adding ~0 - 4 to a 64-bit
        // position equals moving back by 5 bytes, so without an overflow check the walk would go
        // on inside the section. The expected 4 shows that the bad record is counted once and
        // nothing after it.
        Bytes bad(section.begin(), section.begin() + threeRecords);
        put32(bad, 0xFFFFFFFF);
        put64(bad, length);
        Space64 as(kBase, bad);
        EXPECT_EQ(Parser64::getCFICount(as, kBase, uint32_t(bad.size())), 4u) << length;
    }
}

TEST(Kestra, ParseCIE) {
    // "zPLR": personality (encoding 0x00, 8 bytes), LSDA and pointer encodings,
    // in the order of the string.
    Bytes augmentationData = {0x00};
    put64(augmentationData, 0x123456789ULL);
    augmentationData.push_back(0x10);
    augmentationData.push_back(0x1B);
    {
        Bytes section = cie("zPLR", augmentationData, kCieInstructions64);
        Space64 as(kBase, section);
        Parser64::CIE_Info info;
        ASSERT_EQ(Parser64::parseCIE(as, kBase, &info), nullptr);
        EXPECT_TRUE(info.hasAugmentationData);
        EXPECT_EQ(info.personalityEncoding, 0x00);
        EXPECT_EQ(info.personality, 0x123456789ULL);
        // Length 4, id 4, version 1, "zPLR" with its terminator 5, the two alignments and the
        // return address register 3, augmentation length 1, personality encoding 1: the pointer
        // itself is at offset 19.
        EXPECT_EQ(info.personalityOffset, 4u + 4 + 1 + 5 + 3 + 1 + 1);
        EXPECT_EQ(info.lsdaEncoding, 0x10);
        EXPECT_EQ(info.pointerEncoding, 0x1B);
        EXPECT_EQ(info.codeAlignmentFactor, 1u);
        // The default byte 0x78 must be read as signed. Read as unsigned it would be 120, and
        // saved registers would appear above the CFA instead of below it.
        EXPECT_EQ(info.dataAlignmentFactor, -8);
        EXPECT_EQ(info.length, section.size());
        EXPECT_EQ(info.instructions, kBase + 4 + 4 + 1 + 5 + 3 + 1 + augmentationData.size());
    }
    // A long augmentation string puts the personality beyond 255 bytes: its
    // offset is kept whole.
    {
        const std::string longAugmentation = "zP" + std::string(300, 'x');
        Bytes section = cie(longAugmentation, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}, kCieInstructions64);
        Space64 as(kBase, section);
        Parser64::CIE_Info info;
        ASSERT_EQ(Parser64::parseCIE(as, kBase, &info), nullptr);
        // The string is 302 characters plus the terminator, so the offset is 317. Kept in a single
        // byte it would become 61.
        EXPECT_EQ(info.personalityOffset, 4u + 4 + 1 + 303 + 3 + 1 + 1);
        EXPECT_EQ(info.personality, 0x0807060504030201ULL);
    }
    // An augmentation not beginning with 'z' is not interpreted.
    {
        Bytes section = cie("eh", {}, kCieInstructions64);
        Space64 as(kBase, section);
        Parser64::CIE_Info info;
        ASSERT_EQ(Parser64::parseCIE(as, kBase, &info), nullptr);
        EXPECT_EQ(info.pointerEncoding, 0);
        EXPECT_EQ(info.lsdaEncoding, 0);
        EXPECT_EQ(info.personalityEncoding, 0);
        EXPECT_FALSE(info.hasAugmentationData);
    }
    // Failures.
    {
        Bytes section = cie("zR", {0x00}, kCieInstructions64);
        // The version is the byte after the 4-byte length and the 4-byte id. It is put back to 1
        // before the id is changed, so each check has a single cause for its failure.
        section[8] = 2;
        Space64 as(kBase, section);
        Parser64::CIE_Info info;
        EXPECT_STREQ(Parser64::parseCIE(as, kBase, &info), "CIE version is not 1 or 3");
        section[8] = 1;
        section[4] = 1;
        // A second space is needed because the first holds its own copy of the section with the
        // version still changed.
        Space64 as2(kBase, section);
        EXPECT_STREQ(Parser64::parseCIE(as2, kBase, &info), "CIE ID is not zero");
    }
}

struct InstructionCase {
    const char* name;
    Bytes cieInstructions;
    Bytes fdeInstructions;
    bool ok;
    // The exact text expected on stderr, line end included. An empty string means that nothing may
    // be printed, also when the run fails.
    const char* printed;
    const char* error; // a failure the readers throw
    // Looks at the resulting rules and is skipped when a reader threw. It may be null where the
    // return value and the printed text say enough.
    std::function<void(const Parser64::PrologInfo&)> check;
};

TEST(Kestra, Instructions) {
    typedef Parser64::PrologInfo Info;
    const uint64_t kSectionAddress = kBase;
    const InstructionCase cases[] = {
        {"rbp frame", kCieInstructions64, {0x41, 0x0e, 0x10, 0x86, 0x02, 0x43, 0x0d, 0x06}, true, "", "",
         [](const Info& i) {
             // The bytes follow a usual prologue. 0x41 advances by 1, 0x0e 0x10 sets the CFA
             // offset to 16, 0x86 0x02 saves register 6 at 2 * -8 = -16, 0x43 advances by 3 and
             // 0x0d 0x06 moves the CFA to register 6 with the offset unchanged. The decrement
             // offset of 1 is the code offset at which the CFA offset changed.
             EXPECT_EQ(i.cfaRegister, 6u);
             EXPECT_EQ(i.cfaOffset, 16);
             EXPECT_EQ(i.savedRegisters[6].rule, uint32_t(Parser64::ruleOffset));
             EXPECT_EQ(i.savedRegisters[6].value, -16);
             EXPECT_EQ(i.stackDecrementOffset, 1u);
             EXPECT_EQ(i.savedRegisters[16].value, -8);
         }},
        {"return address restated in the CIE", {0x0c, 0x07, 0x08, 0x90, 0x01, 0x90, 0x01}, {}, true, "", "",
         [](const Info& i) {
             // An identical second rule for the same register inside the CIE is recorded by
             // register number. A different offset, or a repeat in an FDE, sets the general flag
             // instead, as the next two cases show; the encoders treat the two differently.
             EXPECT_EQ(i.restatedRegisterInCIE, 16);
             EXPECT_FALSE(i.registerSavedAgain);
         }},
        {"return address restated with another offset", {0x0c, 0x07, 0x08, 0x90, 0x01, 0x90, 0x02}, {}, true, "", "",
         [](const Info& i) {
             EXPECT_EQ(i.restatedRegisterInCIE, 0);
             EXPECT_TRUE(i.registerSavedAgain);
         }},
        {"restated in an FDE", kCieInstructions64, {0x90, 0x01}, true, "", "",
         [](const Info& i) {
             EXPECT_EQ(i.restatedRegisterInCIE, 0);
             EXPECT_TRUE(i.registerSavedAgain);
         }},
        {"register 119 accepted", kCieInstructions64, {0x0c, 0x77, 0x10}, true, "", "",
         [](const Info& i) { EXPECT_EQ(i.cfaRegister, 119u); }},
        {"register 120 refused", kCieInstructions64, {0x0c, 0x78, 0x10}, false,
         "malformed DW_CFA_def_cfa dwarf unwind, reg too big\n", "", nullptr},
        {"val_offset register 120 refused", kCieInstructions64, {0x14, 0x78, 0x01}, false,
         "malformed DW_CFA_val_offset dwarf unwind, reg too big\n", "", nullptr},
        {"register pair, second too big", kCieInstructions64, {0x09, 0x03, 0x80, 0x01}, false,
         "malformed DW_CFA_register dwarf unwind, reg2 too big\n", "", nullptr},
        {"restore_state without remember_state", kCieInstructions64, {0x0b}, false, "", "", nullptr},
        {"remember and restore", kCieInstructions64, {0x0a, 0x0e, 0x20, 0x83, 0x03, 0x0b}, true, "", "",
         [](const Info& i) {
             // The state is remembered at CFA offset 8. The offset 32 and the save of register 3
             // come after that, so the restore must undo both, not the CFA alone.
             EXPECT_EQ(i.cfaOffset, 8);
             EXPECT_EQ(i.savedRegisters[3].rule, uint32_t(Parser64::ruleUnused));
         }},
        {"remembered state left on the stack", kCieInstructions64, {0x0a, 0x0a, 0x0e, 0x20}, true, "", "",
         [](const Info& i) { EXPECT_EQ(i.cfaOffset, 32); }},
        {"restore returns to the CIE's rule", kCieInstructions64, {0x83, 0x02, 0xc3, 0x90, 0x03, 0xd0}, true, "", "",
         [](const Info& i) {
             // 0xc3 restores register 3, for which the CIE has no rule, so it goes back to unused.
             // 0xd0 restores register 16, which was moved to 3 * -8 = -24 just before, to the
             // CIE's -8.
             EXPECT_EQ(i.savedRegisters[3].rule, uint32_t(Parser64::ruleUnused));
             EXPECT_EQ(i.savedRegisters[16].rule, uint32_t(Parser64::ruleOffset));
             EXPECT_EQ(i.savedRegisters[16].value, -8);
         }},
        {"opcode 0x17", kCieInstructions64, {0x17}, false, "", "", nullptr},
        {"opcode 0x3f", kCieInstructions64, {0x3f}, false, "", "", nullptr},
        {"register in register, same value, args size", kCieInstructions64,
         {0x09, 0x03, 0x0c, 0x08, 0x0d, 0x2e, 0x10}, true, "", "",
         [](const Info& i) {
             EXPECT_TRUE(i.registerInRegister);
             EXPECT_EQ(i.savedRegisters[3].rule, uint32_t(Parser64::ruleRegister));
             // For a register kept in another register the value is that register's number, here
             // 12, and not an offset. The rule must be looked at before the value is used.
             EXPECT_EQ(i.savedRegisters[3].value, 12);
             EXPECT_TRUE(i.sameValueUsed);
             EXPECT_EQ(i.argsSize, 16u);
         }},
        {"negative CFA offset", kCieInstructions64, {0x0c, 0x07, 0xff, 0xff, 0xff, 0xff, 0x0f}, true, "", "",
         [](const Info& i) { EXPECT_TRUE(i.negativeCfaOffset); }},
        {"signed and negated offsets", kCieInstructions64, {0x11, 0x03, 0x7e, 0x2f, 0x0c, 0x02, 0x13, 0x7c}, true, "",
         "",
         [](const Info& i) {
             // Signed factors are multiplied by the data alignment: 0x7e is -2 and gives -2 * -8 =
             // 16, and 0x7c is -4 and gives a CFA offset of 32. Opcode 0x2f negates instead, so
             // for register 12 the factor 2 gives -(2 * -8) = 16.
             EXPECT_EQ(i.savedRegisters[3].value, 16);
             EXPECT_EQ(i.savedRegisters[12].value, 16);
             EXPECT_EQ(i.cfaOffset, 32);
         }},
        {"expression blocks", kCieInstructions64, {0x0f, 0x02, 0x77, 0x08, 0x10, 0x03, 0x01, 0x00, 0x16, 0x0c, 0x00},
         true, "", "",
         [=](const Info& i) {
             // Register 0 together with a non-zero expression marks a CFA computed by an
             // expression. The stored address is that of the block's length byte: the FDE is at
             // 0x18, its instructions 0x19 further on, and the opcode takes one byte.
             EXPECT_EQ(i.cfaRegister, 0u);
             EXPECT_EQ(uint64_t(i.cfaExpression), kSectionAddress + 0x18 + 0x19 + 1);
             EXPECT_EQ(i.savedRegisters[3].rule, uint32_t(Parser64::ruleExpression));
             EXPECT_EQ(i.savedRegisters[12].rule, uint32_t(Parser64::ruleValExpression));
         }},
        {"expression block past the end ends the run", kCieInstructions64, {0x10, 0x03, 0x40, 0x0e, 0x20}, true, "",
         "", [](const Info& i) { EXPECT_EQ(i.cfaOffset, 8); }},
        {"expression block length that wraps", kCieInstructions64,
         {0x10, 0x03, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, "", "", nullptr},
        {"ULEB128 running past the instructions", kCieInstructions64, {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, "",
         "truncated uleb128 expression", nullptr},
        {"ULEB128 wider than 64 bits", kCieInstructions64,
         {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, "", "malformed uleb128 expression",
         nullptr},
        {"SLEB128 running past the instructions", kCieInstructions64, {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, "",
         "truncated sleb128 expression", nullptr},
    };
    for (const InstructionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const InstructionRun run = runInstructions(c.cieInstructions, c.fdeInstructions);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.printed, c.printed);
        // After a throw the run has no return value and its rules may be half applied, so neither
        // is compared.
        if (c.error[0] != '\0')
            continue;
        EXPECT_EQ(run.ok, c.ok);
        if (c.check)
            c.check(run.info);
    }
}

// The epilogue watch: where the body's rules end, and whether the rows after
// that lead only out of the function or back to the body.
TEST(Kestra, EpilogueWatch) {
    const Bytes framePrologue = {0x41, 0x0e, 0x10, 0x86, 0x02, 0x43, 0x0d, 0x06}; // CFA rbp+16, rbp saved
    // The first argument is taken by value, so appending to it leaves the shared prologue
    // unchanged for the other cases.
    auto with = [](Bytes a, const Bytes& b) {
        append(a, b);
        return a;
    };
    struct Case {
        const char* name;
        Bytes cieInstructions;
        Bytes fdeInstructions;
        bool started;
        bool consistent;
        // The CFA offset in the rules kept as the body's, that is, before the epilogue began. It
        // is not compared when no epilogue was seen.
        int32_t bodyCfaOffset; // when started
    };
    // The cases differ in the order of CFA offsets. 16, then 8 is a plain return from a body at
    // 16. 24, 16, 8, 24, 8 leaves, comes back to the body's 24 and leaves again, which is
    // consistent. 16, 32, 16, 24 is not, because 24 is neither the body's 32 nor a further step
    // down from 16. 16, 24, 16, 24, 16, 8 is also expected to be inconsistent: it goes back up to
    // 24 before it has reached 8.
    const Case cases[] = {
        {"prolog only", kCieInstructions64, framePrologue, false, true, 0},
        {"frame, CFA back on rsp", kCieInstructions64, with(framePrologue, {0x41, 0x0c, 0x07, 0x08}), true, true, 16},
        {"frame restated after the return", kCieInstructions64,
         with(framePrologue, {0x41, 0x0c, 0x07, 0x08, 0x41, 0x0c, 0x06, 0x10, 0x41, 0x0c, 0x07, 0x08}), true, true, 16},
        {"another frame after the return", kCieInstructions64,
         with(framePrologue, {0x41, 0x0c, 0x07, 0x08, 0x41, 0x0c, 0x06, 0x20}), true, false, 16},
        {"frameless, stack shrinks", kCieInstructions64, {0x41, 0x0e, 0x10, 0x83, 0x02, 0x41, 0x0e, 0x08}, true, true,
         16},
        {"frameless, restated after the return", kCieInstructions64,
         {0x41, 0x0e, 0x18, 0x41, 0x0e, 0x10, 0x41, 0x0e, 0x08, 0x41, 0x0e, 0x18, 0x41, 0x0e, 0x08}, true, true, 24},
        {"pushed arguments at two depths", kCieInstructions64, {0x0e, 0x10, 0x41, 0x0e, 0x20, 0x41, 0x0e, 0x10, 0x41,
                                                                0x0e, 0x18},
         true, false, 32},
        {"restoring a saved register begins the epilogue", kCieInstructions64,
         {0x0e, 0x10, 0x83, 0x02, 0x41, 0xc3, 0x0e, 0x08}, true, true, 16},
        {"restore_state brings the body back", kCieInstructions64,
         {0x0e, 0x10, 0x83, 0x02, 0x0a, 0x41, 0x0e, 0x08, 0xc3, 0x41, 0x0b, 0x41, 0x0e, 0x08}, true, true, 16},
        {"restore_state brings back a state before the body", kCieInstructions64,
         {0x0a, 0x0e, 0x10, 0x83, 0x02, 0x41, 0x0e, 0x08, 0x41, 0x0b}, true, false, 16},
        {"a push and pop inside the body", kCieInstructions64,
         {0x0e, 0x10, 0x83, 0x02, 0x41, 0x0e, 0x18, 0x41, 0x0e, 0x10, 0x41, 0x0e, 0x18, 0x41, 0x0e, 0x10, 0x41, 0x0e,
          0x08},
         true, false, 24},
        {"a register saved after the epilogue", kCieInstructions64,
         {0x0e, 0x10, 0x83, 0x02, 0x41, 0x0e, 0x08, 0x41, 0x0e, 0x10, 0x8c, 0x02}, true, false, 16},
        // A CIE may name the frame pointer's number for its CFA (another
        // numbering's stack pointer): leaving it is no epilogue.
        {"CFA on the frame pointer's number, nothing saved", {0x0c, 0x06, 0x08, 0x90, 0x01}, {0x0c, 0x07, 0x08}, false,
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch is made for each case because its state builds up during a run. The first
        // two arguments are the DWARF numbers of rbp and rsp on x86_64.
        Parser64::EpilogueWatch watch(6, 7, 8);
        const InstructionRun run = runInstructions(c.cieInstructions, c.fdeInstructions, 0x4000, &watch);
        // The flags of the watch mean something only after a complete run. ASSERT leaves the whole
        // test, so a failure here also skips the remaining cases.
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(watch.started, c.started);
        EXPECT_EQ(watch.consistent, c.consistent);
        if (c.started) {
            EXPECT_EQ(watch.body.cfaOffset, c.bodyCfaOffset);
        }
    }
}

// The code-offset bound: only the rules of code before `upToPC` count.
TEST(Kestra, InstructionsStopAtThePC) {
    Bytes section = cie("zR", {0x00}, kCieInstructions64);
    const uint64_t fdeAt = section.size();
    append(section, fde(fdeAt, 0, 0x4000, 0x10, {}, {0x41, 0x0e, 0x10, 0x43, 0x0e, 0x20}));
    Space64 as(kBase, section);
    Parser64::CIE_Info cieInfo;
    ASSERT_EQ(Parser64::parseCIE(as, kBase, &cieInfo), nullptr);
    // An aggregate initialiser, so the values follow the declaration order of the fields: start,
    // length, instructions, pc start, pc end, LSDA. The 25 is the same header size as in
    // runInstructions.
    Parser64::FDE_Info fdeInfo = {kBase + fdeAt, section.size() - fdeAt, kBase + fdeAt + 25, 0x4000, 0x4010, 0};
    // The first advance is 1 and the second 3, so offset 16 takes effect at 0x4001 and offset 32
    // at 0x4004. The bound is strict: at 0x4001 the result is still 8, at 0x4002 it is 16, at
    // 0x4004 still 16 and at 0x4005 it is 32.
    for (const auto& [pc, offset] : std::vector<std::pair<uint64_t, int>>{{0x4000, 8}, {0x4001, 8}, {0x4002, 16},
                                                                          {0x4004, 16}, {0x4005, 32}}) {
        Parser64::PrologInfo info;
        ASSERT_TRUE(Parser64::parseFDEInstructions(as, fdeInfo, cieInfo, pc, &info));
        EXPECT_EQ(info.cfaOffset, offset) << std::hex << pc;
    }
}

// Register rules for createCompactEncodingFromProlog.
struct Frame {
    uint32_t cfaRegister;
    int32_t cfaOffset;
    // Register number and offset from the CFA in bytes, already multiplied by the data alignment.
    // The return address has to be listed as well, as register 16 on x86_64 and 8 on i386.
    std::vector<std::pair<uint32_t, int64_t>> saved;
    // Code offset just behind the instruction that allocates the stack. Its 4-byte immediate ends
    // there, so 8 means an immediate at offset 4. With 0 there is no such instruction to read, and
    // a large stack cannot be encoded compactly.
    uint32_t stackDecrementOffset = 0;
    // Applied last, after the fields above, to set flags for which Frame has no member.
    std::function<void(Parser64::PrologInfo&)> tweak = nullptr;
};

template <typename Info>
Info prologFor(const Frame& f) {
    Info info;
    // Zeroing first matters because only the listed registers are set afterwards. A register with
    // a leftover rule would look like an additional save. The cast to void* states that the bytes
    // are overwritten on purpose and avoids a class-memaccess warning.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.cfaRegister = f.cfaRegister;
    info.cfaOffset = f.cfaOffset;
    info.stackDecrementOffset = f.stackDecrementOffset;
    for (const auto& [reg, offset] : f.saved) {
        // The literal has to equal the parser's rule for a register saved at an offset from the
        // CFA. If that enumeration is renumbered, the frames here no longer describe saves on the
        // stack. The case with rule 3 uses a literal in the same way.
        info.savedRegisters[reg].rule = 1;
        info.savedRegisters[reg].value = offset;
    }
    return info;
}

struct EncodingCase {
    const char* name;
    Frame frame;
    // The lowest bits of the top byte choose the form: 1 is frame-based, 2 frameless with the
    // stack size in the encoding, 3 frameless with the size read from the code, and 4 leaves the
    // function to DWARF. Form 2 holds the size in slots in bits 16 to 23, the register count from
    // bit 10 and the register order below that: 0x02030819 is 24 / 8 = 3 slots, 2 registers and
    // order 25.
    uint32_t encoding;
    // Empty for a successful encoding, but also where DWARF is chosen without a message, so an
    // empty reason alone does not prove that a compact encoding was found.
    const char* reason;
};

TEST(Kestra, CompactEncodingX86_64) {
    typedef Parser64::PrologInfo Info;
    const int64_t ra = -8; // return address rule of every frame
    // In the first case rbp is at -16 and r12, the lowest save, at -32, two slots below it, which
    // gives the 2 in 0x0102000A. The low bits list the saves in groups of three bits starting at
    // the lowest address: r12 is 2 and rbx is 1, so 2 + (1 << 3) = 0x0A. For six frameless
    // registers the order number is 5*120 + 4*24 + 3*6 + 2*2 + 1 = 719, the largest possible.
    const EncodingCase cases[] = {
        {"rbp frame saving rbx and r12", {6, 16, {{16, ra}, {6, -16}, {3, -24}, {12, -32}}}, 0x0102000A, ""},
        {"rbp frame saving nothing else", {6, 16, {{16, ra}, {6, -16}}}, 0x01000000, ""},
        {"leaf", {7, 8, {{16, ra}}}, 0x02010000, ""},
        {"frameless saving rbx and rbp", {7, 24, {{16, ra}, {3, -16}, {6, -24}}}, 0x02030819, ""},
        {"frameless saving six registers",
         {7, 56, {{16, ra}, {3, -16}, {12, -24}, {13, -32}, {14, -40}, {15, -48}, {6, -56}}},
         0x02070000 | 6 << 10 | 719, ""},
        {"frameless, stack size from the subq immediate", {7, 0x1008, {{16, ra}}, 8}, 0x03042000, ""},
        {"large stack without its subq", {7, 0x1008, {{16, ra}}}, 0x04000000,
         "stack size is large but stack subq instruction not found"},
        {"subq immediate not readable", {7, 0x1008, {{16, ra}}, 0x200}, 0x04000000,
         "stack size is large but stack subq instruction not found"},
        {"subq immediate far from the CFA offset", {7, 0x1108, {{16, ra}}, 8}, 0x04000000,
         "stack subq instruction is too different from dwarf stack size"},
        {"rsi saved", {7, 16, {{16, ra}, {4, -16}}}, 0x04000000, "non-standard register 4 being saved in prolog"},
        {"return address restated in the CIE",
         {7, 8, {{16, ra}}, 0, [](Info& i) { i.restatedRegisterInCIE = 16; }}, 0x04000000, ""},
        {"register saved twice", {7, 8, {{16, ra}}, 0, [](Info& i) { i.registerSavedAgain = true; }}, 0x04000000,
         "register saved more than once (might be shrink wrap)"},
        {"negative CFA offset", {7, 8, {{16, ra}}, 0, [](Info& i) { i.negativeCfaOffset = true; }}, 0x04000000,
         "cfa had negative offset (dwarf might contain epilog)"},
        {"args size", {7, 8, {{16, ra}}, 0, [](Info& i) { i.argsSize = 8; }}, 0x04000000,
         "dwarf uses DW_CFA_GNU_args_size"},
        {"same value", {7, 8, {{16, ra}}, 0, [](Info& i) { i.sameValueUsed = true; }}, 0x04000000,
         "dwarf uses DW_CFA_same_value"},
        {"CFA in rax", {0, 8, {{16, ra}}}, 0x04000000, "does not use RBP or RSP based frame"},
        {"rbx kept in a register",
         {7, 8, {{16, ra}}, 0, [](Info& i) { i.savedRegisters[3] = {3, 12}; }}, 0x04000000,
         "register 3 saved somewhere other that in frame"},
        {"rbp frame, registers not contiguous", {6, 16, {{16, ra}, {6, -16}, {3, -24}, {12, -72}}}, 0x04000000,
         "saved registers not contiguous"},
        {"rbp frame, saved area too far", {6, 16, {{16, ra}, {6, -16}, {3, -4096}}}, 0x04000000,
         "offset of saved registers too far to encode"},
        {"rbp frame, register above the frame pointer", {6, 16, {{16, ra}, {6, -16}, {3, -8}}}, 0x04000000,
         "offset of saved registers too far to encode"},
        {"frameless, register too far", {7, 80, {{16, ra}, {3, -64}}}, 0x04000000,
         "rbx is saved too far from return address"},
        {"frameless, register where the return address is", {7, 16, {{16, ra}, {3, -8}}}, 0x04000000,
         "rbx is saved at or above the return address"},
        {"frameless, register above the return address", {7, 16, {{16, ra}, {12, 8}}}, 0x04000000,
         "r12 is saved at or above the return address"},
        {"frameless, gap below the return address", {7, 32, {{16, ra}, {3, -32}}}, 0x04000000,
         "registers not save contiguously in stack"},
    };
    // The function's code: at offset 4 the immediate of its stack allocation.
    Space64 text(0x4000, Bytes{0x90, 0x48, 0x81, 0xec, 0x00, 0x10, 0x00, 0x00, 0x90});
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Info info = prologFor<Info>(c.frame);
        if (c.frame.tweak)
            c.frame.tweak(info);
        // Left uninitialised, so comparing with an empty reason also checks that the encoder
        // writes a terminator when it succeeds.
        char reason[Instructions64::kReasonSize];
        kestra::Registers_x86_64 registers;
        // For the large stack the decrement offset 8 puts the immediate at code offset 4, where it
        // reads 0x1000. The CFA offset 0x1008 is one slot more, giving 4 << 16 and 1 << 13,
        // together 0x03042000. With 0x1108 the difference is 33 slots, too many for the three bits
        // reserved for it.
        EXPECT_EQ(Instructions64::createCompactEncodingFromProlog(text, 0x4000, registers, info, reason), c.encoding);
        EXPECT_STREQ(reason, c.reason);
    }
}

TEST(Kestra, CompactEncodingX86) {
    typedef kestra::CFI_Parser<Space32>::PrologInfo Info;
    // The return address is one 4-byte slot below the CFA, and the sizes and offsets in these
    // encodings count 4-byte slots.
    const int64_t ra = -4;
    struct Case {
        const char* name;
        Frame frame;
        uint32_t encoding;
        const char* reason;
    };
    // The DWARF numbers used here are 4 for ebp and 5 for esp; swapping them turns a frame-based
    // case into a frameless one. In 0x0102000D the lowest save is esi, encoded as 5, followed by
    // ebx as 1: 5 + (1 << 3) = 0x0D.
    const Case cases[] = {
        {"ebp frame saving ebx and esi", {4, 8, {{8, ra}, {4, -8}, {3, -12}, {6, -16}}}, 0x0102000D, ""},
        {"ebp frame saving nothing else", {4, 8, {{8, ra}, {4, -8}}}, 0x01000000, ""},
        {"leaf", {5, 4, {{8, ra}}}, 0x02010000, ""},
        {"frameless saving ebx", {5, 12, {{8, ra}, {3, -8}}}, 0x02030400, ""},
        {"frameless saving edi and ebp", {5, 12, {{8, ra}, {7, -8}, {4, -12}}}, 0x02030800 | (5 * 5 + 3), ""},
        {"frameless, stack size from the subl immediate", {5, 0x1004, {{8, ra}}, 8}, 0x03042000, ""},
        {"negative CFA offset is not by itself DWARF", {5, 4, {{8, ra}}}, 0x02010000, ""},
        {"CFA in eax", {0, 4, {{8, ra}}}, 0x04000000, "does not use EBP or ESP based frame"},
        {"eax saved", {5, 8, {{8, ra}, {0, -8}}}, 0x04000000, "non-standard register 0 being saved in prolog"},
        {"frameless, ebx too far", {5, 40, {{8, ra}, {3, -32}}}, 0x04000000,
         "ebx is saved too far from return address"},
        {"frameless, ebx where the return address is", {5, 8, {{8, ra}, {3, -4}}}, 0x04000000,
         "ebx is saved at or above the return address"},
        {"ebp frame, registers not contiguous", {4, 8, {{8, ra}, {4, -8}, {3, -12}, {6, -40}}}, 0x04000000,
         "saved registers not contiguous"},
    };
    // The opcode takes two bytes at offset 2, so the immediate is at 4 and ends at 8, the same
    // offsets as in the x86_64 code. The CFA offset 0x1004 exceeds the 0x1000 read there by one
    // 4-byte slot.
    Space32 text(0x4000, Bytes{0x90, 0x90, 0x81, 0xec, 0x00, 0x10, 0x00, 0x00});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Info info = prologFor<Info>(c.frame);
        // Set for all cases, compact ones included: on i386 this flag must not force DWARF, while
        // on x86_64 it does and gives a reason.
        info.negativeCfaOffset = true;
        char reason[Instructions32::kReasonSize];
        kestra::Registers_x86 registers;
        EXPECT_EQ(Instructions32::createCompactEncodingFromProlog(text, 0x4000, registers, info, reason), c.encoding);
        EXPECT_STREQ(reason, c.reason);
    }
    // The return address restated in the CIE gives DWARF mode without a reason.
    Info info = prologFor<Info>({5, 4, {{8, ra}}});
    info.restatedRegisterInCIE = 8;
    char reason[Instructions32::kReasonSize];
    kestra::Registers_x86 registers;
    EXPECT_EQ(Instructions32::createCompactEncodingFromProlog(text, 0x4000, registers, info, reason), 0x04000000u);
    EXPECT_STREQ(reason, "");
}

// The section walk.
struct Warned {
    uint64_t address;
    std::string message;
};

// `ref` comes back unchanged from parseCFIs, so it must point to the vector type named in the
// cast. The message is copied into a string and need not outlive the call.
void collect(void* ref, uint64_t address, const char* message) {
    static_cast<std::vector<Warned>*>(ref)->push_back({address, message});
}

struct WalkResult {
    std::string message; // returned, or thrown by a reader
    std::vector<kestra::CFI_Atom_Info<Space64>> infos;
    std::vector<Warned> warnings;
};

WalkResult walk(const Bytes& section, uint32_t count) {
    Space64 as(kBase, section);
    WalkResult r;
    // One element more than the parser is told about, so a write at index `count` would still land
    // inside the vector. The extra element is cut off again below.
    r.infos.resize(count + 1);
    try {
        const char* msg = Instructions64::parseCFIs(as, kBase, uint32_t(section.size()), r.infos.data(), count, &r.warnings,
                                                    collect);
        // Null means success and becomes an empty string. Returned and thrown messages end up in
        // the same field, so the damage table can compare both kinds alike.
        r.message = (msg != nullptr) ? msg : "";
    }
    catch (const char* msg) {
        r.message = msg;
    }
    r.infos.resize(count);
    return r;
}

TEST(Kestra, SectionWalk) {
    // A CIE with personality, LSDA and pointer encodings, and two FDEs: one
    // frame-based with an LSDA, one whose instructions cannot be read.
    Bytes augmentationData = {0x00};
    put64(augmentationData, 0x9000);
    // This LSDA encoding, 0x04, is an unsigned 8-byte value, so each FDE below carries eight bytes
    // of augmentation data. The 0x00 after it makes the pc fields absolute 8-byte addresses.
    augmentationData.push_back(0x04);
    augmentationData.push_back(0x00);
    Bytes section = cie("zPLR", augmentationData, kCieInstructions64);
    const uint64_t fde1 = section.size();
    Bytes lsda;
    put64(lsda, 0x8000);
    append(section, fde(fde1, 0, 0x4000, 0x10, lsda, {0x41, 0x0e, 0x10, 0x86, 0x02, 0x43, 0x0d, 0x06}));
    const uint64_t fde2 = section.size();
    Bytes noLsda;
    // A zero LSDA pointer means that the function has none. The walk reports that as all ones, not
    // as address 0.
    put64(noLsda, 0);
    append(section, fde(fde2, 0, 0x4010, 0x10, noLsda, {0x17}));
    {
        const WalkResult r = walk(section, 3);
        ASSERT_EQ(r.message, "");
        ASSERT_EQ(r.infos.size(), 3u);
        EXPECT_TRUE(r.infos[0].isCIE);
        EXPECT_EQ(r.infos[0].personality.targetAddress, 0x9000u);
        EXPECT_EQ(r.infos[0].personality.offsetInEntry, 4u + 4 + 1 + 5 + 3 + 1 + 1);
        EXPECT_EQ(r.infos[0].size, fde1);
        EXPECT_FALSE(r.infos[1].isCIE);
        EXPECT_EQ(r.infos[1].address, kBase + fde1);
        EXPECT_EQ(r.infos[1].function.targetAddress, 0x4000u);
        EXPECT_EQ(r.infos[1].function.offsetInEntry, 8u);
        // The CIE reference is reported as a pc-relative 4-byte pointer although the field holds a
        // distance backwards. Its target is already resolved to the address of the CIE.
        EXPECT_EQ(r.infos[1].cie.pointerEncoding, 0x1B);
        EXPECT_EQ(r.infos[1].cie.offsetInEntry, 4u);
        EXPECT_EQ(r.infos[1].cie.targetAddress, kBase);
        EXPECT_EQ(r.infos[1].lsda.targetAddress, 0x8000u);
        // Length 4, CIE pointer 4, pc begin and range 16, augmentation length 1: the LSDA pointer
        // is at offset 25.
        EXPECT_EQ(r.infos[1].lsda.offsetInEntry, 25u);
        // 0x01000000 is the rbp frame with no further saves, and 0x40000000 marks that the
        // function has an LSDA.
        EXPECT_EQ(r.infos[1].encoding, 0x41000000u);
        EXPECT_EQ(r.infos[2].lsda.targetAddress, ~uint64_t(0));
        // Instructions that cannot be parsed do not stop the walk. The entry falls back to DWARF
        // mode and a single warning is given, with all ones in place of an address.
        EXPECT_EQ(r.infos[2].encoding, 0x04000000u);
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0].address, ~uint64_t(0));
        EXPECT_EQ(r.warnings[0].message, "dwarf unwind instructions could not be parsed");
    }
    // A zero length word ends the walk; the bytes after it are not read.
    {
        Bytes ended = section;
        put32(ended, 0);
        put32(ended, 0xFFFFFFFF);
        EXPECT_EQ(walk(ended, 3).message, "");
        // Records counted beyond the end are not silently left unread.
        EXPECT_EQ(walk(ended, 4).message, "wrong entry count for parseCFIs");
    }

    struct Damage {
        const char* name;
        // A null edit leaves the section intact, for the cases where the count alone is wrong.
        std::function<void(Bytes&)> edit;
        uint32_t count;
        const char* message;
    };
    const Damage damages[] = {
        {"count too small", nullptr, 2, "too little space allocated for parseCFIs"},
        {"count too large", nullptr, 4, "wrong entry count for parseCFIs"},
        {"CIE version 2", [](Bytes& b) { b[8] = 2; }, 3, "CIE version is not 1 or 3"},
        {"FDE pointing at an FDE",
         [fde1, fde2](Bytes& b) {
             // The distance from the pointer field of the second FDE back to the first one. The
             // target lies inside the section, so the bounds check passes, and it is the non-zero
             // id of that record that gives it away.
             const uint32_t id = uint32_t(fde2 + 4 - fde1);
             std::memcpy(&b[fde2 + 4], &id, 4);
         },
         3, "CIE ID is not zero"},
        {"FDE pointing before the section",
         [fde2](Bytes& b) {
             // The distance back to the section start would be fde2 + 4. One more names the byte
             // just before the section, the nearest target that must be refused.
             const uint32_t id = uint32_t(fde2 + 4 + 1);
             std::memcpy(&b[fde2 + 4], &id, 4);
         },
         3, "FDE points to CIE outside __eh_frame section"},
        {"FDE pointing at the section end",
         [fde2](Bytes& b) {
             // The subtraction is negative and is stored modulo 2^32. Subtracted from a 64-bit
             // address, the stored number leads far outside the section instead of to its end.
             const uint32_t id = uint32_t(fde2 + 4) - uint32_t(b.size());
             std::memcpy(&b[fde2 + 4], &id, 4);
         },
         3, "FDE points to CIE outside __eh_frame section"},
        {"record past the section end",
         [fde2](Bytes& b) {
             // The correct length leaves out the length word itself and would be 4 smaller, so the
             // record claims four bytes beyond the section.
             const uint32_t length = uint32_t(b.size() - fde2);
             std::memcpy(&b[fde2], &length, 4);
         },
         3, "CIE or FDE extends past end of __eh_frame section"},
        {"64-bit length that wraps",
         [fde2](Bytes& b) {
             b.resize(fde2);
             put32(b, 0xFFFFFFFF);
             // Behind the 12-byte header, adding ~0 - 8 equals going back 9 bytes, to offset 3 of
             // the same record. A check that compares the wrapped sum with the section end would
             // accept it.
             put64(b, ~uint64_t(0) - 8);
             put32(b, 0);
         },
         3, "CIE or FDE extends past end of __eh_frame section"},
        {"length read at the section end",
         [](Bytes& b) {
             // Two bytes are fewer than a length word. The failure comes from the 4-byte read in
             // the address space, so the message is thrown by the buffer and not returned by the
             // walk.
             b.push_back(0x10);
             b.push_back(0x00);
         },
         3, "read outside the test buffer"},
        {"LSDA pointer running past the record",
         [fde2](Bytes& b) {
             // Three of the eight LSDA bytes remain. The length is adjusted to the shortened
             // record, 28 - 4 = 24, so the record check passes and it is the pointer read that
             // fails.
             b.resize(fde2 + 4 + 4 + 16 + 1 + 3);
             const uint32_t length = uint32_t(b.size() - fde2 - 4);
             std::memcpy(&b[fde2], &length, 4);
         },
         3, "read outside the test buffer"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each case edits its own copy, since some of the edits also change the size of the
        // section.
        Bytes damaged = section;
        if (d.edit)
            d.edit(damaged);
        EXPECT_EQ(walk(damaged, d.count).message, d.message);
    }
}

// An i386 FDE may name a CIE at the section end only through 32-bit wrap.
TEST(Kestra, SectionWalkX86CieAtTheEnd) {
    // Pointer size 4, data alignment -4 (0x7c) and return address register 8 make this an i386
    // CIE. All three must go together with the 32-bit instructions.
    Bytes section = cie("zR", {0x00}, kCieInstructions32, 4, 0x7c, 8);
    const uint64_t fdeAt = section.size();
    append(section, fde(fdeAt, 0, 0x4000, 1, {}, {}, true, 4));
    Space32 as(0x1000, section);
    std::vector<kestra::CFI_Atom_Info<Space32>> infos(2);
    std::vector<Warned> warnings;
    EXPECT_EQ(Instructions32::parseCFIs(as, 0x1000, uint32_t(section.size()), infos.data(), 2, &warnings, collect),
              nullptr);
    // The leaf form: the CFA is esp + 4, one 4-byte slot, and no register is saved.
    EXPECT_EQ(infos[1].encoding, 0x02010000u);
    // The CIE takes 24 bytes and the FDE 20, so the value is 28 - 44 = -16, stored as 0xFFFFFFF0.
    // In 32-bit arithmetic 0x1000 + 28 - 0xFFFFFFF0 is 0x1000 + 44, exactly the section end, which
    // is already outside.
    const uint32_t id = uint32_t(fdeAt + 4) - uint32_t(section.size());
    std::memcpy(&section[fdeAt + 4], &id, 4);
    Space32 damaged(0x1000, section);
    EXPECT_STREQ(Instructions32::parseCFIs(damaged, 0x1000, uint32_t(section.size()), infos.data(), 2, &warnings,
                                           collect),
                 "FDE points to CIE outside __eh_frame section");
}

TEST(Kestra, LocalAddressSpace) {
    const uint8_t bytes[] = {0xe5, 0x8e, 0x26, 0x80, 0x80};
    uint64_t p = reinterpret_cast<uint64_t>(bytes);
    // The three bytes give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. The clear top bit of 0x26
    // ends the number, so `p` moves by 3 and stops at the two bytes 0x80.
    EXPECT_EQ(kestra::LocalAddressSpace::getULEB128(p, reinterpret_cast<uint64_t>(bytes) + 5), 624485u);
    EXPECT_EQ(p, reinterpret_cast<uint64_t>(bytes) + 3);
    try {
        // Both remaining bytes announce another one, and the end is reached before the number is
        // complete.
        kestra::LocalAddressSpace::getULEB128(p, reinterpret_cast<uint64_t>(bytes) + 5);
        // Reached only if the call returns. Without it a missing exception would let the test pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    }
    catch (const char* msg) {
        EXPECT_STREQ(msg, "truncated uleb128 expression");
    }
    // Nine bytes of 0xff fill bits 0 to 62. The tenth may add bit 63 and nothing above it, but the
    // set bit in 0x02 would be bit 64, so the number is refused although it is complete.
    const uint8_t wide[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02};
    p = reinterpret_cast<uint64_t>(wide);
    try {
        kestra::LocalAddressSpace::getULEB128(p, p + sizeof(wide));
        ADD_FAILURE() << "no failure";
    }
    catch (const char* msg) {
        EXPECT_STREQ(msg, "malformed uleb128 expression");
    }
    // A pc-relative 4-byte pointer.
    const int32_t delta[2] = {0x10, 0};
    p = reinterpret_cast<uint64_t>(delta);
    // Encoding 0x1B is a signed 4-byte value relative to the address of the field itself, so 0x10
    // gives the address of `delta` plus 0x10. Four bytes are consumed although the limit allows
    // eight.
    EXPECT_EQ(kestra::LocalAddressSpace::getEncodedP(p, p + 8, 0x1B), reinterpret_cast<uint64_t>(delta) + 0x10);
    EXPECT_EQ(p, reinterpret_cast<uint64_t>(delta) + 4);
}

} // namespace
