// frameprint: prints the compact unwind information of i386 and x86_64
// Mach-O files: the two-level `__TEXT,__unwind_info` table of a linked image,
// or the per-function `__KA,__compact_unwind` records of an object file.
//
// Every offset, count and index read from the file is checked against the
// slice (or the section that holds it) before it is used; a malformed file
// gives a failure text, never a read outside the mapping.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "Diagnostics.h"
#include "ImageFileFrontEnd.hpp"
#include "LoadCommandWalk.hpp"

namespace {

// Architectures to print, as chosen by -arch (both when none is given).
template <typename A>
bool sPrint = false;

// Bits 24 to 27 of an encoding hold its mode, which decode shifts down to a number from 0 to 15.
// For example, 0x02050800 has mode 2.
constexpr uint32_t kModeMask = 0x0F000000;
// This bit lies above the mode bits, so decode can append its LSDA mark to the text of any mode.
// printUnwindSection uses the same bit to cross-check an encoding against the LSDA table.
constexpr uint32_t kHasLSDA = 0x40000000;

// The words of the listing for each architecture (besides its name): the frame
// pointer, the texts for an unknown register in a frame slot and in a
// permutation and for no saved registers, and the names of the compact
// encoding's register numbers 1 to 6.
struct FrameNaming {
    const char* framePointer;
    const char* slotUnknown;
    const char* permUnknown;
    const char* noRegisters;
    // The index is the register number as the encoding stores it, so the order of the names
    // matters. Entry 0 is an empty placeholder, because number 0 means "no register" and decode
    // handles it before it looks here.
    const char* regNames[7];
};
// The primary template leaves all the text pointers null. An architecture added to
// FrameArchitectures needs its own specialization, or decode would build strings from null
// pointers.
template <typename A>
constexpr FrameNaming frameNaming = {};
// The numbers 4 and 5 are edi and esi, in that order. A 3-bit field with the value 4 therefore
// prints "edi", where x86_64 prints "r14" for the same value.
template <>
constexpr FrameNaming frameNaming<x86> = {"ebp", "e??", "e??", "no saved regs",
                                          {"", "ebx", "ecx", "edx", "edi", "esi", "ebp"}};
// The text for an unknown register differs between a frame slot and a permutation here, so decode
// has to pick the field that matches the mode it is printing.
template <>
constexpr FrameNaming frameNaming<x86_64> = {"rbp", "r?", "r??", "no registers saved",
                                             {"", "rbx", "r12", "r13", "r14", "r15", "rbp"}};

// The architectures frameprint prints, in the order a thin file is tried.
using FrameArchitectures = ArchitectureSet<x86, x86_64>;

// Objects, executables, dylibs, dynamic linkers and bundles.
constexpr uint32_t kFrameFileTypes = 0x1C6;

// The little-endian word at `offset` in `bytes`. Callers have checked the
// table the word belongs to, so the text names no particular table.
uint32_t le32(ByteRange bytes, uint64_t offset) {
    // The 4-byte sub-range is cut before the read, so a word that crosses the end of `bytes` fails
    // instead of being read. Reading through LittleEndian keeps the result the same on a host of
    // either byte order.
    return LittleEndian::get32(static_cast<const void*>(bytes.sub(offset, 4, "unwind information").bytes()));
}
// Works as le32 does, for the 16-bit offsets and counts in second level page headers.
uint16_t le16(ByteRange bytes, uint64_t offset) {
    return LittleEndian::get16(static_cast<const void*>(bytes.sub(offset, 2, "unwind information").bytes()));
}

// One instance prints one slice, and its constructor runs the whole job. The symbol table is
// loaded first, then the unwind section is located, and then one of the two print methods runs,
// chosen by the file type. The pointers kept in the fields point into the mapped slice, so the
// mapping must outlive the object.
template <typename A>
class UnwindPrinter {
    using P = typename A::P;
    using E = typename P::E;
    using pint_t = typename P::uint_t;
    // A short alias for the texts of this architecture, so that decode can be written once for
    // both register sets.
    static constexpr const FrameNaming& T = frameNaming<A>;
    // A compact unwind record: function, length, encoding, personality, LSDA.
    static constexpr uint32_t kRecordSize = 3 * P::size + 8;
    // The personality word follows the function pointer and two 4-byte words. That puts it at
    // offset 16 of a 32-byte record on x86_64, and at offset 12 of a 20-byte record on i386.
    static constexpr uint32_t kPersonalityOffset = P::size + 8;
    // Stack sizes and offsets count pointer-width units.
    static constexpr int kUnit = P::size;

public:
    // The constructor repeats this test on its own slice, so an instance cannot go on to read a
    // header of the wrong layout.
    static bool validFile(const uint8_t* slice, uint64_t length) {
        return frontend::ImageFrontEnd<FrameArchitectures>::validFile<A>(slice, length, kFrameFileTypes);
    }

    // Creating the object is what prints the listing. Nothing is returned, and a failure leaves as
    // a thrown text.
    static void make(const uint8_t* slice, uint64_t length, const char* path, bool showFunctionNames) {
        new UnwindPrinter(slice, length, path, showFunctionNames);
    }

private:
    UnwindPrinter(const uint8_t* slice, uint64_t length, const char* path, bool showFunctionNames);

    void getSymbolTableInfo();
    bool findUnwindSection();
    void printUnwindSection(bool showFunctionNames);
    void printObjectUnwindSection();
    // `functionFileOffset` matters for mode 3 alone, where the stack size is read from the
    // function's own instructions.
    void decode(uint32_t encoding, uint64_t functionFileOffset, char* buffer, size_t bufferSize) const;
    // Passing `offset` changes the search as well as the result: without it an address must match
    // a symbol exactly, with it the nearest symbol below is accepted.
    std::string functionName(pint_t address, uint32_t* offset = nullptr) const;
    bool hasExernReloc(uint64_t sectionOffset, std::string& name, pint_t* value = nullptr) const;

    // Walks the load commands with their bounds checks; `action` gets each
    // command's kind, its bytes and its number.
    template <typename Action>
    void forEachLoadCommand(Action action) const;
    std::string symbolName(uint32_t index) const;

    // Covers one slice and not the whole universal file, so offsets taken from load commands count
    // from the start of this range.
    ByteRange _image;
    std::string _path;
    const macho_header<P>* _header;
    const macho_section<P>* _unwindSection = nullptr;
    // The contents of the unwind section. It is set when findUnwindSection returns true, and both
    // print methods depend on it.
    ByteRange _unwindBytes;
    const macho_nlist<P>* _symbols = nullptr;
    uint32_t _symbolCount = 0;
    ByteRange _strings;
    // The vmaddr of the segment that holds the unwind section. Function offsets in a linked
    // image's table are added to it to get addresses that can be compared with symbol values.
    pint_t _baseAddress = 0;
    // Symbols that name functions (defined in a section), by value and then
    // by their place in the symbol table.
    std::vector<std::pair<pint_t, uint32_t>> _functionSymbols;
    // First extern relocation of the unwind section at each section offset.
    std::unordered_map<uint32_t, uint32_t> _externRelocSymbol;
};

// The symbols must be loaded before anything is printed, because both print methods turn addresses
// into names. A slice without an unwind section is no failure: the constructor returns and nothing
// is printed for it.
template <typename A>
UnwindPrinter<A>::UnwindPrinter(const uint8_t* slice, uint64_t length, const char* path, bool showFunctionNames)
    : _image(slice, length), _path(path) {
    if (!validFile(slice, length))
        throw "not a mach-o file that can be checked";
    _header = &_image.view<macho_header<P>>(0, "not a mach-o file that can be checked");
    getSymbolTableInfo();
    if (!findUnwindSection())
        return;
    if (_header->filetype() == MH_OBJECT)
        printObjectUnwindSection();
    else
        printUnwindSection(showFunctionNames);
}

template <typename A>
template <typename Action>
void UnwindPrinter<A>::forEachLoadCommand(Action action) const {
    // A command of size 0 would be looked at again for every remaining
    // count, with the same outcome: stop instead of spinning.
    static constexpr LoadCommandRules rules{
        .shortCommand = LoadCommandRules::Short::endAtZero,
        .beyondCommands = "load command #%d extends beyond the end of the load commands",
        .beyondFile = "load command #%d extends beyond the end of the file",
    };
    // The walk passes the command, its number and its bytes, and the adapter reorders them. The
    // methods of this class see just the kind, the checked bytes and the number for failure texts.
    walkLoadCommands<P>(_image, rules, [&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
        action(cmd->cmd(), bytes, i);
    });
}

// Records the symbol and string tables and builds the sorted list that functionName searches.
// Without an LC_SYMTAB the count stays 0 and the list stays empty, so lookups give the anonymous
// text. If there are several such commands, the last one counts.
template <typename A>
void UnwindPrinter<A>::getSymbolTableInfo() {
    forEachLoadCommand([&](uint32_t cmd, ByteRange bytes, uint32_t n) {
        if (cmd != LC_SYMTAB)
            return;
        const auto& symtab =
            bytes.view<macho_symtab_command<P>>(0, "load command #%d is too small for a symbol table command", n);
        _symbols = _image.array<macho_nlist<P>>(symtab.symoff(), symtab.nsyms(),
                                                "symbol table extends beyond the end of the file");
        _strings = _image.sub(symtab.stroff(), symtab.strsize(), "string pool extends beyond the end of the file");
        // The count is stored after the array has been checked against the slice, so an index
        // below _symbolCount can be used on _symbols directly.
        _symbolCount = symtab.nsyms();
    });
    _functionSymbols.clear();
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        // The mask leaves out the bits 0x01 and 0x10, so external and private external symbols
        // count like local ones. Debugging entries have bits in 0xE0 set and do not match. For
        // example, 0x0F passes (0x0F & 0xEE is 0x0E), while 0x24 does not.
        if ((_symbols[i].n_type() & 0xEE) == 0x0E)
            _functionSymbols.emplace_back(_symbols[i].n_value(), i);
    }
    // A stable sort keeps symbols of equal value in table order. functionName depends on this to
    // pick the first of several names for one address.
    std::stable_sort(_functionSymbols.begin(), _functionSymbols.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Finds the section, its bytes and, for an object file, the relocations that name its symbols.
// Returns false when there is no such section; a section or relocation table that does not fit in
// the slice is a failure instead.
template <typename A>
bool UnwindPrinter<A>::findUnwindSection() {
    const bool object = _header->filetype() == MH_OBJECT;
    const char* wantSection = object ? "__compact_unwind" : "__unwind_info";
    const char* wantSegment = object ? "__KA" : "__TEXT";
    // Section names are 16-byte fields padded with zeros, without a NUL when all 16 bytes are
    // used. "__compact_unwind" has exactly 16 characters and fills the field; "__unwind_info" has
    // 13 and leaves three zeros, which the memcmp below compares too.
    char wantSection16[16] = {};
    std::memcpy(wantSection16, wantSection, std::strlen(wantSection));
    forEachLoadCommand([&](uint32_t cmd, ByteRange bytes, uint32_t n) {
        // The walk goes on after a match, so this test makes the first matching section win and
        // passes over later segments.
        if (_unwindSection != nullptr || cmd != macho_segment_command<P>::CMD)
            return;
        const macho_segment_command<P>* seg =
            &bytes.view<macho_segment_command<P>>(0, "load command #%d is too small for a segment command", n);
        const macho_section<P>* sect =
            bytes.array<macho_section<P>>(sizeof(macho_segment_command<P>), seg->nsects(),
                                          "load command #%d is too small for its %u sections", n, seg->nsects());
        for (uint32_t i = 0; i < seg->nsects(); ++i, ++sect) {
            // The segment name is taken from the section record and not from the segment command,
            // because the sections of an object file usually share one unnamed segment.
            if (std::memcmp(sect->sectname(), wantSection16, 16) == 0 &&
                strncmp(sect->segname(), wantSegment, 16) == 0) {
                _unwindSection = sect;
                _baseAddress = seg->vmaddr();
                return;
            }
        }
    });
    if (_unwindSection == nullptr)
        return false;
    _unwindBytes = _image.sub(_unwindSection->offset(), _unwindSection->size(),
                              "unwind section extends beyond the end of the file");
    if (object) {
        _externRelocSymbol.clear();
        const macho_relocation_info<P>* relocs =
            _image.array<macho_relocation_info<P>>(_unwindSection->reloff(), _unwindSection->nreloc(),
                                                   "unwind section relocations extend beyond the end of the file");
        // Keeps the relocations that refer to a symbol, keyed by their offset in the section.
        // emplace does not replace an existing key, so the first relocation at an offset stays.
        // The symbol number is checked later, in hasExernReloc, so a bad number on an offset that
        // is not asked for does no harm.
        for (uint32_t i = 0; i < _unwindSection->nreloc(); ++i) {
            if (relocs[i].r_extern())
                _externRelocSymbol.emplace(relocs[i].r_address(), relocs[i].r_symbolnum());
        }
    }
    return true;
}

// The index must be below _symbolCount, which callers ensure: functionName takes it from the
// sorted list, and hasExernReloc tests it first.
template <typename A>
std::string UnwindPrinter<A>::symbolName(uint32_t index) const {
    const uint32_t strx = _symbols[index].n_strx();
    // Asks for one readable byte at the index, so an index equal to the pool size fails instead of
    // giving an empty name.
    _strings.view<char>(strx, "symbol #%u name offset 0x%X beyond the string pool", index, strx);
    // The name ends at its NUL or at the end of the pool.
    const ByteRange rest = _strings.from(strx, "symbol #%u name offset 0x%X beyond the string pool", index, strx);
    const void* nul = std::memchr(rest.bytes(), '\0', size_t(rest.length()));
    return std::string(rest.bytes(), nul != nullptr ? static_cast<const uint8_t*>(nul) : rest.end());
}

// Looks up the first symbol at or above the address by binary search. With symbols at 0x100 and
// 0x140, a query for 0x148 with `offset` gives the second name and 8, and without `offset` it
// gives the anonymous text. An address below the first symbol is anonymous in both cases, with
// offset 0.
template <typename A>
std::string UnwindPrinter<A>::functionName(pint_t address, uint32_t* offset) const {
    auto at = std::lower_bound(_functionSymbols.begin(), _functionSymbols.end(), address,
                               [](const auto& entry, pint_t value) { return entry.first < value; });
    if (at != _functionSymbols.end() && at->first == address) {
        if (offset != nullptr)
            *offset = 0;
        return symbolName(at->second);
    }
    if (offset != nullptr && at != _functionSymbols.begin()) {
        // The first symbol in table order among those with the greatest
        // value below the address.
        auto below = at - 1;
        // `at - 1` is the last of several symbols with the same value, so the loop steps back to
        // the first. With values 0x100, 0x140, 0x140 and the address 0x148, it starts at index 2
        // and stops at index 1.
        while (below != _functionSymbols.begin() && (below - 1)->first == below->first)
            --below;
        *offset = uint32_t(address - below->first);
        return symbolName(below->second);
    }
    if (offset != nullptr)
        *offset = 0;
    return "--anonymous function--";
}

// Tells whether a relocation names a symbol for the word at this section offset. `name` and
// `value` are written just when the result is true, so callers can fall back on the word itself.
template <typename A>
bool UnwindPrinter<A>::hasExernReloc(uint64_t sectionOffset, std::string& name, pint_t* value) const {
    auto found = _externRelocSymbol.find(uint32_t(sectionOffset));
    // The map is keyed by 32 bits, while the offset has 64. Comparing the key with the full offset
    // rejects a false match, such as 0x100000010 finding the entry for 0x10.
    if (found == _externRelocSymbol.end() || found->first != sectionOffset)
        return false;
    if (found->second >= _symbolCount)
        throwf("relocation at section offset 0x%llX names symbol #%u beyond the symbol table",
               (unsigned long long)sectionOffset, found->second);
    name = symbolName(found->second);
    if (value != nullptr)
        *value = _symbols[found->second].n_value();
    return true;
}

// Turns one encoding into text, according to its mode, and cuts the result to fit `buffer`. The
// bits below the mode mean different things in each mode. A frame encoding lists its registers one
// by one, and a frameless one stores them as a single permutation number.
template <typename A>
void UnwindPrinter<A>::decode(uint32_t encoding, uint64_t functionFileOffset, char* buffer, size_t bufferSize) const {
    std::string text;
    char piece[64];
    const uint32_t mode = (encoding & kModeMask) >> 24;
    switch (mode) {
    case 1: {
        // Five slots of 3 bits each, with the lowest bits first. With none set there is no
        // register to place, so the frame offset is left out of the text too.
        const uint32_t slots = encoding & 0x7FFF;
        if (slots == 0) {
            text = std::string(T.framePointer) + " frame, no saved registers";
            break;
        }
        // Bits 16 to 23 give the distance below the frame pointer in pointer-sized units: 3 prints
        // as -24 on x86_64 and as -12 on i386.
        std::snprintf(piece, sizeof piece, "%s frame, at -%d:", T.framePointer,
                      int((encoding >> 16) & 0xFF) * kUnit);
        text = piece;
        // For slots = 0x19 (binary 011 001) on x86_64, the first slot is 1 and the second is 3,
        // giving "rbx,r13". An empty slot below a used one prints "-": slots = 0x08 gives "-,rbx".
        // The loop ends when the remaining higher bits are zero, so unused slots at the top print
        // nothing.
        for (int i = 0; i < 5; ++i) {
            const uint32_t reg = (slots >> (3 * i)) & 7;
            if (i != 0)
                text += ",";
            if (reg == 0)
                text += "-";
            else if (reg <= 5)
                text += T.regNames[reg];
            else
                text += T.slotUnknown;
            if ((slots >> (3 * (i + 1))) == 0)
                break;
        }
        break;
    }
    case 2:
    case 3: {
        if (mode == 2) {
            std::snprintf(piece, sizeof piece, "stack size=%d, ", int((encoding >> 16) & 0xFF) * kUnit);
        } else {
            // In mode 3 the byte in bits 16 to 23 is no size. It is the distance from the start of
            // the function to a 4-byte operand in its code that holds the size.
            const uint64_t operand = functionFileOffset + ((encoding >> 16) & 0xFF);
            const ByteRange word =
                _image.sub(operand, 4, "stack size operand of encoding 0x%08X lies beyond the end of the file", encoding);
            // Bits 13 to 15 add up to 7 pointer-sized units to the operand. An operand of 0x1000
            // with an adjustment of 2 gives 0x1010 on x86_64.
            const uint32_t size = le32(word, 0) + ((encoding >> 13) & 7) * kUnit;
            std::snprintf(piece, sizeof piece, "stack size=0x%08X, ", size);
        }
        text = piece;
        // The register count takes bits 10 to 12 and the permutation the ten bits below. The count
        // can be 7 although six registers exist, and that is refused before `digits` is filled.
        const uint32_t count = (encoding >> 10) & 7;
        uint32_t perm = encoding & 0x3FF;
        if (count == 0) {
            text += T.noRegisters;
            break;
        }
        if (count > 6) {
            text += "bad register count";
            break;
        }
        int digits[6] = {0, 0, 0, 0, 0, 0};
        // Splits the permutation into one digit per register, each an index among the registers
        // not yet used. The weights follow from the choices left: with two registers the second
        // has 5 choices, so 7 splits into 7 / 5 = 1 and 7 % 5 = 2. Six registers share the case
        // for five, because the sixth digit can be nothing but 0.
        switch (count) {
        case 6:
        case 5:
            digits[0] = perm / 120, perm %= 120;
            digits[1] = perm / 24, perm %= 24;
            digits[2] = perm / 6, perm %= 6;
            digits[3] = perm / 2;
            digits[4] = perm % 2;
            break;
        case 4:
            digits[0] = perm / 60, perm %= 60;
            digits[1] = perm / 12, perm %= 12;
            digits[2] = perm / 3;
            digits[3] = perm % 3;
            break;
        case 3:
            digits[0] = perm / 20, perm %= 20;
            digits[1] = perm / 4;
            digits[2] = perm % 4;
            break;
        case 2:
            digits[0] = perm / 5;
            digits[1] = perm % 5;
            break;
        case 1:
            digits[0] = perm;
            break;
        }
        // Turns each digit into a register number by counting through the registers not yet taken.
        // The digits 1, 2 on x86_64 first take number 2 (r12). Of the free numbers 1, 3, 4, 5, 6
        // the digit 2 then takes 4 (r14), so the text is "r12,r14".
        bool taken[7] = {};
        for (uint32_t k = 0; k < count; ++k) {
            int reg = 0;
            int counted = 0;
            for (int r = 1; r < 7; ++r) {
                if (taken[r])
                    continue;
                if (counted == digits[k]) {
                    reg = r;
                    taken[r] = true;
                    break;
                }
                ++counted;
            }
            if (k != 0)
                text += ",";
            // A digit larger than the number of free registers leaves `reg` at 0. This happens
            // when the permutation is out of range, for example 1023 with a count of 1, and prints
            // the unknown text instead of indexing the table.
            text += (reg >= 1 && reg <= 6) ? T.regNames[reg] : T.permUnknown;
        }
        break;
    }
    case 4:
        // The low 24 bits are the offset of the function's entry in the DWARF unwind section,
        // which is printed but not followed.
        std::snprintf(piece, sizeof piece, "dwarf offset 0x%08X, ", encoding & 0x00FFFFFF);
        text = piece;
        break;
    default:
        text = encoding == 0 ? "no unwind information" : "tbd ";
        break;
    }
    if (encoding != 0 && (encoding & kHasLSDA) != 0)
        text += " LSDA";
    std::snprintf(buffer, bufferSize, "%s", text.c_str());
}

// Prints the table of a linked image from the top down: header, common encodings, personalities,
// first level index, LSDA table, then each second level page. Structural damage throws.
// Inconsistencies between the tables go to stderr and the listing continues.
template <typename A>
void UnwindPrinter<A>::printUnwindSection(bool showFunctionNames) {
    const uint64_t sectOffset = _unwindSection->offset();
    const uint64_t sectSize = _unwindSection->size();
    const ByteRange sect = _unwindBytes;
    // The `count` entries of `size` bytes at section offset `offset`, which
    // lie inside the section; `failure` is the text when they do not.
    auto need = [&](uint64_t offset, uint64_t count, uint64_t size, const char* failure) {
        // The product is taken in 64 bits, so a 32-bit count times an entry size of at most 12
        // cannot wrap and pass the check with a small value.
        return sect.sub(offset, count * size, failure);
    };

    printf("Arch: %s, Section: __TEXT,__unwind_info (addr=0x%08llX, size=0x%08llX, fileOffset=0x%08X)\n", frontend::archName<A>,
           (unsigned long long)_unwindSection->addr(), (unsigned long long)sectSize, uint32_t(sectOffset));
    const ByteRange header = need(0, 7, 4, "unwind info header extends beyond the unwind section");
    const uint32_t version = le32(header, 0);
    const uint32_t commonOffset = le32(header, 4);
    const uint32_t commonCount = le32(header, 8);
    const uint32_t personalityOffset = le32(header, 12);
    const uint32_t personalityCount = le32(header, 16);
    const uint32_t indexOffset = le32(header, 20);
    const uint32_t indexCount = le32(header, 24);
    // The header words are printed before the arrays they describe are checked, so the listing
    // shows the values that led to a failure.
    printf("\tversion=0x%08X\n", version);
    printf("\tcommonEncodingsArraySectionOffset=0x%08X\n", commonOffset);
    printf("\tcommonEncodingsArrayCount=0x%08X\n", commonCount);
    printf("\tpersonalityArraySectionOffset=0x%08X\n", personalityOffset);
    printf("\tpersonalityArrayCount=0x%08X\n", personalityCount);
    printf("\tindexSectionOffset=0x%08X\n", indexOffset);
    printf("\tindexCount=0x%08X\n", indexCount);

    const ByteRange common = need(commonOffset, commonCount, 4, "common encodings array extends beyond the unwind section");
    printf("\tcommon encodings: (count=%u)\n", commonCount);
    for (uint32_t i = 0; i < commonCount; ++i)
        printf("\t\tencoding[%3u]=0x%08X\n", i, le32(common, 4 * uint64_t(i)));

    const ByteRange personalities =
        need(personalityOffset, personalityCount, 4, "personality array extends beyond the unwind section");
    printf("\tpersonalities: (count=%u)\n", personalityCount);
    // Personalities are numbered from 1, as the personality field of an encoding counts them; 0
    // there means that the function has none.
    for (uint32_t i = 0; i < personalityCount; ++i)
        printf("\t\t[%2u]=0x%08X\n", i + 1, le32(personalities, 4 * uint64_t(i)));

    const ByteRange index = need(indexOffset, indexCount, 12, "first level index extends beyond the unwind section");
    // Must come before the first and last records are read below. With a count of 0, `indexCount -
    // 1` would wrap to 0xFFFFFFFF.
    if (indexCount == 0)
        throw "first level index has no records";
    printf("\tfirst level index: (count=%u)\n", indexCount);
    for (uint32_t i = 0; i < indexCount; ++i) {
        const uint64_t rec = 12 * uint64_t(i);
        printf("\t\t[%2u] funcOffset=0x%08X, pageOffset=0x%08X, lsdaOffset=0x%08X\n", i, le32(index, rec),
               le32(index, rec + 4), le32(index, rec + 8));
    }

    // The LSDA table has no count of its own. It runs from the LSDA offset of the first index
    // record to that of the last, in entries of 8 bytes: offsets 0x200 and 0x218 give 0x18 / 8 = 3
    // entries.
    const uint32_t lsdaStart = le32(index, 8);
    const uint32_t lsdaEnd = le32(index, 12 * uint64_t(indexCount - 1) + 8);
    if (lsdaEnd < lsdaStart)
        throw "LSDA table ends before it starts";
    const uint32_t lsdaCount = (lsdaEnd - lsdaStart) / 8;
    const ByteRange lsdas = need(lsdaStart, lsdaCount, 8, "LSDA table extends beyond the unwind section");
    std::vector<uint32_t> lsdaFunctions;
    lsdaFunctions.reserve(lsdaCount);
    printf("\tLSDA table: (section offset 0x%08X, count=%u)\n", lsdaStart, lsdaCount);
    for (uint32_t i = 0; i < lsdaCount; ++i) {
        const uint32_t funcOffset = le32(lsdas, 8 * uint64_t(i));
        const uint32_t lsdaOffset = le32(lsdas, 8 * uint64_t(i) + 4);
        lsdaFunctions.push_back(funcOffset);
        const std::string name = functionName(pint_t(_baseAddress + funcOffset));
        printf("\t\t[%3u] funcOffset=0x%08X, lsdaOffset=0x%08X,  %s\n", i, funcOffset, lsdaOffset,
               showFunctionNames ? name.c_str() : "");
        // An LSDA normally begins with 0xFF, the DWARF code for an omitted landing pad base.
        // Another byte is reported and the listing goes on, but an offset outside the slice ends
        // it.
        if (_image.view<uint8_t>(lsdaOffset, "LSDA offset 0x%08X lies beyond the end of the file", lsdaOffset) != 0xFF)
            fprintf(stderr, "BAD LSDA entry (does not start with 0xFF) for %s\n", name.c_str());
    }
    // The entries have been printed in file order by now; sorting this copy allows the binary
    // search in hasLSDA.
    std::sort(lsdaFunctions.begin(), lsdaFunctions.end());
    auto hasLSDA = [&](uint32_t funcOffset) {
        return std::binary_search(lsdaFunctions.begin(), lsdaFunctions.end(), funcOffset);
    };

    char decoded[256];
    // The last index record only marks the end of the functions and of the LSDA table, so it has
    // no page to print. An index with a single record prints no pages.
    for (uint32_t i = 0; i + 1 < indexCount; ++i) {
        const uint64_t rec = 12 * uint64_t(i);
        const uint32_t firstFunc = le32(index, rec);
        const uint32_t pageOffset = le32(index, rec + 4);
        printf("\tsecond level index[%u] sectionOffset=0x%08X, count=%u, fileOffset=0x%08X\n", i, pageOffset,
               indexCount, uint32_t(sectOffset + pageOffset));
        // The size of a page header depends on its kind, so just the kind word is checked here.
        // Each branch then asks for its full header of 8 or 12 bytes.
        const uint32_t kind = le32(need(pageOffset, 1, 4, "second level page header extends beyond the unwind section"), 0);
        if (kind == 2) {
            const ByteRange page = need(pageOffset, 1, 8, "second level page header extends beyond the unwind section");
            const uint16_t entryOffset = le16(page, 4);
            const uint16_t entryCount = le16(page, 6);
            printf("\t\tkind=UNWIND_SECOND_LEVEL_REGULAR\n");
            printf("\t\tentryPageOffset=0x%08X\n", entryOffset);
            printf("\t\tentryCount=0x%08X\n", entryCount);
            // Entry offsets count from the start of the page, not of the section. The sum is made
            // in 64 bits, so a page offset near 4 GB cannot wrap.
            const ByteRange entries = need(uint64_t(pageOffset) + entryOffset, entryCount, 8,
                                           "second level page entries extend beyond the unwind section");
            for (uint32_t j = 0; j < entryCount; ++j) {
                const uint32_t funcOffset = le32(entries, 8 * j);
                const uint32_t encoding = le32(entries, 8 * j + 4);
                const std::string name = functionName(pint_t(_baseAddress + funcOffset));
                if ((encoding & kHasLSDA) != 0 && !hasLSDA(funcOffset))
                    fprintf(stderr, "MISSING LSDA entry for %s\n", name.c_str());
                // decode uses the function offset as an offset into the slice when it reads a mode
                // 3 operand. The two agree when the segment holding the table starts at slice
                // offset 0.
                decode(encoding, funcOffset, decoded, sizeof decoded);
                printf("\t\t\t[%3u] funcOffset=0x%08X, encoding=0x%08X (%-40s) %s\n", j, funcOffset, encoding,
                       decoded, showFunctionNames ? name.c_str() : "");
            }
        } else if (kind == 3) {
            const ByteRange page = need(pageOffset, 1, 12, "second level page header extends beyond the unwind section");
            const uint16_t entryOffset = le16(page, 4);
            const uint16_t entryCount = le16(page, 6);
            const uint16_t encodingsOffset = le16(page, 8);
            const uint16_t encodingsCount = le16(page, 10);
            printf("\t\tkind=UNWIND_SECOND_LEVEL_COMPRESSED\n");
            printf("\t\tentryPageOffset=0x%08X\n", entryOffset);
            printf("\t\tentryCount=0x%08X\n", entryCount);
            printf("\t\tencodingsPageOffset=0x%08X\n", encodingsOffset);
            printf("\t\tencodingsCount=0x%08X\n", encodingsCount);
            const ByteRange entries = need(uint64_t(pageOffset) + entryOffset, entryCount, 4,
                                           "second level page entries extend beyond the unwind section");
            const ByteRange pageEncodings = need(uint64_t(pageOffset) + encodingsOffset, encodingsCount, 4,
                                                 "second level page encodings extend beyond the unwind section");
            for (uint32_t j = 0; j < entryCount; ++j) {
                // A compressed entry packs an encoding index into the top 8 bits and a function
                // offset, relative to the page's first function, into the low 24. With firstFunc =
                // 0x4000, the entry 0x03000120 means encoding 3 and function 0x4120.
                const uint32_t entry = le32(entries, 4 * j);
                const uint32_t encodingIndex = entry >> 24;
                const uint32_t funcOffset = firstFunc + (entry & 0x00FFFFFF);
                uint32_t encoding;
                // The index counts through the common encodings first and then through the page's
                // own. With two common encodings, index 3 is entry 1 of the page. Subtracting
                // commonCount in the second test cannot wrap, because the first test has failed by
                // then.
                if (encodingIndex < commonCount)
                    encoding = le32(common, 4 * encodingIndex);
                else if (encodingIndex - commonCount < encodingsCount)
                    encoding = le32(pageEncodings, 4 * (encodingIndex - commonCount));
                else
                    throwf("second level page entry #%u uses encoding index %u beyond the encodings", j,
                           encodingIndex);
                const std::string name =
                    showFunctionNames ? functionName(pint_t(_baseAddress + funcOffset)) : std::string();
                if ((encoding & kHasLSDA) != 0 && !hasLSDA(funcOffset))
                    fprintf(stderr, "MISSING LSDA entry for %s\n", name.c_str());
                decode(encoding, funcOffset, decoded, sizeof decoded);
                printf("\t\t\t[%3u] funcOffset=0x%08X, encoding[%3u]=0x%08X (%-40s) %s\n", j, funcOffset,
                       encodingIndex, encoding, decoded, name.c_str());
            }
        } else {
            // A page of another kind is reported and skipped; the loop goes on with the next index
            // record.
            fprintf(stderr, "\t\tbad page header\n");
        }
    }
}

// Prints the fixed-size records of an object file. Its addresses are not final, so a word may have
// to be combined with the symbol of a relocation at the same section offset, which hasExernReloc
// looks up.
template <typename A>
void UnwindPrinter<A>::printObjectUnwindSection() {
    const uint64_t sectSize = _unwindSection->size();
    printf("Arch: %s, Section: __KA,__compact_unwind (size=0x%08llX, => %lld entries)\n", frontend::archName<A>,
           (unsigned long long)sectSize, (long long)(sectSize / kRecordSize));
    char decoded[256];
    // The condition demands a whole record, so leftover bytes at the end are ignored. The entry
    // count printed above rounds down in the same way.
    for (uint64_t c = 0; c + kRecordSize <= sectSize; c += kRecordSize) {
        const ByteRange rec = _unwindBytes.sub(c, kRecordSize, "compact unwind record");
        const pint_t function = P::getP(static_cast<const void*>(rec.bytes()));
        const uint32_t length = le32(rec, P::size);
        const uint32_t encoding = le32(rec, P::size + 4);
        const pint_t lsda = P::getP(static_cast<const void*>(rec.sub(P::size + 8 + P::size, P::size, "lsda").bytes()));
        printf("0x%08llX:\n", (unsigned long long)(_unwindSection->addr() + c));

        std::string name;
        pint_t value = 0;
        uint32_t offset = 0;
        pint_t start;
        // With a relocation, the word is an addend to the symbol: a symbol value of 0x40 and a
        // word of 0x10 give start 0x50, shown as name+0x10. Without one, the word is already the
        // address, and functionName finds the nearest symbol at or below it.
        if (hasExernReloc(c, name, &value)) {
            offset = uint32_t(function);
            start = pint_t(value + function);
        } else {
            name = functionName(function, &offset);
            start = function;
        }
        if (offset != 0)
            printf("  start:        0x%08llX   %s+0x%X\n", (unsigned long long)start, name.c_str(), offset);
        else
            printf("  start:        0x%08llX   %s\n", (unsigned long long)start, name.c_str());
        // The sum is cut to the pointer width before it is widened for printing, so an i386 end
        // address does not show a carry into the upper half.
        printf("  end:          0x%08llX   (len=0x%08X)\n", (unsigned long long)(pint_t(start + length)), length);
        decode(encoding, 0, decoded, sizeof decoded);
        printf("  unwind info:  0x%08X   %s\n", encoding, decoded);

        std::string personality;
        // The personality routine is external to the object, so its name comes from the relocation
        // on that word. Without a relocation the line stays empty.
        if (hasExernReloc(c + kPersonalityOffset, personality))
            printf("  personality:              %s\n", personality.c_str());
        else
            printf("  personality:\n");

        if (lsda != 0) {
            uint32_t lsdaDelta = 0;
            // The lookup also works for exception tables, because _functionSymbols holds symbols
            // defined in any section and not just those in code.
            const std::string lsdaName = functionName(lsda, &lsdaDelta);
            if (lsdaDelta != 0)
                printf("  lsda:         0x%08llX  %s+0x%X\n", (unsigned long long)lsda, lsdaName.c_str(), lsdaDelta);
            else
                printf("  lsda:         0x%08llX  %s\n", (unsigned long long)lsda, lsdaName.c_str());
        } else {
            printf("  lsda:\n");
        }
    }
}

// Maps `path` and hands every selected i386 or x86_64 slice to its printer.
bool printsArch(uint32_t cpuType) {
    // A cpu type that matches neither architecture leaves `selected` false, so such slices are
    // passed over.
    bool selected = false;
    FrameArchitectures::dispatch(cpuType, [&](auto arch) { selected = sPrint<decltype(arch)>; });
    return selected;
}

void forEachImageSlice(const char* path, bool showFunctionNames) {
    frontend::ImageFrontEnd<FrameArchitectures> front;
    front.fileTypes = kFrameFileTypes;
    front.selectsSlice = [](uint32_t cpuType, uint32_t) { return printsArch(cpuType); };
    front.probesThin = printsArch;
    // `arch` is a tag whose type picks the printer instance; its value is not used.
    front.forEachImageSlice(path, [&](auto arch, const uint8_t* slice, uint64_t length, bool) {
        UnwindPrinter<decltype(arch)>::make(slice, length, path, showFunctionNames);
    });
}

} // namespace

// The options are all read before the first file is printed, so -arch and -no_symbols apply to
// files named before them as well. One try block covers everything, so the first failure ends the
// run and later files are not printed.
int main(int argc, const char* argv[]) {
    try {
        bool showFunctionNames = true;
        std::vector<const char*> files;
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            if (arg[0] != '-') {
                files.push_back(arg);
            } else if (std::strcmp(arg, "-arch") == 0) {
                const ArchOption chosen = parseArchOption(
                    argc, argv, i,
                    [](const ToolArchitectureName& row) {
                        return FrameArchitectures::dispatch(uint32_t(row.cpuType), [](auto) {});
                    },
                    false);
                FrameArchitectures::dispatch(uint32_t(chosen.cpuType), [](auto arch) { sPrint<decltype(arch)> = true; });
            } else if (std::strcmp(arg, "-no_symbols") == 0) {
                showFunctionNames = false;
            } else {
                throwf("unknown option: %s\n", arg);
            }
        }
        // The defaults are set after the option loop. Set earlier, they would make a single -arch
        // unable to narrow the choice.
        if (!sPrint<x86> && !sPrint<x86_64>)
            sPrint<x86> = sPrint<x86_64> = true;
        for (const char* path : files)
            forEachImageSlice(path, showFunctionNames);
    } catch (const char* msg) {
        // stdout is buffered and stderr is not, so the flush puts the partial listing before the
        // failure text when both go to the same place.
        fflush(stdout);
        fprintf(stderr, "FramePrint failed: %s\n", msg);
        return 1;
    }
    return 0;
}
