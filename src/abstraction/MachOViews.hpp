// Views over Mach-O records.
//
// A view is a class template over a pointer layout `P` (Architectures.hpp)
// whose only state is the record's bytes: cast a pointer to the record's
// first byte to a pointer to the view, then read each field with the getter
// named as the field and write it with set_<field>. Multi-byte fields go
// through `P::E`, pointer-width fields through `P::getP`/`P::setP`; 16-byte
// name fields are returned as a pointer to their bytes (not always NUL
// terminated).
//
// Views never allocate and never check bounds: the code that overlays a view
// has checked that the record lies inside its container. The one failure of
// this layer is the scattered relocation's address limit.
#ifndef KA_ABSTRACTION_MACHO_VIEWS_HPP
#define KA_ABSTRACTION_MACHO_VIEWS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Architectures.hpp"
#include "MachOConstants.hpp"

namespace macho_detail {

// The bytes of one record of `Size` bytes, with typed access at offsets.
template <typename P, size_t Size>
class Record {
protected:
    using E = typename P::E;
    using pint_t = typename P::uint_t;
    // Offsets behind the first pointer-width field are written as multiples of W, so one class
    // body describes both the 32-bit and the 64-bit record.
    static constexpr size_t W = P::size; // pointer width in bytes

    // A single byte has no byte order, so this access goes around E. As with the other accessors,
    // the offset is not compared with Size.
    uint8_t get8(size_t off) const { return _bytes[off]; }
    void set8(size_t off, uint8_t value) { _bytes[off] = value; }
    // The address handed over carries no alignment promise: the record is a byte array, so a view
    // may lie at an odd position in the file.
    uint16_t get16(size_t off) const { return E::get16(static_cast<const void*>(_bytes + off)); }
    void set16(size_t off, uint16_t value) { E::set16(static_cast<void*>(_bytes + off), value); }
    uint32_t get32(size_t off) const { return E::get32(static_cast<const void*>(_bytes + off)); }
    void set32(size_t off, uint32_t value) { E::set32(static_cast<void*>(_bytes + off), value); }
    uint64_t get64(size_t off) const { return E::get64(static_cast<const void*>(_bytes + off)); }
    void set64(size_t off, uint64_t value) { E::set64(static_cast<void*>(_bytes + off), value); }
    // Reads 4 or 8 bytes depending on the layout, so a field placed after a pointer-width one must
    // have its offset moved by W as well.
    pint_t getP(size_t off) const { return P::getP(static_cast<const void*>(_bytes + off)); }
    void setP(size_t off, pint_t value) { P::setP(static_cast<void*>(_bytes + off), value); }

    // Points into the record itself: the result lives only as long as the bytes under the view,
    // and a later setName16 on the same field shows through it.
    const char* chars(size_t off) const { return reinterpret_cast<const char*>(_bytes + off); }
    // Stores up to 16 characters of `name` and pads with NUL bytes.
    void setName16(size_t off, const char* name) {
        // The index is shared by both loops, so padding resumes where copying stopped: "__TEXT"
        // copies 6 characters and then writes 10 NULs. A name of 16 or more characters fills the
        // field, leaves no terminator and loses the rest. The limit is tested before the character
        // is read, so the source may itself be an unterminated 16-byte field.
        size_t i = 0;
        for (; i < 16 && name[i] != '\0'; ++i)
            _bytes[off + i] = uint8_t(name[i]);
        // Clearing the tail removes what a longer earlier name left behind; otherwise two fields
        // with the same name could differ when compared over 16 bytes.
        for (; i < 16; ++i)
            _bytes[off + i] = 0;
    }

    // The string of a command that holds one: `offset` bytes from the
    // command's start. The caller has checked the offset against cmdsize.
    const char* stringAt(uint32_t offset) const { return reinterpret_cast<const char*>(this) + offset; }

    // The sole data member. Being bytes, it gives the view alignment 1 and a sizeof equal to Size,
    // which sections() and the header size check at the end depend on. A derived view must
    // therefore add no data member and no virtual function. Nothing initializes the bytes, so a
    // view declared as a local variable starts with indeterminate contents.
    uint8_t _bytes[Size];
};

// The common prefix of every load command.
template <typename P, size_t Size>
class Command : public Record<P, Size> {
public:
    // This word and the next sit at the same place in each kind of command, so code can read them
    // through macho_load_command first and then cast the same pointer to the view that fits the
    // kind.
    uint32_t cmd() const { return this->get32(0); }
    void set_cmd(uint32_t value) { this->set32(0, value); }
    uint32_t cmdsize() const { return this->get32(4); }
    // The size stored must also cover what follows the fixed part, such as strings, section
    // records or register state; sizeof of the view counts the fixed part alone. The value is
    // stored as given, without rounding.
    void set_cmdsize(uint32_t value) { this->set32(4, value); }
};

// A load command whose third word is the offset of a string inside it.
template <typename P>
class StringCommand : public Command<P, 12> {
protected:
    // Kept protected so that the derived commands publish it under their own field name. It counts
    // from the command's first byte, so a string placed directly behind the fixed part has offset
    // 12.
    uint32_t stringOffset() const { return this->get32(8); }
    // Changes the number alone; the string's bytes have to be written at that place separately.
    void setStringOffset(uint32_t value) { this->set32(8, value); }
};

} // namespace macho_detail

// The image header: 28 bytes for 32-bit layouts, 32 for 64-bit ones.
template <typename P>
class macho_header : public macho_detail::Record<P, P::is64 ? 32 : 28> {
public:
    // To be compared with magic(), which has already been read in the layout's byte order. A file
    // of the opposite order yields the swapped number and does not match, so one comparison
    // settles both pointer width and byte order.
    static constexpr uint32_t MAGIC = P::is64 ? MH_MAGIC_64 : MH_MAGIC;

    uint32_t magic() const { return this->get32(0); }
    void set_magic(uint32_t value) { this->set32(0, value); }
    uint32_t cputype() const { return this->get32(4); }
    void set_cputype(uint32_t value) { this->set32(4, value); }
    uint32_t cpusubtype() const { return this->get32(8); }
    void set_cpusubtype(uint32_t value) { this->set32(8, value); }
    uint32_t filetype() const { return this->get32(12); }
    void set_filetype(uint32_t value) { this->set32(12, value); }
    // Counts commands, while sizeofcmds gives their total length in bytes. The first command
    // starts right behind this header, at 28 or 32, and a walk over the commands has to respect
    // both limits.
    uint32_t ncmds() const { return this->get32(16); }
    void set_ncmds(uint32_t value) { this->set32(16, value); }
    uint32_t sizeofcmds() const { return this->get32(20); }
    void set_sizeofcmds(uint32_t value) { this->set32(20, value); }
    uint32_t flags() const { return this->get32(24); }
    void set_flags(uint32_t value) { this->set32(24, value); }
    // A 32-bit header ends at byte 28, so this offset would fall on the first load command. The
    // constraint turns such a use into a compile error instead of a wrong read.
    uint32_t reserved() const requires P::is64 { return this->get32(28); }
    void set_reserved(uint32_t value) requires P::is64 { this->set32(28, value); }
};

// Any load command's prefix; the next command starts cmdsize bytes further on.
template <typename P>
class macho_load_command : public macho_detail::Command<P, 8> {};

// Declared ahead because the segment command returns pointers to section records; a pointer needs
// no complete type, and the definition follows below.
template <typename P>
class macho_section;

// LC_SEGMENT (32-bit layouts, 56 bytes) or LC_SEGMENT_64 (72 bytes); nsects
// section records follow the fixed part.
template <typename P>
class macho_segment_command : public macho_detail::Command<P, 40 + 4 * P::size> {
    // Repeated here because the constant of the same name sits in a base class that depends on P,
    // where an unqualified name is not looked up. The other views that use W or pint_t do the same
    // for this reason.
    static constexpr size_t W = P::size;
    using pint_t = typename P::uint_t;

public:
    // Lets template code match or write the right command number without asking for the pointer
    // width itself.
    static constexpr uint32_t CMD = P::is64 ? LC_SEGMENT_64 : LC_SEGMENT;

    const char* segname() const { return this->chars(8); }
    void set_segname(const char* value) { this->setName16(8, value); }
    // Four pointer-width fields start here, behind the 8-byte prefix and the 16-byte name. The
    // 32-bit words after them thus start at 40 or 56, and the last one ends at 56 or 72, which is
    // the size of the fixed part.
    pint_t vmaddr() const { return this->getP(24); }
    void set_vmaddr(pint_t value) { this->setP(24, value); }
    pint_t vmsize() const { return this->getP(24 + W); }
    void set_vmsize(pint_t value) { this->setP(24 + W, value); }
    pint_t fileoff() const { return this->getP(24 + 2 * W); }
    void set_fileoff(pint_t value) { this->setP(24 + 2 * W, value); }
    // May be smaller than vmsize: the loader fills the remainder of the segment's memory with
    // zeros, as for a segment that ends in zero-fill sections.
    pint_t filesize() const { return this->getP(24 + 3 * W); }
    void set_filesize(pint_t value) { this->setP(24 + 3 * W, value); }
    uint32_t maxprot() const { return this->get32(24 + 4 * W); }
    void set_maxprot(uint32_t value) { this->set32(24 + 4 * W, value); }
    uint32_t initprot() const { return this->get32(28 + 4 * W); }
    void set_initprot(uint32_t value) { this->set32(28 + 4 * W, value); }
    // The number of records that may be read through sections(). The command's cmdsize has to
    // include them: with two sections a 64-bit command takes 72 + 2 * 80 = 232 bytes, a 32-bit one
    // 56 + 2 * 68 = 192.
    uint32_t nsects() const { return this->get32(32 + 4 * W); }
    void set_nsects(uint32_t value) { this->set32(32 + 4 * W, value); }
    uint32_t flags() const { return this->get32(36 + 4 * W); }
    void set_flags(uint32_t value) { this->set32(36 + 4 * W, value); }

    // The section records that follow the fixed part (unchecked).
    const macho_section<P>* sections() const {
        // The step is taken on a byte pointer, since arithmetic on this would advance by whole
        // commands. When nsects is 0 the result already points behind the command and must not be
        // dereferenced.
        return reinterpret_cast<const macho_section<P>*>(reinterpret_cast<const uint8_t*>(this) + sizeof(*this));
    }
    // For filling in records; the buffer must already have room for nsects of them behind the
    // command.
    macho_section<P>* sections() {
        return reinterpret_cast<macho_section<P>*>(reinterpret_cast<uint8_t*>(this) + sizeof(*this));
    }
};

// One section record: 68 bytes for 32-bit layouts, 80 for 64-bit ones.
template <typename P>
class macho_section : public macho_detail::Record<P, 60 + 2 * P::size + (P::is64 ? 4 : 0)> {
    static constexpr size_t W = P::size;
    using pint_t = typename P::uint_t;

public:
    const char* sectname() const { return this->chars(0); }
    void set_sectname(const char* value) { this->setName16(0, value); }
    // A section carries its own segment name because an object file commonly puts its sections
    // into one unnamed segment; this field then tells which segment the section belongs to in the
    // linked image.
    const char* segname() const { return this->chars(16); }
    void set_segname(const char* value) { this->setName16(16, value); }
    pint_t addr() const { return this->getP(32); }
    void set_addr(pint_t value) { this->setP(32, value); }
    pint_t size() const { return this->getP(32 + W); }
    void set_size(pint_t value) { this->setP(32 + W, value); }
    // A file offset of 32 bits even in 64-bit layouts, unlike the segment's fileoff, so code that
    // copies one into the other has to mind the narrowing. It lies at 40 or 48.
    uint32_t offset() const { return this->get32(32 + 2 * W); }
    void set_offset(uint32_t value) { this->set32(32 + 2 * W, value); }
    // Holds the exponent of a power of two, not a byte count: 4 means the section is aligned to 16
    // bytes.
    uint32_t align() const { return this->get32(36 + 2 * W); }
    void set_align(uint32_t value) { this->set32(36 + 2 * W, value); }
    // File position of the section's relocations; nreloc counts entries of 8 bytes, so the table
    // covers nreloc * 8 bytes.
    uint32_t reloff() const { return this->get32(40 + 2 * W); }
    void set_reloff(uint32_t value) { this->set32(40 + 2 * W, value); }
    uint32_t nreloc() const { return this->get32(44 + 2 * W); }
    void set_nreloc(uint32_t value) { this->set32(44 + 2 * W, value); }
    // Section type in the low 8 bits (SECTION_TYPE), attributes above.
    uint32_t flags() const { return this->get32(48 + 2 * W); }
    // Replaces type and attributes together; to change one of them, read flags() first and merge
    // the other part back in.
    void set_flags(uint32_t value) { this->set32(48 + 2 * W, value); }
    // Its meaning follows the section type. For symbol pointer and stub sections it is the index
    // of the section's first entry in the indirect symbol table that the LC_DYSYMTAB command
    // locates.
    uint32_t reserved1() const { return this->get32(52 + 2 * W); }
    void set_reserved1(uint32_t value) { this->set32(52 + 2 * W, value); }
    // For a stub section this is the size of one stub in bytes, so dividing size() by it gives the
    // number of stubs; it must be checked for zero before dividing.
    uint32_t reserved2() const { return this->get32(56 + 2 * W); }
    void set_reserved2(uint32_t value) { this->set32(56 + 2 * W, value); }
    // Fills bytes 76 to 79 of the 64-bit record. In a 32-bit layout the same formula gives 68, the
    // first byte of the next section record, hence the constraint.
    uint32_t reserved3() const requires P::is64 { return this->get32(60 + 2 * W); }
    void set_reserved3(uint32_t value) requires P::is64 { this->set32(60 + 2 * W, value); }
};

// LC_SYMTAB, 24 bytes.
template <typename P>
class macho_symtab_command : public macho_detail::Command<P, 24> {
public:
    // Start of the nlist table in the file. The count that follows is in entries, so the table
    // covers nsyms times 12 or 16 bytes, whereas strsize is already in bytes.
    uint32_t symoff() const { return this->get32(8); }
    void set_symoff(uint32_t value) { this->set32(8, value); }
    uint32_t nsyms() const { return this->get32(12); }
    void set_nsyms(uint32_t value) { this->set32(12, value); }
    // Base for the n_strx values of the symbol entries: a name lies at stroff + n_strx, and n_strx
    // has to stay below strsize.
    uint32_t stroff() const { return this->get32(16); }
    void set_stroff(uint32_t value) { this->set32(16, value); }
    uint32_t strsize() const { return this->get32(20); }
    void set_strsize(uint32_t value) { this->set32(20, value); }
};

// LC_DYSYMTAB, 80 bytes.
template <typename P>
class macho_dysymtab_command : public macho_detail::Command<P, 80> {
public:
    // The first three index and count pairs divide the symbol table into consecutive groups:
    // local, defined external and undefined symbols. With 5 locals and 3 defined externals,
    // iextdefsym is 5 and iundefsym is 8. Reordering the symbol table means updating these pairs
    // too.
    uint32_t ilocalsym() const { return this->get32(8); }
    void set_ilocalsym(uint32_t value) { this->set32(8, value); }
    uint32_t nlocalsym() const { return this->get32(12); }
    void set_nlocalsym(uint32_t value) { this->set32(12, value); }
    uint32_t iextdefsym() const { return this->get32(16); }
    void set_iextdefsym(uint32_t value) { this->set32(16, value); }
    uint32_t nextdefsym() const { return this->get32(20); }
    void set_nextdefsym(uint32_t value) { this->set32(20, value); }
    uint32_t iundefsym() const { return this->get32(24); }
    void set_iundefsym(uint32_t value) { this->set32(24, value); }
    uint32_t nundefsym() const { return this->get32(28); }
    void set_nundefsym(uint32_t value) { this->set32(28, value); }
    uint32_t tocoff() const { return this->get32(32); }
    void set_tocoff(uint32_t value) { this->set32(32, value); }
    uint32_t ntoc() const { return this->get32(36); }
    void set_ntoc(uint32_t value) { this->set32(36, value); }
    uint32_t modtaboff() const { return this->get32(40); }
    void set_modtaboff(uint32_t value) { this->set32(40, value); }
    uint32_t nmodtab() const { return this->get32(44); }
    void set_nmodtab(uint32_t value) { this->set32(44, value); }
    uint32_t extrefsymoff() const { return this->get32(48); }
    void set_extrefsymoff(uint32_t value) { this->set32(48, value); }
    uint32_t nextrefsyms() const { return this->get32(52); }
    void set_nextrefsyms(uint32_t value) { this->set32(52, value); }
    // Locates a table of 32-bit symbol table indexes, 4 bytes per entry. Sections of pointers and
    // stubs refer to their slice of it through reserved1.
    uint32_t indirectsymoff() const { return this->get32(56); }
    void set_indirectsymoff(uint32_t value) { this->set32(56, value); }
    uint32_t nindirectsyms() const { return this->get32(60); }
    void set_nindirectsyms(uint32_t value) { this->set32(60, value); }
    // This pair and the local one below locate relocation tables that belong to the image as a
    // whole rather than to one section; the counts are in 8-byte entries.
    uint32_t extreloff() const { return this->get32(64); }
    void set_extreloff(uint32_t value) { this->set32(64, value); }
    uint32_t nextrel() const { return this->get32(68); }
    void set_nextrel(uint32_t value) { this->set32(68, value); }
    uint32_t locreloff() const { return this->get32(72); }
    void set_locreloff(uint32_t value) { this->set32(72, value); }
    uint32_t nlocrel() const { return this->get32(76); }
    void set_nlocrel(uint32_t value) { this->set32(76, value); }
};

// One symbol-table entry: 12 bytes for 32-bit layouts, 16 for 64-bit ones.
template <typename P>
class macho_nlist : public macho_detail::Record<P, 8 + P::size> {
    using pint_t = typename P::uint_t;

public:
    // A byte offset into the string table, not an index of a string; 0 conventionally stands for
    // no name.
    uint32_t n_strx() const { return this->get32(0); }
    void set_n_strx(uint32_t value) { this->set32(0, value); }
    uint8_t n_type() const { return this->get8(4); }
    void set_n_type(uint8_t value) { this->set8(4, value); }
    // Section ordinal counted from 1 across the segments of the file, with 0 for no section.
    // Subtract 1 before indexing an array of sections. One byte limits it to 255.
    uint8_t n_sect() const { return this->get8(5); }
    void set_n_sect(uint8_t value) { this->set8(5, value); }
    uint16_t n_desc() const { return this->get16(6); }
    void set_n_desc(uint16_t value) { this->set16(6, value); }
    // The last field, at 8 in both layouts; its width alone makes the entry 12 or 16 bytes long,
    // so a symbol array has to be stepped with the right P.
    pint_t n_value() const { return this->getP(8); }
    void set_n_value(pint_t value) { this->setP(8, value); }
};

// One 8-byte relocation: r_address, then a word holding r_symbolnum (24
// bits), r_pcrel (1), r_length (2), r_extern (1) and r_type (4), whose bit
// positions depend on the byte order (Architectures.hpp).
template <typename P>
class macho_relocation_info : public macho_detail::Record<P, 8> {
    using E = typename P::E;

    // The packed fields are in the second word here. It is converted by E before bits are taken
    // from it, so the shifts apply to the converted number and not to the bytes in the file.
    uint32_t word() const { return this->get32(4); }
    // Reads the word, changes one field in a local copy and stores the copy back in file order.
    // The other fields survive, so the setters can be called in whatever order; without the final
    // store the change would be lost.
    void setField(uint32_t value, unsigned shift, unsigned width) {
        uint32_t w = word();
        E::setBits(w, value, shift, width);
        this->set32(4, w);
    }

public:
    uint32_t r_address() const { return this->get32(0); }
    void set_r_address(uint32_t value) { this->set32(0, value); }
    // An index into the symbol table when r_extern() is true, otherwise a section ordinal, so read
    // the two together. Its setter has no range test: the caller keeps the value at or below
    // 0xFFFFFF.
    uint32_t r_symbolnum() const { return E::getBits(word(), E::relocSymbolNumShift, E::relocSymbolNumWidth); }
    void set_r_symbolnum(uint32_t value) { setField(value, E::relocSymbolNumShift, E::relocSymbolNumWidth); }
    bool r_pcrel() const { return E::getBits(word(), E::relocPcRelShift, 1) != 0; }
    void set_r_pcrel(bool value) { setField(value ? 1 : 0, E::relocPcRelShift, 1); }
    // Normally the base-2 logarithm of the patched width: 2 for four bytes, 3 for eight. Some
    // architectures give certain relocation types another reading of these bits.
    uint8_t r_length() const { return uint8_t(E::getBits(word(), E::relocLengthShift, 2)); }
    void set_r_length(uint8_t value) { setField(value, E::relocLengthShift, 2); }
    bool r_extern() const { return E::getBits(word(), E::relocExternShift, 1) != 0; }
    void set_r_extern(bool value) { setField(value ? 1 : 0, E::relocExternShift, 1); }
    // The numbering belongs to the CPU type in the header: the same value names different
    // relocations on different architectures.
    uint8_t r_type() const { return uint8_t(E::getBits(word(), E::relocTypeShift, 4)); }
    void set_r_type(uint8_t value) { setField(value, E::relocTypeShift, 4); }
};

// One 8-byte scattered relocation: a word holding r_scattered (bit 31),
// r_pcrel (bit 30), r_length (bits 28-29), r_type (bits 24-27) and
// r_address (bits 0-23) in both byte orders, then r_value.
template <typename P>
class macho_scattered_relocation_info : public macho_detail::Record<P, 8> {
    using E = typename P::E;

    // Here the packed word comes first and the plain word second, the reverse of
    // macho_relocation_info.
    uint32_t word() const { return this->get32(0); }
    void setField(uint32_t value, unsigned shift, unsigned width) {
        uint32_t w = word();
        E::setBits(w, value, shift, width);
        this->set32(0, w);
    }

public:
    // This bit is the top bit of what a plain relocation stores as r_address, so test it first to
    // decide which of the two views fits an entry. A writer has to set it explicitly, as no other
    // setter here does.
    bool r_scattered() const { return E::getBits(word(), 31, 1) != 0; }
    void set_r_scattered(bool value) { setField(value ? 1 : 0, 31, 1); }
    bool r_pcrel() const { return E::getBits(word(), 30, 1) != 0; }
    void set_r_pcrel(bool value) { setField(value ? 1 : 0, 30, 1); }
    // For example, the word 0xA1000010 reads as scattered, not pc-relative, length 2, type 1 and
    // address 0x10.
    uint8_t r_length() const { return uint8_t(E::getBits(word(), 28, 2)); }
    void set_r_length(uint8_t value) { setField(value, 28, 2); }
    uint8_t r_type() const { return uint8_t(E::getBits(word(), 24, 4)); }
    void set_r_type(uint8_t value) { setField(value, 24, 4); }
    uint32_t r_address() const { return E::getBits(word(), 0, 24); }
    // Keeps the other 8 bits of the word; an address that needs more than
    // 24 bits cannot be stored.
    void set_r_address(uint32_t value) {
        // Tested before anything is written, so the record is unchanged when this throws. 0xFFFFFF
        // is still accepted, 0x1000000 is not; its upper bits would have no room beside the type
        // field.
        if (value > 0x00FFFFFF)
            throw "scattered reloc r_address too large";
        setField(value, 0, 24);
    }
    // The address of the item referred to, where a plain relocation has a symbol or section
    // number; it uses the full 32 bits.
    uint32_t r_value() const { return this->get32(4); }
    void set_r_value(uint32_t value) { this->set32(4, value); }
};

// LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB,
// LC_LOAD_UPWARD_DYLIB, LC_ID_DYLIB: 24 bytes, then the install name.
template <typename P>
class macho_dylib_command : public macho_detail::Command<P, 24> {
public:
    // Counted from the start of the command, so a name directly behind the fixed part has offset
    // 24. The bytes up to cmdsize hold the name, its terminator and padding.
    uint32_t name_offset() const { return this->get32(8); }
    void set_name_offset(uint32_t value) { this->set32(8, value); }
    uint32_t timestamp() const { return this->get32(12); }
    void set_timestamp(uint32_t value) { this->set32(12, value); }
    // Packed as major << 16 | minor << 8 | patch: 1.2.3 is 0x00010203. Plain unsigned comparison
    // therefore orders versions correctly.
    uint32_t current_version() const { return this->get32(16); }
    void set_current_version(uint32_t value) { this->set32(16, value); }
    uint32_t compatibility_version() const { return this->get32(20); }
    void set_compatibility_version(uint32_t value) { this->set32(20, value); }
    // The install name at name_offset (unchecked).
    const char* name() const { return this->stringAt(name_offset()); }
};

// LC_LOAD_DYLINKER, LC_ID_DYLINKER, LC_VORN_ENVIRONMENT: 12 bytes, then the string.
template <typename P>
class macho_dylinker_command : public macho_detail::StringCommand<P> {
public:
    uint32_t name_offset() const { return this->stringOffset(); }
    void set_name_offset(uint32_t value) { this->setStringOffset(value); }
    // A valid offset alone is not enough for using the result as a C string: the terminating NUL
    // must also lie before the end of the command.
    const char* name() const { return this->stringAt(name_offset()); }
};

// LC_SUB_FRAMEWORK.
template <typename P>
class macho_sub_framework_command : public macho_detail::StringCommand<P> {
public:
    uint32_t umbrella_offset() const { return this->stringOffset(); }
    void set_umbrella_offset(uint32_t value) { this->setStringOffset(value); }
    // Returns the name of the umbrella framework this image is part of, found by adding the stored
    // offset to the command's address, so the view must lie over the real command and not over a
    // copy of its 12 fixed bytes.
    const char* umbrella() const { return this->stringAt(umbrella_offset()); }
};

// LC_SUB_CLIENT.
template <typename P>
class macho_sub_client_command : public macho_detail::StringCommand<P> {
public:
    uint32_t client_offset() const { return this->stringOffset(); }
    void set_client_offset(uint32_t value) { this->setStringOffset(value); }
    // The name of one client that may link against this image directly; several clients take
    // several commands.
    const char* client() const { return this->stringAt(client_offset()); }
};

// LC_SUB_UMBRELLA.
template <typename P>
class macho_sub_umbrella_command : public macho_detail::StringCommand<P> {
public:
    uint32_t sub_umbrella_offset() const { return this->stringOffset(); }
    void set_sub_umbrella_offset(uint32_t value) { this->setStringOffset(value); }
    const char* sub_umbrella() const { return this->stringAt(sub_umbrella_offset()); }
};

// LC_SUB_LIBRARY.
template <typename P>
class macho_sub_library_command : public macho_detail::StringCommand<P> {
public:
    uint32_t sub_library_offset() const { return this->stringOffset(); }
    void set_sub_library_offset(uint32_t value) { this->setStringOffset(value); }
    const char* sub_library() const { return this->stringAt(sub_library_offset()); }
};

// LC_RPATH.
template <typename P>
class macho_rpath_command : public macho_detail::StringCommand<P> {
public:
    // Directory searched for install names that begin with @rpath. Several such commands may be
    // present and their order is the search order, so keep it when rewriting the commands.
    uint32_t path_offset() const { return this->stringOffset(); }
    void set_path_offset(uint32_t value) { this->setStringOffset(value); }
    const char* path() const { return this->stringAt(path_offset()); }
};

// LC_ROUTINES (40 bytes) or LC_ROUTINES_64 (72 bytes).
template <typename P>
class macho_routines_command : public macho_detail::Command<P, 8 + 8 * P::size> {
    static constexpr size_t W = P::size;
    using pint_t = typename P::uint_t;

public:
    // The counterpart of the segment command's CMD: the number has to agree with the layout, since
    // the fields below change position with the pointer width.
    static constexpr uint32_t CMD = P::is64 ? LC_ROUTINES_64 : LC_ROUTINES;

    // Address of the image's initialization routine. Eight pointer-width fields follow the 8-byte
    // prefix, so the last one starts at 8 + 7 * W and ends at 40 or 72.
    pint_t init_address() const { return this->getP(8); }
    void set_init_address(pint_t value) { this->setP(8, value); }
    pint_t init_module() const { return this->getP(8 + W); }
    void set_init_module(pint_t value) { this->setP(8 + W, value); }
    pint_t reserved1() const { return this->getP(8 + 2 * W); }
    void set_reserved1(pint_t value) { this->setP(8 + 2 * W, value); }
    pint_t reserved2() const { return this->getP(8 + 3 * W); }
    void set_reserved2(pint_t value) { this->setP(8 + 3 * W, value); }
    pint_t reserved3() const { return this->getP(8 + 4 * W); }
    void set_reserved3(pint_t value) { this->setP(8 + 4 * W, value); }
    pint_t reserved4() const { return this->getP(8 + 5 * W); }
    void set_reserved4(pint_t value) { this->setP(8 + 5 * W, value); }
    pint_t reserved5() const { return this->getP(8 + 6 * W); }
    void set_reserved5(pint_t value) { this->setP(8 + 6 * W, value); }
    pint_t reserved6() const { return this->getP(8 + 7 * W); }
    void set_reserved6(pint_t value) { this->setP(8 + 7 * W, value); }
};

// LC_THREAD, LC_UNIXTHREAD: 16 bytes, then the register state as
// pointer-width words. Entry-point and initial-stack-pointer register
// indexes: x86_64 16 and 7, x86 10 and 7, arm 15 and 13, ppc and ppc64 0 and 3.
template <typename P>
class macho_thread_command : public macho_detail::Command<P, 16> {
    using pint_t = typename P::uint_t;

public:
    uint32_t flavor() const { return this->get32(8); }
    void set_flavor(uint32_t value) { this->set32(8, value); }
    // Counts 32-bit words of state, not registers, while state_register() takes an index in
    // pointer-width words. In a 64-bit layout register i therefore needs count() to be at least 2
    // * i + 2: reading the x86_64 entry point at index 16 takes 34 words.
    uint32_t count() const { return this->get32(12); }
    void set_count(uint32_t value) { this->set32(12, value); }
    // Register word `index` of the state (unchecked against cmdsize).
    pint_t state_register(uint32_t index) const { return P::getP(static_cast<const void*>(state() + size_t(index) * P::size)); }
    // The index is widened before the multiplication so that the product is formed in size_t.
    // Index 16 in a 64-bit layout lands at byte 16 + 128 = 144 of the command, which cmdsize has
    // to cover.
    void set_state_register(uint32_t index, pint_t value) { P::setP(static_cast<void*>(state() + size_t(index) * P::size), value); }

private:
    // The state follows the fixed part of the command.
    const uint8_t* state() const { return reinterpret_cast<const uint8_t*>(this) + 16; }
    // The 16 bytes skipped are cmd, cmdsize, flavor and count, the whole fixed part of this view.
    uint8_t* state() { return reinterpret_cast<uint8_t*>(this) + 16; }
};

// LC_UUID, 24 bytes.
template <typename P>
class macho_uuid_command : public macho_detail::Command<P, 24> {
public:
    // Sixteen raw bytes in file order, with no conversion for the layout. They are not text and
    // may contain NUL bytes.
    const uint8_t* uuid() const { return this->_bytes + 8; }
    // The array bound in the parameter is not enforced by the language, so the caller must supply
    // 16 readable bytes that do not overlap the field.
    void set_uuid(const uint8_t value[16]) { std::memcpy(this->_bytes + 8, value, 16); }
};

// LC_VERSION_MIN_TARNOS, LC_VERSION_MIN_QUILLOS, 16 bytes; versions packed
// major << 16 | minor << 8 | patch.
template <typename P>
class macho_version_min_command : public macho_detail::Command<P, 16> {
public:
    // Version 10.7.2, for example, is stored as 0x000A0702; sdk uses the same packing.
    uint32_t version() const { return this->get32(8); }
    void set_version(uint32_t value) { this->set32(8, value); }
    uint32_t sdk() const { return this->get32(12); }
    void set_sdk(uint32_t value) { this->set32(12, value); }
};

// LC_CODE_SIGNATURE, LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS,
// LC_DATA_IN_CODE, LC_DYLIB_CODE_SIGN_DRS, 16 bytes.
template <typename P>
class macho_linkedit_data_command : public macho_detail::Command<P, 16> {
public:
    // Position and length in bytes of a blob elsewhere in the file; its format depends on cmd().
    // For LC_DATA_IN_CODE the length divided by 8 is the number of macho_data_in_code_entry
    // records.
    uint32_t dataoff() const { return this->get32(8); }
    void set_dataoff(uint32_t value) { this->set32(8, value); }
    uint32_t datasize() const { return this->get32(12); }
    void set_datasize(uint32_t value) { this->set32(12, value); }
};

// LC_VORN_INFO, LC_VORN_INFO_ONLY, 48 bytes.
template <typename P>
class macho_vorn_info_command : public macho_detail::Command<P, 48> {
public:
    // Five offset and size pairs start here, with sizes in bytes. A size of 0 means that the
    // stream is absent, and its offset should then not be followed.
    uint32_t rebase_off() const { return this->get32(8); }
    void set_rebase_off(uint32_t value) { this->set32(8, value); }
    uint32_t rebase_size() const { return this->get32(12); }
    void set_rebase_size(uint32_t value) { this->set32(12, value); }
    uint32_t bind_off() const { return this->get32(16); }
    void set_bind_off(uint32_t value) { this->set32(16, value); }
    uint32_t bind_size() const { return this->get32(20); }
    void set_bind_size(uint32_t value) { this->set32(20, value); }
    uint32_t weak_bind_off() const { return this->get32(24); }
    void set_weak_bind_off(uint32_t value) { this->set32(24, value); }
    uint32_t weak_bind_size() const { return this->get32(28); }
    void set_weak_bind_size(uint32_t value) { this->set32(28, value); }
    uint32_t lazy_bind_off() const { return this->get32(32); }
    void set_lazy_bind_off(uint32_t value) { this->set32(32, value); }
    uint32_t lazy_bind_size() const { return this->get32(36); }
    void set_lazy_bind_size(uint32_t value) { this->set32(36, value); }
    // Start of the export trie. This offset and offset plus export_size delimit the range that
    // parseTrie takes as start and end; a size of 0 gives an empty range, for which it returns no
    // exports.
    uint32_t export_off() const { return this->get32(40); }
    void set_export_off(uint32_t value) { this->set32(40, value); }
    uint32_t export_size() const { return this->get32(44); }
    void set_export_size(uint32_t value) { this->set32(44, value); }
};

// LC_MAIN, 24 bytes.
template <typename P>
class macho_entry_point_command : public macho_detail::Command<P, 24> {
public:
    // Read as 64 bits in both layouts, which is why this command has one size for them. It is an
    // offset from the start of the image, not an address, unlike the entry point held in a thread
    // command.
    uint64_t entryoff() const { return this->get64(8); }
    void set_entryoff(uint64_t value) { this->set64(8, value); }
    // Initial stack size for the main thread; 0 leaves the choice to the system default.
    uint64_t stacksize() const { return this->get64(16); }
    void set_stacksize(uint64_t value) { this->set64(16, value); }
};

// LC_SOURCE_VERSION, 16 bytes; version packed a.b.c.d.e in 24.10.10.10.10 bits.
template <typename P>
class macho_source_version_command : public macho_detail::Command<P, 16> {
public:
    // The fields start at bits 40, 30, 20, 10 and 0, so 1.2 is 1 << 40 | 2 << 30, or
    // 0x10080000000. Each of the last four parts can be at most 1023.
    uint64_t version() const { return this->get64(8); }
    void set_version(uint64_t value) { this->set64(8, value); }
};

// LC_ENCRYPTION_INFO, 20 bytes.
template <typename P>
class macho_encryption_info_command : public macho_detail::Command<P, 20> {
public:
    // File range of the encrypted bytes, start here and length in cryptsize; whether the range is
    // really encrypted is told by cryptid.
    uint32_t cryptoff() const { return this->get32(8); }
    void set_cryptoff(uint32_t value) { this->set32(8, value); }
    uint32_t cryptsize() const { return this->get32(12); }
    void set_cryptsize(uint32_t value) { this->set32(12, value); }
    // 0 means the range is not encrypted; another value names the encryption scheme.
    uint32_t cryptid() const { return this->get32(16); }
    void set_cryptid(uint32_t value) { this->set32(16, value); }
};

// One entry of the LC_DATA_IN_CODE table, 8 bytes.
template <typename P>
class macho_data_in_code_entry : public macho_detail::Record<P, 8> {
public:
    // Counted from the image's header, not from the start of a section, so a section's file offset
    // must be taken into account when relating an entry to section contents.
    uint32_t offset() const { return this->get32(0); }
    void set_offset(uint32_t value) { this->set32(0, value); }
    // Length in bytes. Sixteen bits hold at most 65535, so a longer run of data has to be split
    // over several entries.
    uint16_t length() const { return this->get16(4); }
    void set_length(uint16_t value) { this->set16(4, value); }
    uint16_t kind() const { return this->get16(6); }
    void set_kind(uint16_t value) { this->set16(6, value); }
};

// Stops the build if a member or virtual function added to Record, or a changed size formula,
// makes the header view differ from the 28 or 32 bytes the load commands start after. Byte order
// does not enter into the size formula, so testing one order for both pointer widths is enough.
static_assert(sizeof(macho_header<Pointer32<LittleEndian>>) == LayoutFacts<Pointer32<LittleEndian>>::headerSize &&
                  sizeof(macho_header<Pointer64<LittleEndian>>) == LayoutFacts<Pointer64<LittleEndian>>::headerSize,
              "the header sizes of the architecture facts");

#endif
