// Reader of DWARF debug information: the first compile unit of an object and
// its line-number programs (version 2).
#include "debug_line.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Diagnostics.h"
#include "LEB128.hpp"

// Decodes two kinds of DWARF data straight from the caller's bytes. line_open checks a
// line-program header and builds a reader; line_next and line_find_addr then drive step, which
// runs opcodes over the shared cursor and registers until a row comes out. The name vectors hold
// pointers into the buffer, not copies, so the buffer must outlive the reader. File names defined
// by opcodes are appended while stepping, so line_file can resolve such a number only after its
// opcode has run. read_comp_unit is independent of the reader and walks the abbreviation table and
// the unit's values side by side.
struct line_reader {
    bool littleEndian = false;
    uint8_t minimumInstructionLength = 0;
    int8_t lineBase = 0;
    uint8_t lineRange = 0;
    uint8_t opcodeBase = 0;
    const uint8_t* standardOpcodeLengths = nullptr; // opcodeBase - 1 entries
    std::vector<const char*> includeDirectories;
    // Number of entries that came from the header; line_reset cuts fileNames back to it, so it
    // stays fixed after line_open.
    uint64_t headerFileCount = 0;
    // Each name is followed by its directory index, time and length.
    std::vector<const char*> fileNames;
    // Next opcode to decode. It runs from programStart to end, and its position is also what
    // line_find_addr uses to notice that it has come full circle.
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* programStart = nullptr;
    // State after the latest row. A row that ended a sequence stays here until the next step, so
    // callers can still see its end_sequence flag.
    line_row registers = {};
};

namespace {

// Builds the value from the least significant byte up: the bytes 34 12 read as little-endian, or
// 12 34 as big-endian, both give 0x1234. There is no bounds check, so the caller must have made
// sure of `size` bytes, and `size` must not exceed 8.
uint64_t readUnsigned(const uint8_t* p, unsigned size, bool littleEndian) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint64_t byte = p[littleEndian ? i : size - 1 - i];
        value |= byte << (8 * i);
    }
    return value;
}

// Starting state of a sequence. File and line numbers start at 1, while column 0 means that no
// column is given.
void resetRegisters(line_reader* r) {
    r->registers.file = 1;
    r->registers.line = 1;
    r->registers.column = 0;
    r->registers.address = 0;
    r->registers.end_sequence = 0;
}

// One ULEB128 operand: all ones when it runs into the end or needs more than
// 64 bits; `p` is then past it (or at the end).
uint64_t operandULEB128(const uint8_t*& p, const uint8_t* end, bool* decoded = nullptr) {
    uint64_t value = 0;
    const bool ok = leb128::decodeULEB128(p, end, value) == leb128::Status::ok;
    if (decoded != nullptr)
        *decoded = ok;
    if (ok)
        return value;
    leb128::skipLEB128(p, end);
    return ~uint64_t(0);
}

// A NUL-terminated name starting at `p` that ends before `end`: moves `p`
// past its NUL; false when there is no NUL before `end`.
bool skipName(const uint8_t*& p, const uint8_t* end) {
    if (p >= end)
        return false;
    const void* nul = std::memchr(p, 0, size_t(end - p));
    if (nul == nullptr)
        return false;
    p = static_cast<const uint8_t*>(nul) + 1;
    return true;
}

// A list of entries up to an empty name, each a NUL-terminated name followed
// by `numbers` ULEB128 values, all before `end`: the names go to `names` and
// `p` moves past the list. False when the list does not end before `end`.
bool readNameList(const uint8_t*& p, const uint8_t* end, unsigned numbers, std::vector<const char*>& names) {
    for (;;) {
        if (p >= end)
            return false;
        if (*p == 0) {
            ++p;
            return true;
        }
        // Only the start of the name is kept. The numbers behind it are decoded here to prove that
        // they fit, and line_file reads the directory index again from the same place.
        const uint8_t* name = p;
        if (!skipName(p, end))
            return false;
        for (unsigned i = 0; i < numbers; ++i) {
            uint64_t ignored = 0;
            if (leb128::decodeULEB128(p, end, ignored) != leb128::Status::ok)
                return false;
        }
        names.push_back(reinterpret_cast<const char*>(name));
    }
}

// line_next treats a failure and the end alike, but line_find_addr may start over after stepEnd
// and gives up at once after stepFailed.
enum StepResult { stepFailed = -1, stepEnd = 0, stepRow = 1 };

// One step of the state machine: reads opcodes until one produces a row.
StepResult step(line_reader* r) {
    // The reset waits until the step after the ending row, because doing it earlier would wipe the
    // registers before the caller had copied them.
    if (r->registers.end_sequence)
        resetRegisters(r);
    line_row& regs = r->registers;
    const uint8_t* const end = r->end;
    const uint8_t*& p = r->cursor;
    while (p < end) {
        const uint8_t opcode = *p++;
        // This test comes before the switch, so a header with a small opcodeBase turns even low
        // numbers such as 9 into special opcodes. Opcode 0 never gets here, since line_open
        // refuses an opcodeBase of 0.
        if (opcode >= r->opcodeBase) {
            // A line range of 0 gives special opcodes no meaning.
            if (r->lineRange == 0)
                return stepFailed;
            // One byte moves both line and address. With opcodeBase 13, lineBase -5 and lineRange
            // 14, opcode 75 gives 62: the line changes by 62 % 14 - 5 = 1 and the address by 62 /
            // 14 = 4 instruction lengths.
            const unsigned adjusted = opcode - r->opcodeBase;
            regs.line += int64_t(adjusted % r->lineRange) + r->lineBase;
            regs.address += uint64_t(adjusted / r->lineRange) * r->minimumInstructionLength;
            return stepRow;
        }
        switch (opcode) {
        // Extended opcode: a length, then a sub-opcode byte and its operand. The length counts the
        // sub-opcode byte, so it cannot be 0.
        case 0: {
            uint64_t length = 0;
            if (leb128::decodeULEB128(p, end, length) != leb128::Status::ok)
                return stepFailed;
            if (length == 0 || length > uint64_t(end - p))
                return stepFailed;
            const uint8_t* operand = p + 1;
            const uint8_t* const next = p + length;
            const uint8_t subOpcode = *p;
            // Moving on before the sub-opcode is looked at lets unknown ones be skipped whole, and
            // keeps the cursor right however much of the operand is used.
            p = next;
            switch (subOpcode) {
            case 1:
                regs.end_sequence = 1;
                return stepRow;
            case 2:
                // The address size follows from the length: 9 is the sub-opcode plus 8 bytes, 5 is
                // the sub-opcode plus 4.
                if (length == 9)
                    regs.address = readUnsigned(operand, 8, r->littleEndian);
                else if (length == 5)
                    regs.address = readUnsigned(operand, 4, r->littleEndian);
                else
                    return stepFailed;
                break;
            case 3: {
                // line_file later calls strlen on this name, so its NUL must lie inside the
                // operand.
                if (std::memchr(operand, 0, size_t(next - operand)) == nullptr)
                    return stepFailed;
                // The new name takes the next free file number, after those of the header. Running
                // out of memory becomes a failed step rather than an exception that leaves the
                // reader.
                try {
                    r->fileNames.push_back(reinterpret_cast<const char*>(operand));
                }
                catch (const std::bad_alloc&) {
                    return stepFailed;
                }
                break;
            }
            default:
                break;
            }
            break;
        }
        case 1:
            return stepRow;
        case 2: {
            bool decoded = false;
            const uint64_t delta = operandULEB128(p, end, &decoded);
            // Unlike a file or column number, an unreadable address advance cannot be replaced by
            // all ones, because every later address in the sequence would be built on it.
            if (!decoded)
                return stepFailed;
            regs.address += delta * r->minimumInstructionLength;
            break;
        }
        case 3: {
            int64_t delta = 0;
            // A number cut off by the end of the unit moves the cursor to the end, so the loop
            // finishes with stepEnd instead of a failure.
            const leb128::Status status = leb128::decodeSLEB128(p, end, delta);
            if (status == leb128::Status::ok)
                regs.line += delta;
            else if (status == leb128::Status::malformed)
                p = end;
            break;
        }
        case 4:
            // An unreadable number becomes all ones, which line_file then rejects as out of range.
            regs.file = operandULEB128(p, end);
            break;
        case 5:
            regs.column = operandULEB128(p, end);
            break;
        case 8:
            if (r->lineRange == 0)
                return stepFailed;
            // Advances the address as special opcode 255 would, but leaves the line alone and
            // produces no row. With opcodeBase 13 and lineRange 14 that is 242 / 14 = 17
            // instruction lengths.
            regs.address += uint64_t((255 - r->opcodeBase) / r->lineRange) * r->minimumInstructionLength;
            break;
        case 9:
            if (end - p < 2)
                return stepFailed;
            // This operand is a fixed two-byte number and is added as it stands, without the
            // multiplication by minimumInstructionLength that the other advances use.
            regs.address += readUnsigned(p, 2, r->littleEndian);
            p += 2;
            break;
        default:
            // Opcodes without a case here are skipped by the operand count the header gives. The
            // index is in range because opcode is at least 1 and below opcodeBase.
            for (unsigned i = 0; i < r->standardOpcodeLengths[opcode - 1]; ++i)
                leb128::skipLEB128(p, end);
            break;
        }
    }
    return stepEnd;
}

bool changed(const line_row& before, const line_row& after, int stop) {
    if (stop == line_stop_always)
        return true;
    if ((stop & line_stop_address) && before.address != after.address)
        return true;
    // The position values are ordered levels, not separate bits: line_stop_line (2) compares file
    // and line, line_stop_column (3) compares all three, and 0 compares none.
    const int position = stop & line_stop_position_mask;
    if (position >= line_stop_file && before.file != after.file)
        return true;
    if (position >= line_stop_line && before.line != after.line)
        return true;
    if (position >= line_stop_column && before.column != after.column)
        return true;
    return false;
}

} // namespace

line_reader* line_open(const uint8_t* buffer, uint64_t length, int little_endian) {
    // Twelve bytes are the least that hold a 64-bit length field, so both length reads below are
    // in range and the later subtraction of lengthSize cannot wrap.
    if (buffer == nullptr || length <= 11)
        return nullptr;
    const bool le = little_endian != 0;

    // Unit length, in the 32- or 64-bit format.
    uint64_t unitLength = readUnsigned(buffer, 4, le);
    uint64_t lengthSize = 4;
    bool dwarf64 = false;
    if (unitLength == 0xffffffff) {
        unitLength = readUnsigned(buffer + 4, 8, le);
        lengthSize = 12;
        dwarf64 = true;
    }
    else if (unitLength > 0xfffffff0) {
        return nullptr;
    }
    if (unitLength > length - lengthSize)
        return nullptr;
    // Room for version, header length and the five one-byte fields: 2 + 4 + 5 = 11, or 2 + 8 + 5 =
    // 15 in the 64-bit format.
    if (unitLength < (dwarf64 ? 15u : 11u))
        return nullptr;
    const uint8_t* const end = buffer + lengthSize + unitLength;

    // Version and header length.
    const uint8_t* p = buffer + lengthSize;
    if (readUnsigned(p, 2, le) != 2)
        return nullptr;
    p += 2;
    const unsigned headerLengthSize = dwarf64 ? 8 : 4;
    const uint64_t headerLength = readUnsigned(p, headerLengthSize, le);
    p += headerLengthSize;
    const uint64_t afterHeaderLength = uint64_t(p - buffer);
    // The first comparison keeps the subtraction in the second from wrapping. Together they place
    // the end of the header inside the unit.
    if (headerLength > unitLength || afterHeaderLength > unitLength - headerLength)
        return nullptr;
    // Five one-byte fields and the two bytes that end the empty lists make 7 the smallest usable
    // header.
    if (headerLength <= 6)
        return nullptr;

    line_reader* r = new (std::nothrow) line_reader;
    if (r == nullptr)
        return nullptr;
    r->littleEndian = le;
    r->minimumInstructionLength = p[0];
    // p[1] is default_is_stmt, which is not tracked.
    r->lineBase = int8_t(p[2]);
    r->lineRange = p[3];
    r->opcodeBase = p[4];
    // The header must hold the five fields and opcodeBase - 1 operand counts, which is opcodeBase
    // + 4 bytes; an opcodeBase of 13 needs 17.
    if (r->opcodeBase == 0 || uint64_t(r->opcodeBase) + 4 > headerLength) {
        delete r;
        return nullptr;
    }
    r->standardOpcodeLengths = p + 5;
    // The opcodes start where the header length says, not where the file table stops, so extra
    // header bytes after the tables are skipped. The 10 or 22 covers the unit length, version and
    // header length fields.
    const uint8_t* const headerEnd = buffer + headerLength + (dwarf64 ? 22 : 10);
    p += 4 + r->opcodeBase;

    try {
        // Include directories, then file entries (a name and three ULEB128
        // values: directory index, time and length), each up to an empty name.
        if (!readNameList(p, headerEnd, 0, r->includeDirectories) || !readNameList(p, headerEnd, 3, r->fileNames)) {
            delete r;
            return nullptr;
        }
        r->includeDirectories.shrink_to_fit();
        r->fileNames.shrink_to_fit();
    }
    catch (const std::bad_alloc&) {
        delete r;
        return nullptr;
    }
    r->headerFileCount = r->fileNames.size();
    r->programStart = headerEnd;
    r->cursor = headerEnd;
    r->end = end;
    resetRegisters(r);
    return r;
}

// Rows are compared with the one just before them, which is enough: a row that was passed over had
// the same selected registers as its predecessor. On 0, `row` is left untouched.
int line_next(line_reader* r, line_row* row, int stop) {
    for (;;) {
        const line_row before = r->registers;
        if (step(r) != stepRow)
            return 0;
        if (r->registers.end_sequence || changed(before, r->registers, stop))
            break;
    }
    *row = r->registers;
    return 1;
}

char* line_file(line_reader* r, uint64_t file) {
    if (file == 0 || file > r->fileNames.size())
        return nullptr;
    const char* name = r->fileNames[file - 1];
    const size_t nameLength = std::strlen(name);
    // The directory index sits right after the name's NUL, both for header entries and for names
    // an opcode defined.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name) + nameLength + 1;
    uint64_t directory = 0;
    if (p > r->end || leb128::decodeULEB128(p, r->end, directory) != leb128::Status::ok)
        directory = ~uint64_t(0);
    // Directory 0 adds no prefix, and an absolute name needs none even if its index was
    // unreadable. For other names an unreadable index is all ones and fails the range check below.
    if (directory == 0 || name[0] == '/')
        return strdup(name);
    if (directory > r->includeDirectories.size())
        return nullptr;
    const char* dir = r->includeDirectories[directory - 1];
    size_t dirLength = std::strlen(dir);
    // Avoids doubled separators and a trailing "/.": "src/" becomes "src", and "src/./" is first
    // cut to "src/." and then to "src". The root "/" shrinks to nothing, and the slash added below
    // restores it.
    if (dirLength > 0 && dir[dirLength - 1] == '/')
        --dirLength;
    if (dirLength >= 2 && dir[dirLength - 2] == '/' && dir[dirLength - 1] == '.')
        dirLength -= 2;
    // The two extra bytes are for the separator and the final NUL, which the last memcpy brings
    // along with the name.
    char* path = static_cast<char*>(std::malloc(dirLength + 1 + nameLength + 1));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, dir, dirLength);
    path[dirLength] = '/';
    std::memcpy(path + dirLength + 1, name, nameLength + 1);
    return path;
}

int line_find_addr(line_reader* r, line_row* before, line_row* after, uint64_t address) {
    // The search goes on from the current position, so looking up rising addresses does not replay
    // the program each time. After a match the reader stays on the `after` row, which is the first
    // `previous` of the next search.
    const uint8_t* const start = r->cursor;
    bool wrapped = false;
    line_row previous = r->registers;
    for (;;) {
        const StepResult result = step(r);
        if (result == stepFailed) {
            *before = previous;
            before->end_sequence = 0;
            return 0;
        }
        if (result == stepEnd) {
            // Start over once, after a row that ended a sequence; coming back
            // to the starting position ends the search.
            if (!previous.end_sequence || wrapped || r->programStart >= start) {
                *before = previous;
                before->end_sequence = 1;
                return 0;
            }
            line_reset(r);
            wrapped = true;
            previous = r->registers;
            continue;
        }
        // The range is half open: rows at 0x10 and 0x18 cover 0x10 to 0x17, and 0x18 falls to the
        // next pair. Testing previous.end_sequence keeps the gap between two sequences from
        // matching.
        if (!previous.end_sequence && previous.address <= address && address < r->registers.address) {
            *before = previous;
            before->end_sequence = 0;
            *after = r->registers;
            return 1;
        }
        previous = r->registers;
        // Checked only after the address test, so the pair of rows that spans the starting
        // position is still examined.
        if (wrapped && r->cursor >= start) {
            *before = previous;
            before->end_sequence = 1;
            return 0;
        }
    }
}

void line_reset(line_reader* r) {
    // Running the opcodes again appends their file names again, so without this cut each replay
    // would add duplicates and shift the file numbers.
    r->fileNames.resize(r->headerFileCount);
    r->cursor = r->programStart;
    resetRegisters(r);
}

int line_at_eof(line_reader* r) { return r->cursor >= r->end; }

void line_free(line_reader* r) { delete r; }

//
// The first compile unit
//

namespace {

// DWARF constants the compile-unit reader uses.
constexpr uint64_t kDwTagCompileUnit = 0x11;
constexpr uint64_t kDwAtName = 0x03;
constexpr uint64_t kDwAtStmtList = 0x10;
constexpr uint64_t kDwAtCompDir = 0x1b;
enum : uint64_t {
    kDwFormAddr = 0x01,
    kDwFormBlock2 = 0x03,
    kDwFormBlock4 = 0x04,
    kDwFormData2 = 0x05,
    kDwFormData4 = 0x06,
    kDwFormData8 = 0x07,
    kDwFormString = 0x08,
    kDwFormBlock = 0x09,
    kDwFormBlock1 = 0x0a,
    kDwFormData1 = 0x0b,
    kDwFormFlag = 0x0c,
    kDwFormSdata = 0x0d,
    kDwFormStrp = 0x0e,
    kDwFormUdata = 0x0f,
    kDwFormRefAddr = 0x10,
    kDwFormRef1 = 0x11,
    kDwFormRef2 = 0x12,
    kDwFormRef4 = 0x13,
    kDwFormRef8 = 0x14,
    kDwFormRefUdata = 0x15,
    kDwFormIndirect = 0x16,
};

// Decodes one ULEB128 number within [p, end); false when it runs into the
// end or needs more than 64 bits.
bool readULEB128(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    return leb128::decodeULEB128(p, end, value) == leb128::Status::ok;
}

// Moves `offset` past one attribute value of form `form`; false when the
// value does not fit before `end` or the form is unknown.
bool skip_form(const dwarf_sections& sections, const uint8_t*& offset, const uint8_t* end, uint64_t form,
               uint8_t addressSize, bool dwarf64) {
    (void)dwarf64; // 4-byte section offsets in both formats
    const bool le = sections.little_endian != 0;
    // Needs offset at or before end. Each fixed-size or block form works out its size first, and
    // the one comparison after the switch decides whether it fits.
    const uint64_t remaining = uint64_t(end - offset);
    uint64_t sz;
    switch (form) {
    case kDwFormAddr:
        sz = addressSize;
        break;
    case kDwFormBlock2:
        if (remaining < 2)
            return false;
        // Blocks are a length followed by that many bytes, and the size counts both: a one-byte
        // length of 5 gives 6 bytes to skip.
        sz = 2 + readUnsigned(offset, 2, le);
        break;
    case kDwFormBlock4:
        if (remaining < 4)
            return false;
        sz = 4 + readUnsigned(offset, 4, le);
        break;
    case kDwFormData2:
    case kDwFormRef2:
        sz = 2;
        break;
    case kDwFormData4:
    case kDwFormStrp:
    case kDwFormRefAddr:
    case kDwFormRef4:
        sz = 4;
        break;
    case kDwFormData8:
    case kDwFormRef8:
        sz = 8;
        break;
    case kDwFormString: {
        const void* nul = std::memchr(offset, 0, size_t(remaining));
        if (nul == NULL)
            return false;
        sz = uint64_t(static_cast<const uint8_t*>(nul) - offset) + 1;
        break;
    }
    case kDwFormBlock: {
        const uint8_t* q = offset;
        uint64_t length;
        if (!readULEB128(q, end, length))
            return false;
        sz = uint64_t(q - offset);
        // This length can be any 64-bit number, so it is compared with what is left before it is
        // added; the sum could otherwise wrap to a small size.
        if (length > remaining - sz)
            return false;
        sz += length;
        break;
    }
    case kDwFormBlock1:
        if (remaining < 1)
            return false;
        sz = 1 + uint64_t(*offset);
        break;
    case kDwFormData1:
    case kDwFormFlag:
    case kDwFormRef1:
        sz = 1;
        break;
    case kDwFormSdata:
    case kDwFormUdata:
    case kDwFormRefUdata:
        leb128::skipLEB128(offset, end);
        return true;
    default:
        // The size of an unknown form cannot be worked out, so no later attribute of the entry
        // could be located.
        return false;
    }
    if (sz > remaining)
        return false;
    offset += sz;
    return true;
}

// The string an attribute value of form `form` at `p` gives: in place, or in
// "__debug_str". NULL, with a warning for a form or offset that does not
// give one.
const char* getDwarfString(const dwarf_sections& sections, uint64_t form, const uint8_t* p, const uint8_t* end) {
    if (form == kDwFormString) {
        // An unterminated string makes skip_form fail the compile unit.
        if (std::memchr(p, 0, size_t(end - p)) == NULL)
            return NULL;
        return reinterpret_cast<const char*>(p);
    }
    if (form == kDwFormStrp) {
        if (end - p < 4)
            return NULL; // skip_form fails the compile unit
        const uint32_t offset = uint32_t(readUnsigned(p, 4, sections.little_endian != 0));
        // The string must start and end inside "__debug_str"; an object
        // without that section has no string to point at.
        const uint64_t strSize = sections.str_size;
        if (offset < strSize) {
            const char* str = reinterpret_cast<const char*>(sections.str) + offset;
            if (std::memchr(str, 0, size_t(strSize - offset)) != NULL)
                return str;
        }
        warning("unknown dwarf DW_FORM_strp (offset=0x%08X) is too big in %s\n", offset, sections.path);
        return NULL;
    }
    warning("unknown dwarf string encoding (form=%lld) in %s\n", (long long)form, sections.path);
    return NULL;
}

} // namespace

// The outputs are set before anything is checked and filled along the way, so on false they may
// hold some values already; only a true result makes them complete. The strings point into the
// sections and are not copies.
bool read_comp_unit(const dwarf_sections& sections, const char** name, const char** compDir, uint64_t* stmtList) {
    *name = NULL;
    *compDir = NULL;
    *stmtList = ~uint64_t(0);
    const bool le = sections.little_endian != 0;

    // Both sections, and room for a unit header.
    if ((sections.info == NULL) || (sections.abbrev == NULL))
        return false;
    const uint64_t infoSize = sections.info_size;
    const uint64_t abbrevSize = sections.abbrev_size;
    // Twelve bytes cover the 64-bit length field, so either format's length can be read without
    // another check.
    if (infoSize < 12)
        return false;
    const uint8_t* const info = sections.info;
    const uint8_t* const abbrevBytes = sections.abbrev;

    // Unit length.
    uint64_t unitLength = readUnsigned(info, 4, le);
    const uint8_t* p = info + 4;
    bool dwarf64 = false;
    if (unitLength == 0xffffffff) {
        unitLength = readUnsigned(info + 4, 8, le);
        p = info + 12;
        dwarf64 = true;
    }
    else if (unitLength > 0xffffff00) {
        return false;
    }
    const uint64_t lengthFieldSize = uint64_t(p - info);
    if (unitLength > infoSize - lengthFieldSize)
        return false;
    // Leaves enough bytes for the version, abbreviation offset and address size (7 bytes, or 11 in
    // the 64-bit format), which are read below without checks of their own.
    if (unitLength <= (dwarf64 ? 23u : 11u))
        return false;
    const uint8_t* const end = p + unitLength;

    // Version.
    const uint16_t version = uint16_t(readUnsigned(p, 2, le));
    p += 2;
    if ((version != 2) && (version != 3))
        return false;

    // Abbreviations and address size.
    uint64_t abbrevOffset;
    if (dwarf64) {
        abbrevOffset = readUnsigned(p, 8, le);
        p += 8;
    }
    else {
        abbrevOffset = readUnsigned(p, 4, le);
        p += 4;
    }
    if (abbrevOffset > abbrevSize)
        return false;
    const uint8_t addressSize = *p++;

    // The first entry's abbreviation code.
    uint64_t entryCode;
    if (!readULEB128(p, end, entryCode))
        return false;

    // Its declaration.
    const uint8_t* a = abbrevBytes + abbrevOffset;
    const uint8_t* const abbrevEnd = abbrevBytes + abbrevSize;
    uint64_t tag = 0;
    // Declarations vary in length, so the wanted one is found by walking from the start of the
    // unit's table. On a match `a` is left at the first attribute pair, where the next loop goes
    // on.
    for (;;) {
        uint64_t code;
        if (!readULEB128(a, abbrevEnd, code) || !readULEB128(a, abbrevEnd, tag))
            return false;
        if (a >= abbrevEnd)
            return false;
        ++a; // children
        if (code == entryCode)
            break;
        for (;;) {
            uint64_t attr, form;
            // Both numbers of a pair are read before the test, since the list ends with a pair
            // whose form must be consumed too, or the next declaration would start one number
            // early.
            if (!readULEB128(a, abbrevEnd, attr) || !readULEB128(a, abbrevEnd, form))
                return false;
            if (attr == 0)
                break;
        }
    }
    if (tag != kDwTagCompileUnit)
        return false;

    // Its attributes.
    for (;;) {
        // `a` supplies the attribute and its form, `p` the matching value in the unit. Both must
        // advance once per round, even for attributes that are not used, or later values would be
        // read from the wrong place.
        uint64_t attr, form;
        if (!readULEB128(a, abbrevEnd, attr) || !readULEB128(a, abbrevEnd, form))
            return false;
        if (attr == 0)
            return true;
        // Here the real form is stored in the unit ahead of the value. If that is again
        // kDwFormIndirect, skip_form does not know it and the unit is refused.
        if (form == kDwFormIndirect) {
            if (!readULEB128(p, end, form))
                return false;
        }
        switch (attr) {
        case kDwAtName:
            *name = getDwarfString(sections, form, p, end);
            break;
        case kDwAtCompDir:
            *compDir = getDwarfString(sections, form, p, end);
            break;
        case kDwAtStmtList:
            // Any other form leaves the offset at all ones, the mark for no line program.
            if ((form == kDwFormData4) && (end - p >= 4))
                *stmtList = readUnsigned(p, 4, le);
            else if ((form == kDwFormData8) && (end - p >= 8))
                *stmtList = readUnsigned(p, 8, le);
            break;
        default:
            break;
        }
        // Must come after the value has been used, as it moves `p` past it. It also turns a value
        // that does not fit into a failure of the whole unit.
        if (!skip_form(sections, p, end, form, addressSize, dwarf64))
            return false;
    }
}
