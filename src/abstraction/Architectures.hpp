// Byte-order policies, pointer layouts and architecture traits.
//
// Code that reads or writes Mach-O bytes is written once as class templates
// over an architecture trait `A`; the trait carries only its pointer layout
// `A::P`, and the layout carries its byte-order policy `A::P::E`. Everything
// here is stateless and inline: an access costs one load and, for
// big-endian data on this little-endian host, one byte swap.
#ifndef KA_ABSTRACTION_ARCHITECTURES_HPP
#define KA_ABSTRACTION_ARCHITECTURES_HPP

#include <cstdint>
#include <cstring>

#include "MachOConstants.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte-order policies assume a little-endian host");

namespace byteorder_detail {

// Reads and writes of unaligned host-order integers.
template <typename T>
inline T load(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof(T));
    return value;
}

template <typename T>
inline void store(void* into, T value) {
    std::memcpy(into, &value, sizeof(T));
}

// Bit ranges of a 32-bit word, counted from the least significant bit.
struct BitRanges {
    static constexpr uint32_t mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << width) - 1); }

    // The `width` bits of `word` starting at bit `shift`.
    static constexpr uint32_t getBits(uint32_t word, unsigned shift, unsigned width) {
        return (word >> shift) & mask(width);
    }

    // Replaces the `width` bits of `word` starting at bit `shift` with the
    // low `width` bits of `value`; the other bits are kept.
    static constexpr void setBits(uint32_t& word, uint32_t value, unsigned shift, unsigned width) {
        const uint32_t m = mask(width) << shift;
        word = (word & ~m) | ((value << shift) & m);
    }
};

// Where the fields of the second word of a non-scattered relocation lie
// once that word was read in the record's byte order (r_symbolnum is 24 bits
// wide, r_length 2, the others 1 or 4).
struct RelocFields {
    unsigned symbolNum, pcRel, length, isExtern, type;
};

// The accessors of one byte order; `Swap` says whether its bytes are in the
// reverse of the host's order.
template <bool Swap, RelocFields Reloc>
struct Access : BitRanges {
    static uint16_t get16(const void* from) { return order(load<uint16_t>(from)); }
    static uint32_t get32(const void* from) { return order(load<uint32_t>(from)); }
    static uint64_t get64(const void* from) { return order(load<uint64_t>(from)); }
    static void set16(void* into, uint16_t value) { store(into, order(value)); }
    static void set32(void* into, uint32_t value) { store(into, order(value)); }
    static void set64(void* into, uint64_t value) { store(into, order(value)); }

    // Forms over a field of the record's type (a table entry, say).
    static uint16_t get16(const uint16_t& from) { return get16(static_cast<const void*>(&from)); }
    static uint32_t get32(const uint32_t& from) { return get32(static_cast<const void*>(&from)); }
    static uint64_t get64(const uint64_t& from) { return get64(static_cast<const void*>(&from)); }
    static void set16(uint16_t& into, uint16_t value) { set16(static_cast<void*>(&into), value); }
    static void set32(uint32_t& into, uint32_t value) { set32(static_cast<void*>(&into), value); }
    static void set64(uint64_t& into, uint64_t value) { set64(static_cast<void*>(&into), value); }

    static constexpr bool isBigEndian = Swap;

    static constexpr unsigned relocSymbolNumShift = Reloc.symbolNum, relocSymbolNumWidth = 24;
    static constexpr unsigned relocPcRelShift = Reloc.pcRel;
    static constexpr unsigned relocLengthShift = Reloc.length;
    static constexpr unsigned relocExternShift = Reloc.isExtern;
    static constexpr unsigned relocTypeShift = Reloc.type;

private:
    static uint16_t order(uint16_t v) { return Swap ? __builtin_bswap16(v) : v; }
    static uint32_t order(uint32_t v) { return Swap ? __builtin_bswap32(v) : v; }
    static uint64_t order(uint64_t v) { return Swap ? __builtin_bswap64(v) : v; }
};

} // namespace byteorder_detail

// Least significant byte first: no swap on this host. Used by x86, x86_64,
// arm. Relocation fields from bit 0: r_symbolnum, r_pcrel, r_length,
// r_extern, r_type.
struct LittleEndian : byteorder_detail::Access<false, byteorder_detail::RelocFields{0, 24, 25, 27, 28}> {};

// Most significant byte first: every access swaps. Used by ppc, ppc64.
// Relocation fields from bit 0: r_type, r_extern, r_length, r_pcrel,
// r_symbolnum.
struct BigEndian : byteorder_detail::Access<true, byteorder_detail::RelocFields{8, 7, 5, 4, 0}> {};

// Pointers of `UInt`'s width in byte order `ByteOrder`.
template <typename ByteOrder, typename UInt, typename SInt>
struct PointerLayout {
    using E = ByteOrder;
    using uint_t = UInt;
    using sint_t = SInt;
    static constexpr unsigned size = sizeof(UInt);
    static constexpr bool is64 = size == 8;

    static uint_t getP(const void* from) {
        if constexpr (is64)
            return E::get64(from);
        else
            return E::get32(from);
    }
    static void setP(void* into, uint_t value) {
        if constexpr (is64)
            E::set64(into, value);
        else
            E::set32(into, value);
    }
    static uint_t getP(const uint_t& from) { return getP(static_cast<const void*>(&from)); }
    static void setP(uint_t& into, uint_t value) { setP(static_cast<void*>(&into), value); }
};

// 32-bit pointers: 28-byte header, 56-byte segment command, 68-byte section
// record, 12-byte nlist.
template <typename ByteOrder>
using Pointer32 = PointerLayout<ByteOrder, uint32_t, int32_t>;

// 64-bit pointers: 32-byte header, 72-byte segment command, 80-byte section
// record, 16-byte nlist.
template <typename ByteOrder>
using Pointer64 = PointerLayout<ByteOrder, uint64_t, int64_t>;

// Architecture traits. Cpu types, magics, relocation types and register
// numbers belong to the per-architecture specialisations of the templates
// that take a trait (ArchFacts below, the readers' and writers' own), not to
// the trait.
struct x86 {
    using P = Pointer32<LittleEndian>;
};

struct x86_64 {
    using P = Pointer64<LittleEndian>;
};

struct arm {
    using P = Pointer32<LittleEndian>;
};

struct ppc {
    using P = Pointer32<BigEndian>;
};

struct ppc64 {
    using P = Pointer64<BigEndian>;
};

// What follows from the pointer layout alone: the header size, the magic (as
// read in the layout's byte order) and the multiple every load-command size
// is rounded to.
template <typename P>
struct LayoutFacts {
    static constexpr uint32_t magic = P::is64 ? MH_MAGIC_64 : MH_MAGIC;
    static constexpr uint32_t headerSize = P::is64 ? 32 : 28;
    static constexpr uint32_t loadCommandSizeMask = P::size - 1;

    // Whether `header` (at least 8 bytes) starts with this magic and `cpuType`.
    static bool headerMatches(const uint8_t* header, int32_t cpuType) {
        return P::E::get32(static_cast<const void*>(header)) == magic &&
               P::E::get32(static_cast<const void*>(header + 4)) == uint32_t(cpuType);
    }
};

// The facts of one architecture, the one place that states them: the
// header's cpuType, the cpuSubType every image of it can run as, the
// thread state of LC_UNIXTHREAD: flavor, count (of 32-bit words) and the
// indexes (of pointer-width words) of the entry and the stack registers, and
// whether its images carry compact unwind information (the facts that choose
// per-architecture code at compile time; the others are columns of
// `archInfoArray`). With them come the layout's magic, headerSize and
// loadCommandSizeMask, and `ArchFacts<A>::matches(header)`, which tests a
// header's magic and cpu type.
template <typename A>
struct ArchFacts;

struct ArchRow {
    int32_t cpuType;
    int32_t cpuSubType = 0;
    uint32_t threadFlavor = 0, threadCount = 0, entryRegister = 0, stackRegister = 0;
    bool compactUnwind = false;
};

template <typename A, ArchRow Row>
struct ArchFactsOf : LayoutFacts<typename A::P> {
    static constexpr int32_t cpuType = Row.cpuType;
    static constexpr int32_t cpuSubType = Row.cpuSubType;
    static constexpr uint32_t threadFlavor = Row.threadFlavor;
    static constexpr uint32_t threadCount = Row.threadCount;
    static constexpr uint32_t entryRegister = Row.entryRegister;
    static constexpr uint32_t stackRegister = Row.stackRegister;
    static constexpr bool compactUnwind = Row.compactUnwind;
    static bool matches(const uint8_t* header) { return LayoutFacts<typename A::P>::headerMatches(header, cpuType); }
};

// Entry and stack registers: eip and esp, rip and rsp, pc and sp, srr0 and r1.
// Compact unwind information: the two Intel architectures.
template <>
struct ArchFacts<x86>
    : ArchFactsOf<x86, ArchRow{CPU_TYPE_I386, CPU_SUBTYPE_I386_ALL, i386_THREAD_STATE, 16, 10, 7, true}> {};
template <>
struct ArchFacts<x86_64>
    : ArchFactsOf<x86_64, ArchRow{CPU_TYPE_X86_64, CPU_SUBTYPE_X86_64_ALL, x86_THREAD_STATE64, 42, 16, 7, true}> {};
template <>
struct ArchFacts<arm> : ArchFactsOf<arm, ArchRow{CPU_TYPE_ARM, CPU_SUBTYPE_ARM_ALL, ARM_THREAD_STATE, 17, 15, 13}> {};
template <>
struct ArchFacts<ppc> : ArchFactsOf<ppc, ArchRow{CPU_TYPE_POWERPC, CPU_SUBTYPE_POWERPC_ALL, PPC_THREAD_STATE, 40, 0, 3}> {};
template <>
struct ArchFacts<ppc64>
    : ArchFactsOf<ppc64, ArchRow{CPU_TYPE_POWERPC64, CPU_SUBTYPE_POWERPC_ALL, PPC_THREAD_STATE64, 76, 0, 3}> {};

// A set of architectures a program handles, and the one way from a cpu type
// (or a header) to the trait: each calls a generic callable with a value of
// the trait's type, so that per-architecture code is instantiated once per
// trait and chosen at run time.
template <typename... As>
struct ArchitectureSet {
    // Calls `f(A())` for the trait of `cpuType`; false when the set has none.
    template <typename F>
    static bool dispatch(uint32_t cpuType, F&& f) {
        return ((uint32_t(ArchFacts<As>::cpuType) == cpuType ? (f(As()), true) : false) || ...);
    }

    // Calls `f(A())` for each trait in the set's order.
    template <typename F>
    static void forEach(F&& f) {
        (f(As()), ...);
    }

    // Calls `test(A())` for each trait in the set's order until one answers
    // true; returns whether one did.
    template <typename F>
    static bool findFirst(F&& test) {
        return (test(As()) || ...);
    }
};

// The architectures the linker reads and writes, in the order in which an
// object file's architecture is recognised.
using LinkerArchitectures = ArchitectureSet<x86_64, x86, arm>;

#endif
