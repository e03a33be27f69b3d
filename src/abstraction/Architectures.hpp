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

} // namespace byteorder_detail

// Least significant byte first: no swap on this host. Used by x86, x86_64, arm.
struct LittleEndian : byteorder_detail::BitRanges {
    static uint16_t get16(const void* from) { return byteorder_detail::load<uint16_t>(from); }
    static uint32_t get32(const void* from) { return byteorder_detail::load<uint32_t>(from); }
    static uint64_t get64(const void* from) { return byteorder_detail::load<uint64_t>(from); }
    static void set16(void* into, uint16_t value) { byteorder_detail::store(into, value); }
    static void set32(void* into, uint32_t value) { byteorder_detail::store(into, value); }
    static void set64(void* into, uint64_t value) { byteorder_detail::store(into, value); }

    // Forms over a field of the record's type (a table entry, say).
    static uint16_t get16(const uint16_t& from) { return get16(static_cast<const void*>(&from)); }
    static uint32_t get32(const uint32_t& from) { return get32(static_cast<const void*>(&from)); }
    static uint64_t get64(const uint64_t& from) { return get64(static_cast<const void*>(&from)); }
    static void set16(uint16_t& into, uint16_t value) { set16(static_cast<void*>(&into), value); }
    static void set32(uint32_t& into, uint32_t value) { set32(static_cast<void*>(&into), value); }
    static void set64(uint64_t& into, uint64_t value) { set64(static_cast<void*>(&into), value); }

    // Positions of the fields in the second word of a non-scattered
    // relocation, after that word was read in this byte order.
    static constexpr unsigned relocSymbolNumShift = 0, relocSymbolNumWidth = 24;
    static constexpr unsigned relocPcRelShift = 24;
    static constexpr unsigned relocLengthShift = 25;
    static constexpr unsigned relocExternShift = 27;
    static constexpr unsigned relocTypeShift = 28;

    static constexpr bool isBigEndian = false;
};

// Most significant byte first: every access swaps. Used by ppc, ppc64.
struct BigEndian : byteorder_detail::BitRanges {
    static uint16_t get16(const void* from) { return __builtin_bswap16(byteorder_detail::load<uint16_t>(from)); }
    static uint32_t get32(const void* from) { return __builtin_bswap32(byteorder_detail::load<uint32_t>(from)); }
    static uint64_t get64(const void* from) { return __builtin_bswap64(byteorder_detail::load<uint64_t>(from)); }
    static void set16(void* into, uint16_t value) { byteorder_detail::store(into, __builtin_bswap16(value)); }
    static void set32(void* into, uint32_t value) { byteorder_detail::store(into, __builtin_bswap32(value)); }
    static void set64(void* into, uint64_t value) { byteorder_detail::store(into, __builtin_bswap64(value)); }

    static uint16_t get16(const uint16_t& from) { return get16(static_cast<const void*>(&from)); }
    static uint32_t get32(const uint32_t& from) { return get32(static_cast<const void*>(&from)); }
    static uint64_t get64(const uint64_t& from) { return get64(static_cast<const void*>(&from)); }
    static void set16(uint16_t& into, uint16_t value) { set16(static_cast<void*>(&into), value); }
    static void set32(uint32_t& into, uint32_t value) { set32(static_cast<void*>(&into), value); }
    static void set64(uint64_t& into, uint64_t value) { set64(static_cast<void*>(&into), value); }

    static constexpr unsigned relocSymbolNumShift = 8, relocSymbolNumWidth = 24;
    static constexpr unsigned relocPcRelShift = 7;
    static constexpr unsigned relocLengthShift = 5;
    static constexpr unsigned relocExternShift = 4;
    static constexpr unsigned relocTypeShift = 0;

    static constexpr bool isBigEndian = true;
};

// 32-bit pointers in byte order `ByteOrder`: 28-byte header, 56-byte segment
// command, 68-byte section record, 12-byte nlist.
template <typename ByteOrder>
struct Pointer32 {
    using E = ByteOrder;
    using uint_t = uint32_t;
    using sint_t = int32_t;
    static constexpr unsigned size = 4;
    static constexpr bool is64 = false;

    static uint_t getP(const void* from) { return E::get32(from); }
    static void setP(void* into, uint_t value) { E::set32(into, value); }
    static uint_t getP(const uint_t& from) { return E::get32(from); }
    static void setP(uint_t& into, uint_t value) { E::set32(into, value); }
};

// 64-bit pointers in byte order `ByteOrder`: 32-byte header, 72-byte segment
// command, 80-byte section record, 16-byte nlist.
template <typename ByteOrder>
struct Pointer64 {
    using E = ByteOrder;
    using uint_t = uint64_t;
    using sint_t = int64_t;
    static constexpr unsigned size = 8;
    static constexpr bool is64 = true;

    static uint_t getP(const void* from) { return E::get64(from); }
    static void setP(void* into, uint_t value) { E::set64(into, value); }
    static uint_t getP(const uint_t& from) { return E::get64(from); }
    static void setP(uint_t& into, uint_t value) { E::set64(into, value); }
};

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

// The facts of one architecture, the one place that states them:
// - cpuType, and cpuSubType: the subtype every image of it can run as;
// - the thread state of LC_UNIXTHREAD: flavor, count (32-bit words) and the
//   indexes (pointer-width words) of the entry and the stack registers;
// - from the layout: magic, headerSize, loadCommandSizeMask.
// `ArchFacts<A>::matches(header)` tests a header's magic and cpu type.
template <typename A>
struct ArchFacts;

template <typename A, int32_t CpuType>
struct ArchFactsOf : LayoutFacts<typename A::P> {
    static constexpr int32_t cpuType = CpuType;
    static bool matches(const uint8_t* header) { return LayoutFacts<typename A::P>::headerMatches(header, cpuType); }
};

template <>
struct ArchFacts<x86> : ArchFactsOf<x86, CPU_TYPE_I386> {
    static constexpr int32_t cpuSubType = CPU_SUBTYPE_I386_ALL;
    static constexpr uint32_t threadFlavor = i386_THREAD_STATE;
    static constexpr uint32_t threadCount = 16;
    static constexpr uint32_t entryRegister = 10; // eip
    static constexpr uint32_t stackRegister = 7;  // esp
};

template <>
struct ArchFacts<x86_64> : ArchFactsOf<x86_64, CPU_TYPE_X86_64> {
    static constexpr int32_t cpuSubType = CPU_SUBTYPE_X86_64_ALL;
    static constexpr uint32_t threadFlavor = x86_THREAD_STATE64;
    static constexpr uint32_t threadCount = 42;
    static constexpr uint32_t entryRegister = 16; // rip
    static constexpr uint32_t stackRegister = 7;  // rsp
};

template <>
struct ArchFacts<arm> : ArchFactsOf<arm, CPU_TYPE_ARM> {
    static constexpr int32_t cpuSubType = CPU_SUBTYPE_ARM_ALL;
    static constexpr uint32_t threadFlavor = ARM_THREAD_STATE;
    static constexpr uint32_t threadCount = 17;
    static constexpr uint32_t entryRegister = 15; // pc
    static constexpr uint32_t stackRegister = 13; // sp
};

// The tools that read big-endian images need no more than the header facts.
template <>
struct ArchFacts<ppc> : ArchFactsOf<ppc, CPU_TYPE_POWERPC> {};

template <>
struct ArchFacts<ppc64> : ArchFactsOf<ppc64, CPU_TYPE_POWERPC64> {};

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
