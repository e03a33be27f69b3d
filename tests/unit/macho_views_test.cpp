// Mach-O structure views: record layouts under both pointer widths and byte
// orders, relocation bit fields, the scattered address limit.
#include "Architectures.hpp"
#include "MachOViews.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using P32LE = Pointer32<LittleEndian>;
using P64LE = Pointer64<LittleEndian>;
using P32BE = Pointer32<BigEndian>;
using P64BE = Pointer64<BigEndian>;

// Record sizes of both widths (the readers step through tables by them).
template <typename P, size_t header, size_t segment, size_t section, size_t nlist, size_t routines>
constexpr bool recordSizes() {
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
static_assert(recordSizes<P32LE, 28, 56, 68, 12, 40>());
static_assert(recordSizes<P32BE, 28, 56, 68, 12, 40>());
static_assert(recordSizes<P64LE, 32, 72, 80, 16, 72>());
static_assert(recordSizes<P64BE, 32, 72, 80, 16, 72>());
static_assert(std::is_same_v<x86::P, P32LE> && std::is_same_v<arm::P, P32LE> && std::is_same_v<x86_64::P, P64LE> &&
              std::is_same_v<ppc::P, P32BE> && std::is_same_v<ppc64::P, P64BE>);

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

TEST(MachOViews, RelocationWordSplitsByByteOrder) {
    // 0x00000A2D read in the record's byte order.
    checkRelocationSplit<P32BE>(0x00000A2D, {10, false, 1, false, 13});
    checkRelocationSplit<P64BE>(0x00000A2D, {10, false, 1, false, 13});
    checkRelocationSplit<P32LE>(0x00000A2D, {2605, false, 0, false, 0});
    checkRelocationSplit<P64LE>(0x00000A2D, {2605, false, 0, false, 0});
    // Every field at its widest, and each single-bit field alone.
    checkRelocationSplit<P32LE>(0xFFFFFFFF, {0xFFFFFF, true, 3, true, 15});
    checkRelocationSplit<P32BE>(0xFFFFFFFF, {0xFFFFFF, true, 3, true, 15});
    checkRelocationSplit<P32LE>(0x01000000, {0, true, 0, false, 0});
    checkRelocationSplit<P32LE>(0x08000000, {0, false, 0, true, 0});
    checkRelocationSplit<P32BE>(0x00000080, {0, true, 0, false, 0});
    checkRelocationSplit<P32BE>(0x00000010, {0, false, 0, true, 0});
}

TEST(MachOViews, RelocationBytesOnDisk) {
    // The same x86_64 branch relocation as the published little-endian bytes:
    // r_address 0x1B, symbol 5, pcrel, length 2, extern, type 2.
    const std::array<uint8_t, 8> le{0x1B, 0, 0, 0, 0x05, 0, 0, 0x2D};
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
    std::vector<uint8_t> bytes(sizeof(macho_section<P>), 0);
    auto* s = reinterpret_cast<macho_section<P>*>(bytes.data());
    s->set_sectname("__sixteen_chars_");
    s->set_segname("__TEXT");
    s->set_addr(typename P::uint_t(0x1122334455667788ull));
    s->set_size(typename P::uint_t(0x0102030405060708ull));
    s->set_offset(0xA0A0A0A0);
    s->set_reserved2(0xB0B0B0B0);
    return bytes;
}

TEST(MachOViews, SectionRecordLayoutByWidth) {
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
    EXPECT_EQ(std::string(s64->segname(), 16), std::string("__TEXT\0\0\0\0\0\0\0\0\0\0", 16));

    const std::vector<uint8_t> b32 = sectionBytes<P32LE>();
    ASSERT_EQ(b32.size(), 68u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 32), 0x55667788u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 36), 0x05060708u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 40), 0xA0A0A0A0u);
    EXPECT_EQ(LittleEndian::get32(b32.data() + 64), 0xB0B0B0B0u);

    const std::vector<uint8_t> b32be = sectionBytes<P32BE>();
    EXPECT_EQ((std::vector<uint8_t>(b32be.begin() + 32, b32be.begin() + 40)),
              (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88, 0x05, 0x06, 0x07, 0x08}));
}

TEST(MachOViews, BigEndianFieldsAreSwapped) {
    std::vector<uint8_t> bytes(sizeof(macho_header<P64BE>) + sizeof(macho_nlist<P64BE>), 0);
    auto* h = reinterpret_cast<macho_header<P64BE>*>(bytes.data());
    h->set_magic(MH_MAGIC_64);
    h->set_cputype(CPU_TYPE_POWERPC64);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)),
              (std::vector<uint8_t>{0xfe, 0xed, 0xfa, 0xcf, 0x01, 0x00, 0x00, 0x12}));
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
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&seg->sections()[1]), bytes.data() + 72 + 80);
    auto* seg32 = reinterpret_cast<macho_segment_command<P32LE>*>(bytes.data());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&seg32->sections()[1]), bytes.data() + 56 + 68);
}

TEST(MachOViews, ThreadStateRegistersArePointerWide) {
    std::vector<uint8_t> bytes(16 + 21 * 8, 0);
    auto* t64 = reinterpret_cast<macho_thread_command<P64LE>*>(bytes.data());
    t64->set_state_register(16, 0x100000F00ull);
    EXPECT_EQ(LittleEndian::get64(bytes.data() + 16 + 16 * 8), 0x100000F00ull);
    auto* t32 = reinterpret_cast<macho_thread_command<P32BE>*>(bytes.data());
    t32->set_state_register(3, 0xBFFFF000u);
    EXPECT_EQ(BigEndian::get32(bytes.data() + 16 + 3 * 4), 0xBFFFF000u);
    EXPECT_EQ(t32->state_register(3), 0xBFFFF000u);
}

template <typename P>
void checkScatteredAddressLimit() {
    std::array<uint8_t, 8> bytes{};
    auto* r = reinterpret_cast<macho_scattered_relocation_info<P>*>(bytes.data());
    r->set_r_scattered(true);
    r->set_r_pcrel(false);
    r->set_r_length(2);
    r->set_r_type(GENERIC_RELOC_SECTDIFF);
    r->set_r_value(0xDEADBEEF);
    const uint32_t highBits = P::E::get32(bytes.data()) & 0xFF000000;
    EXPECT_EQ(highBits, 0xA2000000u);

    r->set_r_address(0xFFFFFF);
    EXPECT_EQ(P::E::get32(bytes.data()), highBits | 0x00FFFFFF);
    EXPECT_EQ(r->r_address(), 0xFFFFFFu);
    EXPECT_TRUE(r->r_scattered());
    EXPECT_EQ(r->r_length(), 2);
    EXPECT_EQ(r->r_type(), GENERIC_RELOC_SECTDIFF);

    const std::array<uint8_t, 8> before = bytes;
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
    std::vector<uint8_t> bytes(40, 0);
    auto* d = reinterpret_cast<macho_dylib_command<P32LE>*>(bytes.data());
    d->set_cmd(LC_LOAD_DYLIB);
    d->set_cmdsize(40);
    d->set_name_offset(24);
    std::memcpy(bytes.data() + 24, "/usr/lib", 9);
    EXPECT_STREQ(d->name(), "/usr/lib");
    auto* r = reinterpret_cast<macho_rpath_command<P32LE>*>(bytes.data());
    r->set_path_offset(12);
    std::memcpy(bytes.data() + 12, "@rpath", 7);
    EXPECT_STREQ(r->path(), "@rpath");
}

} // namespace
