// Mach-O structure views: record layouts under both pointer widths and byte
// orders, relocation bit fields, the scattered address limit, and the views
// over clang-made objects compared field by field with llvm-readobj.
#include "Architectures.hpp"
#include "MachOViews.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using P32LE = Pointer32<LittleEndian>;
using P64LE = Pointer64<LittleEndian>;
using P32BE = Pointer32<BigEndian>;
using P64BE = Pointer64<BigEndian>;

// Record sizes of both widths (the readers step through tables by them).
template <typename P, size_t header, size_t segment, size_t section, size_t nlist, size_t routines>
constexpr bool recordSizes() {
    // The five template parameters are the sizes that grow with the pointer width; the literal
    // sizes hold for both widths. A 64-bit section, for example, is 68 + 4 + 4 for its wider
    // address and size, plus 4 for reserved3, which gives 80. Padding slipped into a record would
    // change its size and stop the build here.
    return sizeof(macho_header<P>) == header && sizeof(macho_segment_command<P>) == segment &&
           sizeof(macho_section<P>) == section && sizeof(macho_nlist<P>) == nlist &&
           sizeof(macho_routines_command<P>) == routines && sizeof(macho_load_command<P>) == 8 &&
           sizeof(macho_symtab_command<P>) == 24 && sizeof(macho_dysymtab_command<P>) == 80 &&
           sizeof(macho_relocation_info<P>) == 8 && sizeof(macho_scattered_relocation_info<P>) == 8 &&
           sizeof(macho_dylib_command<P>) == 24 && sizeof(macho_dylinker_command<P>) == 12 &&
           sizeof(macho_sub_framework_command<P>) == 12 && sizeof(macho_sub_client_command<P>) == 12 &&
           sizeof(macho_sub_umbrella_command<P>) == 12 && sizeof(macho_sub_library_command<P>) == 12 &&
           sizeof(macho_rpath_command<P>) == 12 && sizeof(macho_thread_command<P>) == 16 &&
           sizeof(macho_uuid_command<P>) == 24 && sizeof(macho_version_min_command<P>) == 16 &&
           sizeof(macho_linkedit_data_command<P>) == 16 && sizeof(macho_vorn_info_command<P>) == 48 &&
           sizeof(macho_entry_point_command<P>) == 24 && sizeof(macho_source_version_command<P>) == 16 &&
           sizeof(macho_encryption_info_command<P>) == 20 && sizeof(macho_data_in_code_entry<P>) == 8;
}
// Byte order may change how a field is read but not where it sits, so each little-endian and
// big-endian pair has to give the same five numbers.
static_assert(recordSizes<P32LE, 28, 56, 68, 12, 40>());
static_assert(recordSizes<P32BE, 28, 56, 68, 12, 40>());
static_assert(recordSizes<P64LE, 32, 72, 80, 16, 72>());
static_assert(recordSizes<P64BE, 32, 72, 80, 16, 72>());
// The object tests lean on this: they read the ARM objects through x86::P, which is valid only
// because arm::P is the same type.
static_assert(std::is_same_v<x86::P, P32LE> && std::is_same_v<arm::P, P32LE> && std::is_same_v<x86_64::P, P64LE> &&
              std::is_same_v<ppc::P, P32BE> && std::is_same_v<ppc64::P, P64BE>);

// The values the view should return for one relocation word. The fields take 24, 1, 2, 1 and 4
// bits, which fills all 32 bits, so a word can be rebuilt from them without loss.
struct RelocFields {
    uint32_t symbolnum;
    bool pcrel;
    uint8_t length;
    bool isExtern;
    uint8_t type;
};

// Stores `word` as the second word of a relocation in P's byte order, checks
// how the view splits it, then rebuilds the record from the fields alone.
template <typename P>
void checkRelocationSplit(uint32_t word, const RelocFields& want) {
    // The address is the word at bytes 0 to 3 and the packed fields are the word at bytes 4 to 7.
    // Both are stored through P::E, so the same `word` gives different bytes, but the same
    // integer, in each byte order.
    std::array<uint8_t, 8> bytes{};
    P::E::set32(bytes.data() + 4, word);
    P::E::set32(bytes.data(), 0x1234);
    const auto* r = reinterpret_cast<const macho_relocation_info<P>*>(bytes.data());
    EXPECT_EQ(r->r_address(), 0x1234u);
    EXPECT_EQ(r->r_symbolnum(), want.symbolnum);
    EXPECT_EQ(r->r_pcrel(), want.pcrel);
    EXPECT_EQ(r->r_length(), want.length);
    EXPECT_EQ(r->r_extern(), want.isExtern);
    EXPECT_EQ(r->r_type(), want.type);

    // Every setter changes part of a word that its neighbours share, so each must keep the bits
    // already written. A setter that replaced the whole word would lose the type, which is stored
    // first, and the comparison of all eight bytes would show it.
    std::array<uint8_t, 8> rebuilt{};
    auto* w = reinterpret_cast<macho_relocation_info<P>*>(rebuilt.data());
    w->set_r_address(0x1234);
    w->set_r_type(want.type);
    w->set_r_extern(want.isExtern);
    w->set_r_length(want.length);
    w->set_r_pcrel(want.pcrel);
    w->set_r_symbolnum(want.symbolnum);
    EXPECT_EQ(rebuilt, bytes);
}

// In the big-endian layouts the symbol number is the top 24 bits: 0x00000A is 10. The low byte
// 0x2D is 0010 1101, so bit 7 (pcrel) is 0, bits 6 and 5 (length) are 01, bit 4 (extern) is 0 and
// the low four bits (type) are 1101, or 13.
TEST(MachOViews, RelocationWordSplitsByByteOrder) {
    // 0x00000A2D read in the record's byte order.
    checkRelocationSplit<P32BE>(0x00000A2D, {10, false, 1, false, 13});
    checkRelocationSplit<P64BE>(0x00000A2D, {10, false, 1, false, 13});
    // In the little-endian layouts the fields run the other way: the symbol number is the low 24
    // bits, 0x000A2D or 2605, and the top byte with the four other fields is zero.
    checkRelocationSplit<P32LE>(0x00000A2D, {2605, false, 0, false, 0});
    checkRelocationSplit<P64LE>(0x00000A2D, {2605, false, 0, false, 0});
    // Every field at its widest, and each single-bit field alone.
    checkRelocationSplit<P32LE>(0xFFFFFFFF, {0xFFFFFF, true, 3, true, 15});
    checkRelocationSplit<P32BE>(0xFFFFFFFF, {0xFFFFFF, true, 3, true, 15});
    // Little-endian pcrel is bit 24 and extern is bit 27, with the length in bits 25 and 26
    // between them. The big-endian counterparts below are bits 7 and 4.
    checkRelocationSplit<P32LE>(0x01000000, {0, true, 0, false, 0});
    checkRelocationSplit<P32LE>(0x08000000, {0, false, 0, true, 0});
    checkRelocationSplit<P32BE>(0x00000080, {0, true, 0, false, 0});
    checkRelocationSplit<P32BE>(0x00000010, {0, false, 0, true, 0});
}

TEST(MachOViews, RelocationBytesOnDisk) {
    // The same x86_64 branch relocation as the published little-endian bytes:
    // r_address 0x1B, symbol 5, pcrel, length 2, extern, type 2.
    const std::array<uint8_t, 8> le{0x1B, 0, 0, 0, 0x05, 0, 0, 0x2D};
    // Bytes 4 to 7 read as 0x2D000005. The top byte 0010 1101 gives type 2 from its high half,
    // then extern 1, length 10 (2) and pcrel 1 from its low half. Because the bytes are literals,
    // a mistake shared by a setter and its getter cannot cancel out here as it could in a round
    // trip.
    const auto* r = reinterpret_cast<const macho_relocation_info<P64LE>*>(le.data());
    EXPECT_EQ(r->r_address(), 0x1Bu);
    EXPECT_EQ(r->r_symbolnum(), 5u);
    EXPECT_TRUE(r->r_pcrel());
    EXPECT_EQ(r->r_length(), 2);
    EXPECT_TRUE(r->r_extern());
    EXPECT_EQ(r->r_type(), 2);
}

// The section record's pointer-width fields and the fields after them sit
// where the width puts them.
template <typename P>
std::vector<uint8_t> sectionBytes() {
    // The buffer starts zeroed, so fields that are not set below, such as reserved3, must read
    // back as zero.
    std::vector<uint8_t> bytes(sizeof(macho_section<P>), 0);
    auto* s = reinterpret_cast<macho_section<P>*>(bytes.data());
    s->set_sectname("__sixteen_chars_");
    s->set_segname("__TEXT");
    // The cast to P::uint_t keeps only the low half in the 32-bit layouts: 0x1122334455667788
    // becomes 0x55667788, which is what the 32-bit checks expect.
    s->set_addr(typename P::uint_t(0x1122334455667788ull));
    s->set_size(typename P::uint_t(0x0102030405060708ull));
    s->set_offset(0xA0A0A0A0);
    s->set_reserved2(0xB0B0B0B0);
    return bytes;
}

TEST(MachOViews, SectionRecordLayoutByWidth) {
    // The two 16-byte names fill bytes 0 to 31. The 64-bit address and size then take 32 to 47,
    // offset starts at 48, and five more 32-bit fields put reserved2 at 72.
    const std::vector<uint8_t> b64 = sectionBytes<P64LE>();
    ASSERT_EQ(b64.size(), 80u);
    EXPECT_EQ(LittleEndian::get64(b64.data() + 32), 0x1122334455667788ull);
    EXPECT_EQ(LittleEndian::get64(b64.data() + 40), 0x0102030405060708ull);
    EXPECT_EQ(LittleEndian::get32(b64.data() + 48), 0xA0A0A0A0u);
    EXPECT_EQ(LittleEndian::get32(b64.data() + 72), 0xB0B0B0B0u);
    const auto* s64 = reinterpret_cast<const macho_section<P64LE>*>(b64.data());
    EXPECT_EQ(s64->addr(), 0x1122334455667788ull);
    EXPECT_EQ(s64->reserved3(), 0u);
    // A name of exactly 16 characters has no terminator.
    EXPECT_EQ(std::string(s64->sectname(), 16), "__sixteen_chars_");
    // Both strings are built with an explicit length of 16 so the comparison covers the ten
    // padding zeros; without a length each would end at the first zero.
    EXPECT_EQ(std::string(s64->segname(), 16), std::string("__TEXT\0\0\0\0\0\0\0\0\0\0", 16));

    // With 4-byte address and size, offset moves from 48 to 40 and reserved2 from 72 to 64. The
    // record ends right after it at 68, since there is no reserved3.
    const std::vector<uint8_t> b32 = sectionBytes<P32LE>();
    ASSERT_EQ(b32.size(), 68u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 32), 0x55667788u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 36), 0x05060708u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 40), 0xA0A0A0A0u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 64), 0xB0B0B0B0u);

    // Comparing raw bytes shows the stored order itself: the most significant byte comes first in
    // both the address and the size.
    const std::vector<uint8_t> b32be = sectionBytes<P32BE>();
    EXPECT_EQ((std::vector<uint8_t>(b32be.begin() + 32, b32be.begin() + 40)),
              (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88, 0x05, 0x06, 0x07, 0x08}));
}

TEST(MachOViews, BigEndianFieldsAreSwapped) {
    std::vector<uint8_t> bytes(sizeof(macho_header<P64BE>) + sizeof(macho_nlist<P64BE>), 0);
    auto* h = reinterpret_cast<macho_header<P64BE>*>(bytes.data());
    h->set_magic(MH_MAGIC_64);
    h->set_cputype(CPU_TYPE_POWERPC64);
    // The getters would agree with the setters even if both forgot to swap, so the bytes are
    // checked directly. CPU_TYPE_POWERPC64 is 0x01000012, stored here as 01 00 00 12.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)),
              (std::vector<uint8_t>{0xfe, 0xed, 0xfa, 0xcf, 0x01, 0x00, 0x00, 0x12}));
    // The symbol record starts right after the 32-byte header. Within it n_desc is at byte 6 and
    // n_value at bytes 8 to 15, so the checks cover a 2-byte and an 8-byte swap as well as the
    // 4-byte ones above.
    auto* n = reinterpret_cast<macho_nlist<P64BE>*>(bytes.data() + 32);
    n->set_n_desc(0x0102);
    n->set_n_value(0x0A0B0C0D0E0F1011ull);
    EXPECT_EQ(bytes[32 + 6], 0x01);
    EXPECT_EQ(bytes[32 + 8], 0x0A);
    EXPECT_EQ(bytes[32 + 15], 0x11);
    EXPECT_EQ(n->n_value(), 0x0A0B0C0D0E0F1011ull);
}

TEST(MachOViews, SegmentSectionsFollowFixedPart) {
    std::vector<uint8_t> bytes(72 + 2 * 80, 0);
    auto* seg = reinterpret_cast<macho_segment_command<P64LE>*>(bytes.data());
    // Index 1 tests two things at once: where the array starts (the size of the fixed part) and
    // its stride (the size of a section). Index 0 would test only the first.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&seg->sections()[1]), bytes.data() + 72 + 80);
    // The 32-bit view is laid over the same zeroed buffer. Only an address is computed, so the
    // contents do not matter.
    auto* seg32 = reinterpret_cast<macho_segment_command<P32LE>*>(bytes.data());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&seg32->sections()[1]), bytes.data() + 56 + 68);
}

TEST(MachOViews, ThreadStateRegistersArePointerWide) {
    // There are 16 bytes of fixed command and then room for 21 registers of 8 bytes.
    std::vector<uint8_t> bytes(16 + 21 * 8, 0);
    auto* t64 = reinterpret_cast<macho_thread_command<P64LE>*>(bytes.data());
    // The value needs more than 32 bits, so a register written at half width would lose its
    // leading 1. Register 16 has to land at 16 + 16 * 8 = 144.
    t64->set_state_register(16, 0x100000F00ull);
    EXPECT_EQ(LittleEndian::get64(bytes.data() + 16 + 16 * 8), 0x100000F00ull);
    auto* t32 = reinterpret_cast<macho_thread_command<P32BE>*>(bytes.data());
    // The 32-bit view steps by 4 bytes, so register 3 is at 16 + 12 = 28. It overwrites part of
    // the 64-bit state, which has already been checked.
    t32->set_state_register(3, 0xBFFFF000u);
    EXPECT_EQ(BigEndian::get32(bytes.data() + 16 + 3 * 4), 0xBFFFF000u);
    EXPECT_EQ(t32->state_register(3), 0xBFFFF000u);
}

template <typename P>
void checkScatteredAddressLimit() {
    std::array<uint8_t, 8> bytes{};
    auto* r = reinterpret_cast<macho_scattered_relocation_info<P>*>(bytes.data());
    // These fields share the first word with the address: scattered is bit 31 (0x80000000), pcrel
    // is bit 30, length 2 in bits 29 and 28 adds 0x20000000, and type 2 in bits 27 to 24 adds
    // 0x02000000. The sum is 0xA2000000, the same integer in both byte orders.
    r->set_r_scattered(true);
    r->set_r_pcrel(false);
    r->set_r_length(2);
    r->set_r_type(GENERIC_RELOC_SECTDIFF);
    r->set_r_value(0xDEADBEEF);
    const uint32_t highBits = P::E::get32(bytes.data()) & 0xFF000000;
    EXPECT_EQ(highBits, 0xA2000000u);

    // This is the largest address that fits in 24 bits. Setting it must leave the top byte as it
    // was, which the checks on the whole word and on the single fields confirm.
    r->set_r_address(0xFFFFFF);
    EXPECT_EQ(P::E::get32(bytes.data()), highBits | 0x00FFFFFF);
    EXPECT_EQ(r->r_address(), 0xFFFFFFu);
    EXPECT_TRUE(r->r_scattered());
    EXPECT_EQ(r->r_length(), 2);
    EXPECT_EQ(r->r_type(), GENERIC_RELOC_SECTDIFF);

    // A rejected address must leave the record untouched, so the setter has to test the range
    // before it writes. Bit 24 of 0x1000000 would otherwise fall on the lowest bit of the type.
    const std::array<uint8_t, 8> before = bytes;
    // The setter reports the error by throwing a string literal, so the handler catches const
    // char* and not a std::exception. Changing the thrown type or its text breaks this test.
    try {
        r->set_r_address(0x1000000);
        ADD_FAILURE() << "no failure for a 25-bit scattered address";
    } catch (const char* text) {
        EXPECT_STREQ(text, "scattered reloc r_address too large");
    }
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(r->r_value(), 0xDEADBEEFu);
}

TEST(MachOViews, ScatteredAddressLimit) {
    checkScatteredAddressLimit<P32LE>();
    checkScatteredAddressLimit<P32BE>();
}

TEST(MachOViews, StringCommandsReachTheirString) {
    // The 24-byte fixed part is followed by 16 bytes for the string. Each copy below includes the
    // terminating zero: 8 + 1 bytes for the first string and 6 + 1 for the second.
    std::vector<uint8_t> bytes(40, 0);
    auto* d = reinterpret_cast<macho_dylib_command<P32LE>*>(bytes.data());
    d->set_cmd(LC_LOAD_DYLIB);
    d->set_cmdsize(40);
    d->set_name_offset(24);
    std::memcpy(bytes.data() + 24, "/usr/lib", 9);
    EXPECT_STREQ(d->name(), "/usr/lib");
    // The rpath view reuses the buffer, and its path offset lies on the same bytes as the dylib
    // name offset. The dylib name therefore has to be checked before this point.
    auto* r = reinterpret_cast<macho_rpath_command<P32LE>*>(bytes.data());
    r->set_path_offset(12);
    std::memcpy(bytes.data() + 12, "@rpath", 7);
    EXPECT_STREQ(r->path(), "@rpath");
}

// ---- the views over clang-made objects, against llvm-readobj ----

// llvm-readobj's text output as a tree: "Key: value" lines are fields, lines
// ending in "{" or "[" open a child named by the text before the bracket,
// "Flags [ (0x2000)" opens a child whose field "raw" holds the number.
struct ReadobjNode {
    // The text before the opening bracket, or the file name for the root of a tree. Fields and
    // children keep their printed order, which lets sections, symbols and relocations be matched
    // by index.
    std::string header;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<ReadobjNode> children;

    // Meant for lines that carry a bare flag name and no value, such as "Extern". They are stored
    // with an empty value, so only their presence says anything.
    bool has(const std::string& key) const {
        for (const auto& f : fields)
            if (f.first == key)
                return true;
        return false;
    }
    // The first field with the key wins. A missing key is recorded as a failure but does not stop
    // the test; the caller goes on with an empty string, which number() then reports as well.
    std::string text(const std::string& key) const {
        for (const auto& f : fields)
            if (f.first == key)
                return f.second;
        ADD_FAILURE() << "llvm-readobj printed no " << key << " in " << header;
        return "";
    }
    // The number of a field: the last "(...)" when there is one ("Magic64
    // (0xFEEDFACF)", "_compute (69)"), else the whole value; hex or decimal.
    uint64_t number(const std::string& key) const { return parseNumber(text(key)); }
    // The name part of "name (number)".
    std::string name(const std::string& key) const {
        // The search runs from the end so that only the last parenthesised part is dropped: "f (x)
        // (12)" gives "f (x)".
        const std::string v = text(key);
        const size_t paren = v.rfind(" (");
        return paren == std::string::npos ? v : v.substr(0, paren);
    }
    // Returns a reference into the tree, valid while the tree lives and its children are not
    // changed. If several children share a header, the first is returned.
    const ReadobjNode& child(const std::string& wanted) const {
        for (const ReadobjNode& c : children)
            if (c.header == wanted)
                return c;
        ADD_FAILURE() << "llvm-readobj printed no " << wanted << " in " << header;
        // The static node gives the returned reference something that outlives the call, so
        // lookups on a missing child add further failures and do not crash.
        static const ReadobjNode empty;
        return empty;
    }

    // Takes a copy because the parentheses are cut off in place: "Magic64 (0xFEEDFACF)" becomes
    // "0xFEEDFACF". The closing parenthesis must be the last character for the cut to happen.
    static uint64_t parseNumber(std::string v) {
        const size_t open = v.rfind('(');
        if (open != std::string::npos && v.back() == ')')
            v = v.substr(open + 1, v.size() - open - 2);
        char* end = nullptr;
        // Base 0 lets strtoull choose hex or decimal from the prefix. An empty string also leaves
        // `end` on a zero byte, so emptiness is tested separately, and trailing text counts as an
        // error.
        const uint64_t n = std::strtoull(v.c_str(), &end, 0);
        EXPECT_TRUE(!v.empty() && *end == '\0') << "not a number: " << v;
        return n;
    }
};

std::string trim(const std::string& s) {
    // Only spaces are removed, which is enough to drop the indentation. A line of nothing but
    // spaces becomes empty and is skipped by the parser.
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One tree per "File:" block (a universal file gives one per slice).
std::vector<ReadobjNode> parseReadobj(const std::string& output) {
    std::vector<ReadobjNode> files;
    // The path from the current file's root down to the innermost open block. These are pointers
    // into vectors, so no vector that holds a node on the path may grow while that node is on it.
    std::vector<ReadobjNode*> stack;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t eol = output.find('\n', pos);
        // The last line may lack a newline. Its end is then the end of the text, and `pos` moves
        // past it, which ends the loop.
        if (eol == std::string::npos)
            eol = output.size();
        const std::string line = trim(output.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty())
            continue;
        if (line.rfind("File: ", 0) == 0) {
            files.emplace_back();
            files.back().header = line.substr(6);
            // Adding a file may move the earlier roots in memory, so the whole path is replaced
            // and no old pointer is kept.
            stack.assign(1, &files.back());
            continue;
        }
        // Text printed before the first "File:" line belongs to no tree and is dropped.
        if (stack.empty())
            continue;
        if (line == "}" || line == "]") {
            // The root stays on the path even if a surplus closing bracket turns up, so
            // stack.back() remains valid for the lines that follow.
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        // A line such as "Flags [ (0x2000)" opens a block but ends in a parenthesis, so the test
        // on the last character would miss it. The header becomes "Flags", and skipping 3
        // characters from the match leaves "(0x2000)", which parseNumber() unwraps later.
        const size_t flags = line.find(" [ (");
        if (line.back() == '{' || line.back() == '[' || flags != std::string::npos) {
            ReadobjNode child;
            if (flags != std::string::npos) {
                child.header = line.substr(0, flags);
                child.fields.emplace_back("raw", line.substr(flags + 3));
            } else {
                child.header = trim(line.substr(0, line.size() - 1));
            }
            // Growing this vector can move its existing elements, but they are closed blocks that
            // are no longer on the path. The pointer must be taken after the push, because the
            // local `child` has been moved from.
            stack.back()->children.push_back(std::move(child));
            stack.push_back(&stack.back()->children.back());
            continue;
        }
        // The line is split at its first colon, so a value may contain colons of its own. A line
        // without one is a bare name and gets an empty value, which is what has() looks for.
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            stack.back()->fields.emplace_back(line, "");
        else
            stack.back()->fields.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return files;
}

std::string runReadobj(const std::string& path) {
    // --expand-relocs prints each relocation as a block of named fields, which the parser turns
    // into one child per relocation.
    const std::string command = std::string(KA_LLVM_READOBJ) +
                                " --file-headers --macho-segment --sections --symbols --relocations"
                                " --expand-relocs '" +
                                path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function that returns void. The null pipe is therefore handled by hand.
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr)
        return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // pclose() waits for the tool and returns its status, so a tool that is missing or stops with
    // an error is reported here and not only as missing fields later.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// A file that cannot be read gives a recorded failure and an empty vector; the size assertions in
// the callers then stop the test before any byte is used.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bound of 16 matters for a name that fills its field, since there is no zero byte inside the
// field to stop at.
std::string name16(const char* field) { return std::string(field, strnlen(field, 16)); }

// Produces the form in which the tool prints protections: read and execute, 1 + 4 = 5, gives
// "r-x", and read and write, 1 + 2 = 3, gives "rw-".
std::string protections(uint32_t prot) {
    std::string s;
    s += (prot & VM_PROT_READ) ? 'r' : '-';
    s += (prot & VM_PROT_WRITE) ? 'w' : '-';
    s += (prot & VM_PROT_EXECUTE) ? 'x' : '-';
    return s;
}

// Checks one Mach-O object of `size` bytes at `base` through the views of
// layout P against llvm-readobj's description of it.
template <typename P>
void compareWithReadobj(const uint8_t* base, uint64_t size, const ReadobjNode& dump, bool scatteredForm) {
    // A failed ASSERT returns from this function only. The caller continues, so in a universal
    // file the remaining slices are still compared.
    ASSERT_GE(size, sizeof(macho_header<P>));
    const auto* header = reinterpret_cast<const macho_header<P>*>(base);

    const ReadobjNode& mh = dump.child("MachHeader");
    EXPECT_EQ(header->magic(), mh.number("Magic"));
    EXPECT_EQ(header->magic(), (macho_header<P>::MAGIC));
    EXPECT_EQ(header->cputype(), mh.number("CpuType"));
    EXPECT_EQ(header->cpusubtype(), mh.number("CpuSubType"));
    EXPECT_EQ(header->filetype(), mh.number("FileType"));
    EXPECT_EQ(header->ncmds(), mh.number("NumOfLoadCommands"));
    EXPECT_EQ(header->sizeofcmds(), mh.number("SizeOfLoadCommands"));
    EXPECT_EQ(header->flags(), ReadobjNode::parseNumber(mh.child("Flags").text("raw")));
    // The 32-bit header ends after flags, at 28 bytes, so there is nothing to compare there, and
    // the discarded branch is not instantiated.
    if constexpr (P::is64) {
        EXPECT_EQ(header->reserved(), mh.number("Reserved"));
    }

    // Walk the load commands, each checked to lie inside the command area.
    const uint8_t* cmds = base + sizeof(macho_header<P>);
    const uint8_t* cmdsEnd = cmds + header->sizeofcmds();
    // The sum is done in 64 bits. In 32 bits a sizeofcmds of 0xFFFFFFFF plus 28 would wrap to 27
    // and pass.
    ASSERT_LE(sizeof(macho_header<P>) + uint64_t(header->sizeofcmds()), size);
    const macho_segment_command<P>* segment = nullptr;
    const macho_symtab_command<P>* symtab = nullptr;
    const uint8_t* p = cmds;
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        // The order of the three checks matters: the 8-byte prefix must lie inside the area before
        // cmdsize is read, cmdsize must be at least 8 so that `p` moves forward, and only then is
        // the full command tested against the end of the area.
        ASSERT_LE(p + sizeof(macho_load_command<P>), cmdsEnd);
        const auto* cmd = reinterpret_cast<const macho_load_command<P>*>(p);
        ASSERT_GE(cmd->cmdsize(), sizeof(macho_load_command<P>));
        ASSERT_LE(uint64_t(p - cmds) + cmd->cmdsize(), header->sizeofcmds());
        // CMD is the segment command number for this width, so a segment command of the other
        // width is not picked up. If a command occurred twice, the last one would be used.
        if (cmd->cmd() == macho_segment_command<P>::CMD)
            segment = reinterpret_cast<const macho_segment_command<P>*>(p);
        else if (cmd->cmd() == LC_SYMTAB)
            symtab = reinterpret_cast<const macho_symtab_command<P>*>(p);
        p += cmd->cmdsize();
    }
    ASSERT_NE(segment, nullptr);
    ASSERT_NE(symtab, nullptr);

    // The object's one segment.
    const ReadobjNode& seg = dump.child("Segment");
    EXPECT_EQ(seg.text("Cmd"), P::is64 ? "LC_SEGMENT_64" : "LC_SEGMENT");
    EXPECT_EQ(name16(segment->segname()), seg.text("Name"));
    EXPECT_EQ(segment->cmdsize(), seg.number("Size"));
    EXPECT_EQ(segment->vmaddr(), seg.number("vmaddr"));
    EXPECT_EQ(segment->vmsize(), seg.number("vmsize"));
    EXPECT_EQ(segment->fileoff(), seg.number("fileoff"));
    EXPECT_EQ(segment->filesize(), seg.number("filesize"));
    EXPECT_EQ(protections(segment->maxprot()), seg.text("maxprot"));
    EXPECT_EQ(protections(segment->initprot()), seg.text("initprot"));
    EXPECT_EQ(segment->nsects(), seg.number("nsects"));
    EXPECT_EQ(segment->flags(), seg.number("flags"));
    // The sections must fill the rest of the command exactly, for example 72 + 4 * 80 = 392 bytes
    // for four 64-bit sections. This also keeps the indexing of sections() below inside the
    // command.
    ASSERT_EQ(sizeof(*segment) + uint64_t(segment->nsects()) * sizeof(macho_section<P>), segment->cmdsize());

    // Its sections, in order.
    const std::vector<ReadobjNode>& sections = dump.child("Sections").children;
    ASSERT_EQ(sections.size(), segment->nsects());
    // Guards against an input so small that the loop would prove little; the symbol count has a
    // similar guard.
    ASSERT_GT(segment->nsects(), 3u);
    for (uint32_t i = 0; i < segment->nsects(); ++i) {
        const macho_section<P>& sect = segment->sections()[i];
        const ReadobjNode& want = sections[i];
        SCOPED_TRACE(name16(sect.sectname()));
        EXPECT_EQ(i, want.number("Index"));
        EXPECT_EQ(name16(sect.sectname()), want.name("Name"));
        EXPECT_EQ(name16(sect.segname()), want.name("Segment"));
        EXPECT_EQ(sect.addr(), want.number("Address"));
        EXPECT_EQ(sect.size(), want.number("Size"));
        EXPECT_EQ(sect.offset(), want.number("Offset"));
        EXPECT_EQ(sect.align(), want.number("Alignment"));
        EXPECT_EQ(sect.reloff(), want.number("RelocationOffset"));
        EXPECT_EQ(sect.nreloc(), want.number("RelocationCount"));
        // The flags word holds the section type in its low byte and the attributes in the upper 24
        // bits. The tool prints the attributes shifted down, so 0x80000400 has to match type 0 and
        // attributes 0x800004.
        EXPECT_EQ(sect.flags() & SECTION_TYPE, want.number("Type"));
        EXPECT_EQ(sect.flags() >> 8, ReadobjNode::parseNumber(want.child("Attributes").text("raw")));
        EXPECT_EQ(sect.reserved1(), want.number("Reserved1"));
        EXPECT_EQ(sect.reserved2(), want.number("Reserved2"));
        if constexpr (P::is64) {
            EXPECT_EQ(sect.reserved3(), want.number("Reserved3"));
        }
    }

    // The symbol table and its names.
    ASSERT_LE(uint64_t(symtab->symoff()) + uint64_t(symtab->nsyms()) * sizeof(macho_nlist<P>), size);
    ASSERT_LE(uint64_t(symtab->stroff()) + symtab->strsize(), size);
    const auto* symbols = reinterpret_cast<const macho_nlist<P>*>(base + symtab->symoff());
    const char* strings = reinterpret_cast<const char*>(base + symtab->stroff());
    // An index outside the string table is recorded as a failure and yields an empty name. The
    // length passed to strnlen stops the scan at the end of the table even when the last string
    // has no terminator.
    auto symbolName = [&](uint32_t strx) {
        EXPECT_LT(strx, symtab->strsize());
        return strx < symtab->strsize() ? std::string(strings + strx, strnlen(strings + strx, symtab->strsize() - strx))
                                        : std::string();
    };
    const std::vector<ReadobjNode>& syms = dump.child("Symbols").children;
    ASSERT_EQ(syms.size(), symtab->nsyms());
    ASSERT_GT(symtab->nsyms(), 4u);
    for (uint32_t i = 0; i < symtab->nsyms(); ++i) {
        const macho_nlist<P>& sym = symbols[i];
        const ReadobjNode& want = syms[i];
        SCOPED_TRACE(symbolName(sym.n_strx()));
        // One printed line, such as "_compute (69)", serves two checks: number() takes the string
        // index and name() the text found at it.
        EXPECT_EQ(sym.n_strx(), want.number("Name"));
        EXPECT_EQ(symbolName(sym.n_strx()), want.name("Name"));
        EXPECT_EQ((sym.n_type() & N_EXT) != 0, want.has("Extern"));
        EXPECT_EQ((sym.n_type() & N_PEXT) != 0, want.has("PrivateExtern"));
        // If any of the N_STAB bits were set, the whole n_type byte would be a debugging code and
        // the masks used around this line would not apply.
        EXPECT_EQ(sym.n_type() & N_STAB, 0);
        EXPECT_EQ(uint64_t(sym.n_type() & N_TYPE), want.number("Type"));
        EXPECT_EQ(sym.n_sect(), want.number("Section"));
        // The reference type is the low bits of n_desc; the next check covers the whole 16-bit
        // field, those bits included.
        EXPECT_EQ(uint64_t(sym.n_desc() & REFERENCE_TYPE), want.number("RefType"));
        EXPECT_EQ(sym.n_desc(), ReadobjNode::parseNumber(want.child("Flags").text("raw")));
        EXPECT_EQ(sym.n_value(), want.number("Value"));
    }

    // Relocations, section by section.
    const ReadobjNode& relocs = dump.child("Relocations");
    size_t sectionsWithRelocations = 0;
    for (uint32_t i = 0; i < segment->nsects(); ++i) {
        const macho_section<P>& sect = segment->sections()[i];
        if (sect.nreloc() == 0)
            continue;
        ++sectionsWithRelocations;
        SCOPED_TRACE(name16(sect.sectname()));
        // The blocks are found by section name, while the relocations inside them are matched by
        // position, so their printed order has to be the order in the file.
        const std::vector<ReadobjNode>& want = relocs.child("Section " + name16(sect.sectname())).children;
        ASSERT_EQ(want.size(), sect.nreloc());
        ASSERT_LE(uint64_t(sect.reloff()) + uint64_t(sect.nreloc()) * 8, size);
        for (uint32_t j = 0; j < sect.nreloc(); ++j) {
            SCOPED_TRACE(j);
            const uint8_t* record = base + sect.reloff() + 8 * j;
            const ReadobjNode& w = want[j];
            // The top bit of the first word marks a scattered record, and such a record has a
            // value in place of a symbol number. For x86_64 the caller passes false, because there
            // that bit is simply part of the address.
            if (scatteredForm && (P::E::get32(record) & R_SCATTERED) != 0) {
                const auto* r = reinterpret_cast<const macho_scattered_relocation_info<P>*>(record);
                EXPECT_TRUE(r->r_scattered());
                EXPECT_EQ(r->r_address(), w.number("Offset"));
                EXPECT_EQ(r->r_pcrel(), w.number("PCRel") != 0);
                EXPECT_EQ(r->r_length(), w.number("Length"));
                EXPECT_EQ(r->r_type(), w.number("Type"));
                EXPECT_EQ(r->r_value(), w.number("Value"));
            } else {
                const auto* r = reinterpret_cast<const macho_relocation_info<P>*>(record);
                EXPECT_EQ(r->r_address(), w.number("Offset"));
                EXPECT_EQ(r->r_pcrel(), w.number("PCRel") != 0);
                EXPECT_EQ(r->r_length(), w.number("Length"));
                EXPECT_EQ(r->r_type(), w.number("Type"));
                // The extern bit decides what the 24-bit number means: an index into the symbol
                // table when set, a section number when clear. The index is asserted to be in
                // range before it is used on `symbols`.
                if (r->r_extern()) {
                    EXPECT_EQ(r->r_symbolnum(), w.number("Symbol"));
                    ASSERT_LT(r->r_symbolnum(), symtab->nsyms());
                    EXPECT_EQ(symbolName(symbols[r->r_symbolnum()].n_strx()), w.name("Symbol"));
                } else {
                    EXPECT_EQ(r->r_symbolnum(), w.number("Section"));
                }
            }
        }
    }
    // Sections without relocations are skipped above, so without this check an object that has
    // none at all would pass with nothing compared.
    EXPECT_GT(sectionsWithRelocations, 0u);
}

// One input object. `arch` also picks the file name and the test name suffix; the two numbers are
// what the object's header must contain.
struct ObjectCase {
    const char* arch;
    int32_t cputype;
    int32_t cpusubtype;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ObjectCase. Without it a parameter would be shown as raw bytes.
void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.arch; }

class MachOViewsOnObjects : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(MachOViewsOnObjects, MatchReadobj) {
    const ObjectCase& c = GetParam();
    const std::string path = std::string(KA_TEST_INPUTS_DIR) + "/core_views_" + c.arch + ".o";
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<ReadobjNode> dump = parseReadobj(runReadobj(path));
    // An object for a single architecture gives exactly one tree, and dump[0] below depends on it.
    ASSERT_EQ(dump.size(), 1u);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(int32_t(LittleEndian::get32(bytes.data() + 4)), c.cputype);
    EXPECT_EQ(int32_t(LittleEndian::get32(bytes.data() + 8)), c.cpusubtype);
    // The cputype selects the pointer width. The ARM cases take the second branch together with
    // i386, as they share the 32-bit little-endian layout, and only that branch looks for
    // scattered relocations.
    if (c.cputype == CPU_TYPE_X86_64)
        compareWithReadobj<x86_64::P>(bytes.data(), bytes.size(), dump[0], false);
    else
        compareWithReadobj<x86::P>(bytes.data(), bytes.size(), dump[0], true);
}

INSTANTIATE_TEST_SUITE_P(Architectures, MachOViewsOnObjects,
                         ::testing::Values(ObjectCase{"x86_64", CPU_TYPE_X86_64, CPU_SUBTYPE_X86_64_ALL},
                                           ObjectCase{"i386", CPU_TYPE_I386, CPU_SUBTYPE_I386_ALL},
                                           ObjectCase{"armv7", CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7},
                                           ObjectCase{"armv7s", CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7S}),
                         [](const ::testing::TestParamInfo<ObjectCase>& info) { return std::string(info.param.arch); });

// The universal file: its header and records are big-endian and read with
// explicit swaps; each slice is then read through the views of its width.
TEST(MachOViews, UniversalFileSlicesMatchReadobj) {
    const std::string path = std::string(KA_TEST_INPUTS_DIR) + "/core_views_fat.o";
    const std::vector<uint8_t> bytes = readFile(path);
    const std::vector<ReadobjNode> dump = parseReadobj(runReadobj(path));
    ASSERT_GE(bytes.size(), sizeof(fat_header));
    EXPECT_EQ(BigEndian::get32(bytes.data()), FAT_MAGIC);
    const uint32_t count = BigEndian::get32(bytes.data() + 4);
    // The count is asserted, not just expected, because it is the loop bound for both `wantTypes`
    // and `dump`.
    ASSERT_EQ(count, 3u);
    ASSERT_EQ(dump.size(), count);
    ASSERT_LE(sizeof(fat_header) + uint64_t(count) * sizeof(fat_arch), bytes.size());
    const int32_t wantTypes[] = {CPU_TYPE_X86_64, CPU_TYPE_I386, CPU_TYPE_ARM};
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Each record is five 32-bit big-endian fields, 20 bytes, after an 8-byte header, so the
        // third record starts at 8 + 2 * 20 = 48.
        const uint8_t* record = bytes.data() + sizeof(fat_header) + i * sizeof(fat_arch);
        const int32_t cputype = int32_t(BigEndian::get32(record));
        const int32_t cpusubtype = int32_t(BigEndian::get32(record + 4));
        const uint32_t offset = BigEndian::get32(record + 8);
        const uint32_t size = BigEndian::get32(record + 12);
        const uint32_t align = BigEndian::get32(record + 16);
        EXPECT_EQ(cputype, wantTypes[i]);
        // `align` is a power of two given as its exponent: 12 would mean that the slice offset
        // must be a multiple of 4096.
        EXPECT_EQ(offset % (uint64_t(1) << align), 0u);
        ASSERT_LE(uint64_t(offset) + size, bytes.size());
        const uint8_t* slice = bytes.data() + offset;
        // The two header words compared next end at byte 12. The full header size is asserted
        // later, once the width is known.
        ASSERT_GE(size, 12u);
        // The record names what the slice's own header says.
        EXPECT_EQ(int32_t(LittleEndian::get32(slice + 4)), cputype);
        EXPECT_EQ(int32_t(LittleEndian::get32(slice + 8)), cpusubtype);
        // Offsets inside a slice count from the start of the slice, so the comparison gets the
        // slice's own base and size and treats it like a separate object. dump[i] fits because the
        // trees are taken in the order of the records.
        if (cputype == CPU_TYPE_X86_64)
            compareWithReadobj<x86_64::P>(slice, size, dump[i], false);
        else
            compareWithReadobj<x86::P>(slice, size, dump[i], true);
    }
}

} // namespace
