// Damaged objects: each is refused with its failure text, never a crash or a
// read outside the object's bytes. The bytes are held in exactly sized heap
// buffers, so the address-sanitized build of these tests catches any read
// past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MachOViews.hpp"
#include "ObjectReading.h"

using katest::Bytes;
using katest::parseFailure;
using katest::readInput;

namespace {

// The record layouts used wherever a test looks into or edits bytes itself, so those tests work
// only on 64-bit little-endian objects. The i386 and ARM inputs go through parseFailure alone and
// need no layout here.
typedef Pointer64<LittleEndian> P64;

// One input and the text its parse must give. The text is matched in full, so a change of wording
// in the reader, or of a trailing newline such as the one in an ARM entry below, needs the same
// change here.
struct YamlCase {
    const char* input;
    const char* failure; // "" for a file that must parse
};

// Variants of malformed.yaml, made by objreader.cmake.
const YamlCase kYamlCases[] = {
    {"objreader_base.o", ""},
    {"objreader_bad_sizeofcmds.o", "load command #0 extends beyond the end of the load commands"},
    {"objreader_bad_nsects.o", "load command #0 extends beyond the end of the load commands"},
    {"objreader_bad_n_sect.o", "bad n_sect in symbol table"},
    {"objreader_label_outside_section.o",
     "malformed .o file, symbol has address 0x1000 which is outside range of its section"},
    {"objreader_name_outside_pool.o", "malformed .o file, name of symbol 0 is outside the string pool"},
    {"objreader_undefined_range.o", "symbol index out of range"},
    {"objreader_unterminated_cstring.o",
     "malformed .o file, symbol has address 0x16 which is outside range of its section"},
    {"objreader_gb_zerofill.o", "unknown section type 12"},
    {"objreader_literal_cut_short.o",
     "malformed .o file, symbol has address 0x16 which is outside range of its section"},
    {"objreader_overlapping_sections.o", "overlapping sections"},
    {"objreader_stub_size_zero.o", "malformed .o file, symbol stub section __TEXT,__spare has a stub size of 0"},
    {"objreader_indirect_table_past_end.o", "indirect symbol table extends beyond end of file"},
    {"objreader_stabs_and_commons.o", ""},
    // Relocations.
    {"objreader_reloc_unknown_type.o", "in section __TEXT,__text reloc 0: unknown relocation type 10"},
    {"objreader_reloc_subtractor_alone.o",
     "in section __DATA,__data reloc 0: X86_64_RELOC_SUBTRACTOR must be followed by X86_64_RELOC_UNSIGNED"},
    {"objreader_reloc_subtractor_length.o",
     "in section __DATA,__data reloc 0: X86_64_RELOC_UNSIGNED following a X86_64_RELOC_SUBTRACTOR must have same "
     "r_length"},
    {"objreader_reloc_subtractor_last.o",
     "in section __DATA,__data reloc 2: X86_64_RELOC_SUBTRACTOR must be followed by X86_64_RELOC_UNSIGNED"},
    {"objreader_reloc_pcrel_unsigned.o",
     "in section __DATA,__data reloc 2: pcrel and X86_64_RELOC_UNSIGNED not supported"},
    {"objreader_reloc_symbol_range.o", "in section __TEXT,__text reloc 2: symbol index out of range"},
    {"objreader_reloc_section_number.o",
     "in section __TEXT,__text reloc 1: sectionForNum(7) section number not for any section"},
    {"objreader_reloc_absolute.o",
     "in section __TEXT,__text reloc 1: R_ABS reloc but no absolute symbol at target address"},
    {"objreader_reloc_branch_length.o",
     "in section __TEXT,__text reloc 2: length=1 and X86_64_RELOC_BRANCH not supported"},
    {"objreader_reloc_table_past_end.o", "relocations of section __TEXT,__text extend beyond end of file"},
    {"objreader_reloc_place_outside_section.o",
     "in section __TEXT,__text reloc 0: relocation address 0x00000011 is outside its section"},
    {"objreader_reloc_store_past_atom.o",
     "in section __TEXT,__text reloc 0: 4-byte store at offset 0xF reaches past the end of _main (size 0x12)"},
    {"objreader_non_lazy_pointers_x86_64.o", "x86_64 should not have non-lazy-pointer sections in .o files"},
    // i386 relocations: variants of i386_base.yaml, made by relocs.cmake.
    {"relocs_i386_base.o", ""},
    {"relocs_i386_ordinary_pair.o", ""},
    {"relocs_i386_sectdiff_without_pair.o",
     "in section __TEXT,__text reloc 1: GENERIC_RELOC_SECTDIFF missing following pair"},
    {"relocs_i386_sectdiff_length.o", "in section __TEXT,__text reloc 1: bad length for GENERIC_RELOC_SECTDIFF"},
    {"relocs_i386_length_3.o", "in section __TEXT,__text reloc 0: r_length=3 not supported"},
    {"relocs_i386_byte_not_pcrel.o", "in section __TEXT,__text reloc 0: r_length=0 and r_pcrel=0 not supported"},
    {"relocs_i386_tlv_not_extern.o",
     "in section __TEXT,__text reloc 0: r_extern=0 and r_type=GENERIC_RLEOC_TLV not supported"},
    {"relocs_i386_tlv_length.o",
     "in section __TEXT,__text reloc 0: r_length!=2 and r_type=GENERIC_RLEOC_TLV not supported"},
    {"relocs_i386_ordinary_sectdiff.o", "in section __TEXT,__text reloc 0: unsupported i386 relocation type (2)"},
    {"relocs_i386_scattered_vanilla_length.o",
     "in section __DATA,__data reloc 1: unsupported r_length=1 for scattered vanilla reloc"},
    {"relocs_i386_scattered_pcrel_length.o",
     "in section __DATA,__data reloc 1: unsupported r_length=3 for scattered pc-rel vanilla reloc"},
    {"relocs_i386_scattered_target_outside.o",
     "in section __DATA,__data reloc 1: sectionForAddress(0x1000) address not in any section"},
    {"relocs_i386_scattered_target_uncovered.o",
     "in section __DATA,__data reloc 1: malformed .o file, no atom covers address 0x1C"},
    {"relocs_i386_sectdiff_from_uncovered.o",
     "in section __TEXT,__text reloc 1: malformed .o file, no atom covers address 0x1C"},
    {"relocs_i386_objc1_not_a_name.o",
     "in section __OBJC,__cls_refs reloc 0: Objective-C 1 class pointer does not point to a class name string"},
    // ARM relocations: variants of arm_base.yaml. A failure after a consumed
    // pair reports the index of the entry itself.
    {"relocs_arm_base.o", ""},
    {"relocs_arm_half_without_pair.o",
     "in section __TEXT,__text reloc 6: for ARM_RELOC_HALF, next reloc is not ARM_RELOC_PAIR"},
    {"relocs_arm_half_last.o",
     "in section __TEXT,__text reloc 8: for ARM_RELOC_HALF, next reloc is not ARM_RELOC_PAIR"},
    {"relocs_arm_scattered_half_without_pair.o",
     "in section __TEXT,__text reloc 0: scattered ARM_RELOC_HALF reloc missing following pair"},
    {"relocs_arm_half_sectdiff_without_pair.o",
     "in section __TEXT,__text reloc 0: ARM_RELOC_HALF_SECTDIFF reloc missing following pair"},
    {"relocs_arm_scattered_pb_la_ptr.o", "in section __DATA,__data reloc 1: unknown ARM scattered relocation type 4"},
    {"relocs_arm_scattered_type_12.o", "in section __DATA,__data reloc 1: unknown ARM scattered relocation type 12"},
    {"relocs_arm_ordinary_pb_la_ptr.o", "in section __DATA,__data reloc 0: unknown relocation type 4"},
    {"relocs_arm_ordinary_type_9.o", "in section __DATA,__data reloc 0: unknown relocation type 9"},
    {"relocs_arm_sectdiff_without_pair.o",
     "in section __DATA,__data reloc 1: ARM_RELOC_SECTDIFF missing following pair"},
    {"relocs_arm_sectdiff_length.o", "in section __DATA,__data reloc 1: bad length for ARM_RELOC_SECTDIFF"},
    {"relocs_arm_vanilla_length.o", "in section __DATA,__data reloc 0: bad length for ARM_RELOC_VANILLA"},
    {"relocs_arm_scattered_vanilla_length.o", "in section __DATA,__data reloc 3: bad length for ARM_RELOC_VANILLA"},
    {"relocs_arm_scattered_vanilla_uncovered.o",
     "in section __DATA,__data reloc 3: bad r_value (0x00000024) for ARM_RELOC_VANILLA\n"},
    {"relocs_arm_sectdiff_from_uncovered.o",
     "in section __DATA,__data reloc 1: malformed .o file, no atom covers address 0x24"},
    {"relocs_arm_half_sectdiff_from_uncovered.o",
     "in section __TEXT,__text reloc 0: malformed .o file, no atom covers address 0x24"},
    {"relocs_arm_objc1_armv7.o",
     "in section __OBJC,__cls_refs reloc 0: Objective-C 1 class references are not supported for arm"},
};

// Each variant is parsed on its own and its result compared with the table. A wrong text is
// recorded with EXPECT and the loop goes on, so one run shows every mismatch up to an empty input.
TEST(ObjReaderMalformed, YamlVariants) {
    for (const YamlCase& c : kYamlCases) {
        SCOPED_TRACE(c.input);
        Bytes bytes = readInput(c.input);
        // An empty input ends the whole test here, since ASSERT returns from the test body.
        // Otherwise it would show up as a puzzling mismatch of failure texts.
        ASSERT_NE(bytes.size, 0u);
        EXPECT_EQ(parseFailure(bytes), c.failure);
    }
}

// The census and the atom passes agree on debug notes that look like absolute
// or common symbols, and on a common symbol outside the undefined range.
TEST(ObjReaderMalformed, StabsAndCommonsMakeTheBaseAtoms) {
    // Both objects are parsed in full and their atoms compared index by index, so the order of the
    // atoms has to agree as well as their names, sizes and definitions.
    katest::ParsedObject base = katest::parseInput("objreader_base.o");
    katest::ParsedObject odd = katest::parseInput("objreader_stabs_and_commons.o");
    // Must stay an ASSERT: the loop indexes odd.atoms by the size of base.atoms and would run off
    // its end if odd had fewer.
    ASSERT_EQ(base.atoms.size(), odd.atoms.size());
    for (size_t i = 0; i < base.atoms.size(); ++i) {
        EXPECT_STREQ(base.atoms[i]->name(), odd.atoms[i]->name());
        EXPECT_EQ(base.atoms[i]->size(), odd.atoms[i]->size());
        EXPECT_EQ(base.atoms[i]->definition(), odd.atoms[i]->definition());
    }
    const ka::Atom* common = odd.atom("_common");
    ASSERT_NE(common, nullptr);
    // The loop only shows that the two objects agree with each other. This pins the value itself,
    // so a common symbol misread in the same way in both objects still fails.
    EXPECT_EQ(common->definition(), ka::Atom::definitionTentative);
}

// Where the fields of the base object lie.
struct Layout {
    // Offsets from the start of the file. One stays 0 if its command is absent, and 0 is where the
    // header lies, so a patch relative to it would then change the header instead.
    uint64_t segmentCmd = 0, symtabCmd = 0, dysymtabCmd = 0;
    // Offset of the first section record, from which the tests reach a later record by adding
    // multiples of the record size.
    uint64_t firstSection = 0;
    // File offsets copied out of the records: the first section's contents, the symbol table and
    // the string pool.
    uint32_t textOffset = 0, symoff = 0, stroff = 0;
};

// Walks the load commands and notes where the ones of interest start. Needs an undamaged object,
// since ncmds and cmdsize are followed without a bounds check; the tests therefore call it on the
// whole object, before cutting or patching a copy. If a command kind occurred twice, the last one
// would win.
Layout layoutOf(const Bytes& b) {
    Layout l;
    const macho_header<P64>* header = reinterpret_cast<const macho_header<P64>*>(b.data.get());
    // Load commands start right after the header, which is 32 bytes in a 64-bit object. The
    // truncation to 36 bytes therefore ends 4 bytes into the first command.
    uint64_t offset = sizeof(macho_header<P64>);
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        const macho_load_command<P64>* cmd = reinterpret_cast<const macho_load_command<P64>*>(b.data.get() + offset);
        if (cmd->cmd() == LC_SEGMENT_64) {
            l.segmentCmd = offset;
            // Section records follow the segment command directly and are counted in its cmdsize,
            // so the step at the end of the loop passes over them too.
            l.firstSection = offset + sizeof(macho_segment_command<P64>);
            l.textOffset = reinterpret_cast<const macho_section<P64>*>(b.data.get() + l.firstSection)->offset();
        }
        else if (cmd->cmd() == LC_SYMTAB) {
            l.symtabCmd = offset;
            const macho_symtab_command<P64>* st = reinterpret_cast<const macho_symtab_command<P64>*>(cmd);
            l.symoff = st->symoff();
            l.stroff = st->stroff();
        }
        else if (cmd->cmd() == LC_DYSYMTAB) {
            l.dysymtabCmd = offset;
        }
        offset += cmd->cmdsize();
    }
    return l;
}

// Cuts the base object at points in each of its parts. A cut inside the section contents also
// loses the symbols and names behind them, and the symbol table is what gets reported. The file
// type field occupies bytes 12 to 15, so the 20-byte copy still holds it while the 12-byte copy
// ends just before it.
TEST(ObjReaderMalformed, Truncated) {
    const Bytes whole = readInput("objreader_base.o");
    ASSERT_NE(whole.size, 0u);
    const Layout l = layoutOf(whole);
    const struct {
        // Number of bytes kept from the start. For example, symoff + 20 keeps one 16-byte symbol
        // record and 4 bytes of the next.
        uint64_t length;
        const char* failure;
    } cases[] = {
        {20, "load command #0 extends beyond the end of the file"},                   // inside the header
        {36, "load command #0 extends beyond the end of the file"},                   // inside a command's prefix
        {40, "load command #0 extends beyond the end of the file"},                   // inside the segment command
        {l.symtabCmd + 12, "load command #1 extends beyond the end of the file"},     // inside LC_SYMTAB
        {l.textOffset + 2, "mach-o symbol table extends beyond end of file"},         // inside the contents
        {l.symoff + 20, "mach-o symbol table extends beyond end of file"},            // inside the symbols
        {l.stroff + 3, "mach-o string pool extends beyond end of file"},              // inside the names
        {whole.size - 1, "mach-o string pool extends beyond end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Each case gets its own buffer of exactly c.length bytes, so a read past the cut is also
        // a read past the heap block.
        EXPECT_EQ(parseFailure(whole.copy(c.length)), c.failure);
    }
    // Too short to be recognised at all.
    EXPECT_EQ(parseFailure(whole.copy(12)), "(not an object file)");
}

// Overwrites single fields of the base object while its length stays the same, so each failure
// comes from the values in the records and not from lost bytes.
TEST(ObjReaderMalformed, Patched) {
    const Bytes whole = readInput("objreader_base.o");
    ASSERT_NE(whole.size, 0u);
    const Layout l = layoutOf(whole);
    // The two 16-byte names and the 8-byte address come before it. In the same record the address
    // is at 32 and the alignment at 52, as used in the cases below.
    const uint64_t textSize = l.firstSection + 40; // size field of the first 64-bit section record
    // One 32-bit field, or half of a 64-bit one: the low half is at the field's offset and the
    // high half 4 bytes later, as the object is little-endian.
    struct Patch {
        uint64_t offset;
        uint32_t value;
    };
    // The wrapping values are chosen so that a 32-bit sum looks small. For the symbol table,
    // 0x10000001 records of 16 bytes come to 0x10 in 32 bits, and 0xFFFFFFF0 + 0x10 is 0. For the
    // indirect table, 0x40000001 entries of 4 bytes come to 4, and 0xFFFFFFFC + 4 is again 0. In
    // the address case, 0x10 + 0xFFFFFFFFFFFFFFF8 wraps to 8; that size is past the end of the
    // file as well, so the expected text also fixes that the address is checked first.
    const struct {
        const char* what;
        // All patches of a case go in before the one parse, because a wrapping sum needs both of
        // its operands changed.
        std::vector<Patch> patches;
        const char* failure;
    } cases[] = {
        // Table bounds whose 32-bit sums wrap around.
        {"symbol table", {{l.symtabCmd + 8, 0xFFFFFFF0}, {l.symtabCmd + 12, 0x10000001}},
         "mach-o symbol table extends beyond end of file"},
        {"string pool", {{l.symtabCmd + 16, 0xFFFFFFFF}, {l.symtabCmd + 20, 2}},
         "mach-o string pool extends beyond end of file"},
        {"indirect table", {{l.dysymtabCmd + 56, 0xFFFFFFFC}, {l.dysymtabCmd + 60, 0x40000001}},
         "indirect symbol table extends beyond end of file"},
        {"undefined range", {{l.dysymtabCmd + 24, 0xFFFFFFFF}, {l.dysymtabCmd + 28, 2}}, "symbol index out of range"},
        // Section contents past the end of the file.
        {"section size", {{textSize, 0x10000}}, "load command #0 extends beyond the end of the file"},
        // 64-bit sizes whose sum with the file offset or the address wraps.
        {"section size wrapping the file offset", {{textSize, 0xFFFFFFE4}, {textSize + 4, 0xFFFFFFFF}},
         "load command #0 extends beyond the end of the file"},
        {"section size wrapping the address space",
         {{l.firstSection + 32, 0x10}, {textSize, 0xFFFFFFF8}, {textSize + 4, 0xFFFFFFFF}},
         "section __TEXT,__text extends beyond the end of the address space"},
        // Alignments past 2^15, including ones a 64-bit shift cannot express.
        {"section alignment 2^16", {{l.firstSection + 52, 16}},
         "section __TEXT,__text has alignment 2^16, more than the largest allowed (2^15)"},
        {"section alignment 2^64", {{l.firstSection + 52, 64}},
         "section __TEXT,__text has alignment 2^64, more than the largest allowed (2^15)"},
        // A command too small for its own record.
        {"segment cmdsize", {{l.segmentCmd + 4, 0}}, "load command #0 extends beyond the end of the load commands"},
        {"segment cmd", {{l.segmentCmd, 0x99}}, "missing LC_SEGMENT"},
        {"unaligned cmdsize", {{l.symtabCmd + 4, 28}}, "load command #1 has a unaligned size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the damage of one does not carry over into the next and
        // hide the failure that is expected there.
        Bytes b = whole.copy(whole.size);
        for (const Patch& p : c.patches)
            b.set32(p.offset, p.value);
        EXPECT_EQ(parseFailure(b), c.failure);
    }
}

// Zero-fill sections bearing the names of sections the reader walks as tables
// (constant strings, image info): they have no bytes in the file, so they
// stay ordinary zero-fill sections, however large, and nothing is read at
// their file offset.
TEST(ObjReaderMalformed, ZeroFillSectionsNamedAsTables) {
    // Turns the base object's spare section into a zero-fill section with a table's name, then
    // expects a normal parse. Both cases would lead out of the buffer if the section were read as
    // a table: one claims 2^55 bytes, the other lies at offset 0x7FFFFFF0, far past the end of the
    // file.
    const Bytes whole = readInput("objreader_base.o");
    ASSERT_NE(whole.size, 0u);
    // The fourth section record: 3 records of 80 bytes, or 240 bytes, after the first. The name
    // check in the loop catches a base object whose sections have been reordered.
    const uint64_t spare = layoutOf(whole).firstSection + 3 * sizeof(macho_section<P64>); // __TEXT,__spare
    const struct {
        const char* sectname;
        uint64_t size;
        uint32_t offset;
    } cases[] = {
        {"__xfstring", uint64_t(1) << 55, 0},
        {"__objc_imageinfo", 8, 0x7FFFFFF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectname);
        Bytes b = whole.copy(whole.size);
        // Points into this case's copy, so the setters below edit the bytes that are then parsed.
        macho_section<P64>* sect = reinterpret_cast<macho_section<P64>*>(b.data.get() + spare);
        ASSERT_STREQ(sect->sectname(), "__spare");
        // Holds the section name and the segment name side by side, as they lie at the start of
        // the record. Starting from zeros leaves nothing of the old, longer or shorter names
        // behind.
        char names[32] = {};
        // The field is 16 bytes with no room for a terminator when the name fills it, as
        // "__objc_imageinfo" does with exactly 16 characters. strncpy stops there, where strcpy
        // would write a seventeenth byte.
        std::strncpy(names, c.sectname, 16);
        std::strncpy(names + 16, "__DATA", 16);
        std::memcpy(b.data.get() + spare, names, sizeof(names));
        sect->set_size(c.size);
        sect->set_offset(c.offset);
        // Replaces the whole flags word, so the former section type and attributes are gone along
        // with it.
        sect->set_flags(S_ZEROFILL);
        EXPECT_EQ(parseFailure(b), "");
    }
}

// A data-in-code range that runs past the atom it starts in.
TEST(ObjReaderMalformed, DataInCodePastAtom) {
    // Edited in place with no copy, since this object serves a single case.
    Bytes b = readInput("objreader_nosubs_x86_64.o");
    ASSERT_NE(b.size, 0u);
    const macho_header<P64>* header = reinterpret_cast<const macho_header<P64>*>(b.data.get());
    uint64_t offset = sizeof(macho_header<P64>);
    // Stays 0 if the object has no LC_DATA_IN_CODE command, which the check after the loop turns
    // into a test failure.
    uint32_t entryOffset = 0;
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        const macho_load_command<P64>* cmd = reinterpret_cast<const macho_load_command<P64>*>(b.data.get() + offset);
        if (cmd->cmd() == LC_DATA_IN_CODE)
            entryOffset = reinterpret_cast<const macho_linkedit_data_command<P64>*>(cmd)->dataoff();
        offset += cmd->cmdsize();
    }
    // Without this stop, the entry pointer below would lie on the header, and set_length would
    // damage that instead.
    ASSERT_NE(entryOffset, 0u);
    // dataoff is a file offset, so the first entry of the table is found by adding it to the start
    // of the buffer.
    macho_data_in_code_entry<P64>* entry = reinterpret_cast<macho_data_in_code_entry<P64>*>(b.data.get() + entryOffset);
    // Only the length changes; the entry still starts at 0x10. The range now ends at 0x10 + 200 =
    // 0xD8, which is beyond the end of _first, the atom it starts in.
    entry->set_length(200);
    EXPECT_EQ(parseFailure(b), "LC_DATA_IN_CODE entry at offset 0x00000010 of length 200 runs past the end of _first");
}

} // namespace
