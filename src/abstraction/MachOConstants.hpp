// Mach-O constants: header magics, cpu types, file types and flags, load
// command numbers, section types and attributes, symbol-table bits,
// relocation types, loader-information opcodes and the universal-file
// records. Values are those of the published Mach-O format; the loader's own
// commands and flag carry this system's names (LC_VORN_*, MH_VORNLINK,
// LC_VERSION_MIN_TARNOS, LC_VERSION_MIN_QUILLOS).
#ifndef KA_ABSTRACTION_MACHO_CONSTANTS_HPP
#define KA_ABSTRACTION_MACHO_CONSTANTS_HPP

#include <cstdint>

// ---- header magics ----
inline constexpr uint32_t MH_MAGIC = 0xfeedface;
// MH_MAGIC with its four bytes reversed. A header whose first word reads as this was written in
// the opposite byte order, so its other fields need swapping before use.
inline constexpr uint32_t MH_CIGAM = 0xcefaedfe;
inline constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
inline constexpr uint32_t MH_CIGAM_64 = 0xcffaedfe;

// ---- cpu types and subtypes ----
inline constexpr int32_t CPU_ARCH_MASK = int32_t(0xff000000);
// Or'd into a base cpu type to name its 64-bit variant, so masking with CPU_ARCH_MASK separates
// the variant from the family.
inline constexpr int32_t CPU_ARCH_ABI64 = 0x01000000;
// As -1 has all bits set, a test for CPU_ARCH_ABI64 succeeds on it; compare the whole value before
// looking at single bits.
inline constexpr int32_t CPU_TYPE_ANY = -1;
inline constexpr int32_t CPU_TYPE_X86 = 7;
inline constexpr int32_t CPU_TYPE_I386 = CPU_TYPE_X86;
// 7 | 0x01000000 gives 0x01000007.
inline constexpr int32_t CPU_TYPE_X86_64 = CPU_TYPE_X86 | CPU_ARCH_ABI64;
inline constexpr int32_t CPU_TYPE_ARM = 12;
inline constexpr int32_t CPU_TYPE_POWERPC = 18;
inline constexpr int32_t CPU_TYPE_POWERPC64 = CPU_TYPE_POWERPC | CPU_ARCH_ABI64;

// The top byte of a subtype holds capability bits, not part of the number. Clear it before
// comparing: 0x80000003 & ~0xff000000 is 3, CPU_SUBTYPE_X86_64_ALL.
inline constexpr uint32_t CPU_SUBTYPE_MASK = 0xff000000;
inline constexpr uint32_t CPU_SUBTYPE_LIB64 = 0x80000000;
inline constexpr int32_t CPU_SUBTYPE_I386_ALL = 3;
inline constexpr int32_t CPU_SUBTYPE_X86_ALL = 3;
inline constexpr int32_t CPU_SUBTYPE_X86_64_ALL = 3;
// Subtype numbers have a meaning only together with the cpu type: 0 is also
// CPU_SUBTYPE_POWERPC_ALL.
inline constexpr int32_t CPU_SUBTYPE_ARM_ALL = 0;
inline constexpr int32_t CPU_SUBTYPE_ARM_V4T = 5;
inline constexpr int32_t CPU_SUBTYPE_ARM_V6 = 6;
inline constexpr int32_t CPU_SUBTYPE_ARM_V5TEJ = 7;
inline constexpr int32_t CPU_SUBTYPE_ARM_XSCALE = 8;
inline constexpr int32_t CPU_SUBTYPE_ARM_V7 = 9;
inline constexpr int32_t CPU_SUBTYPE_ARM_V7F = 10;
inline constexpr int32_t CPU_SUBTYPE_ARM_V7S = 11;
inline constexpr int32_t CPU_SUBTYPE_ARM_V7K = 12;
inline constexpr int32_t CPU_SUBTYPE_POWERPC_ALL = 0;

// ---- file types ----
inline constexpr uint32_t MH_OBJECT = 0x1;
// File types are consecutive numbers, not bits. MH_FVMLIB (3) contains the bits of both MH_OBJECT
// and MH_EXECUTE, so compare the whole field.
inline constexpr uint32_t MH_EXECUTE = 0x2;
inline constexpr uint32_t MH_FVMLIB = 0x3;
inline constexpr uint32_t MH_CORE = 0x4;
inline constexpr uint32_t MH_PRELOAD = 0x5;
inline constexpr uint32_t MH_DYLIB = 0x6;
inline constexpr uint32_t MH_DYLINKER = 0x7;
inline constexpr uint32_t MH_BUNDLE = 0x8;
inline constexpr uint32_t MH_DYLIB_STUB = 0x9;
inline constexpr uint32_t MH_DSYM = 0xa;
inline constexpr uint32_t MH_KEXT_BUNDLE = 0xb;

// ---- header flags ----
inline constexpr uint32_t MH_NOUNDEFS = 0x1;
// Unlike the file types, the header flags are single bits that combine by or and are tested with
// &.
inline constexpr uint32_t MH_INCRLINK = 0x2;
inline constexpr uint32_t MH_VORNLINK = 0x4;
inline constexpr uint32_t MH_BINDATLOAD = 0x8;
inline constexpr uint32_t MH_PREBOUND = 0x10;
inline constexpr uint32_t MH_SPLIT_SEGS = 0x20;
inline constexpr uint32_t MH_LAZY_INIT = 0x40;
// The library ordinals in n_desc (see GET_LIBRARY_ORDINAL) matter to symbol lookup in images with
// this flag; flat lookup goes by name alone.
inline constexpr uint32_t MH_TWOLEVEL = 0x80;
inline constexpr uint32_t MH_FORCE_FLAT = 0x100;
inline constexpr uint32_t MH_NOMULTIDEFS = 0x200;
inline constexpr uint32_t MH_NOFIXPREBINDING = 0x400;
inline constexpr uint32_t MH_PREBINDABLE = 0x800;
inline constexpr uint32_t MH_ALLMODSBOUND = 0x1000;
inline constexpr uint32_t MH_SUBSECTIONS_VIA_SYMBOLS = 0x2000;
inline constexpr uint32_t MH_CANONICAL = 0x4000;
inline constexpr uint32_t MH_WEAK_DEFINES = 0x8000;
inline constexpr uint32_t MH_BINDS_TO_WEAK = 0x10000;
inline constexpr uint32_t MH_ALLOW_STACK_EXECUTION = 0x20000;
inline constexpr uint32_t MH_ROOT_SAFE = 0x40000;
inline constexpr uint32_t MH_SETUID_SAFE = 0x80000;
inline constexpr uint32_t MH_NO_REEXPORTED_DYLIBS = 0x100000;
inline constexpr uint32_t MH_PIE = 0x200000;
inline constexpr uint32_t MH_DEAD_STRIPPABLE_DYLIB = 0x400000;
inline constexpr uint32_t MH_HAS_TLV_DESCRIPTORS = 0x800000;
inline constexpr uint32_t MH_NO_HEAP_EXECUTION = 0x1000000;

// ---- load commands ----
inline constexpr uint32_t LC_REQ_VORN = 0x80000000;
inline constexpr uint32_t LC_SEGMENT = 0x1;
inline constexpr uint32_t LC_SYMTAB = 0x2;
inline constexpr uint32_t LC_SYMSEG = 0x3;
inline constexpr uint32_t LC_THREAD = 0x4;
inline constexpr uint32_t LC_UNIXTHREAD = 0x5;
inline constexpr uint32_t LC_LOADFVMLIB = 0x6;
inline constexpr uint32_t LC_IDFVMLIB = 0x7;
inline constexpr uint32_t LC_IDENT = 0x8;
inline constexpr uint32_t LC_FVMFILE = 0x9;
inline constexpr uint32_t LC_PREPAGE = 0xa;
inline constexpr uint32_t LC_DYSYMTAB = 0xb;
inline constexpr uint32_t LC_LOAD_DYLIB = 0xc;
inline constexpr uint32_t LC_ID_DYLIB = 0xd;
inline constexpr uint32_t LC_LOAD_DYLINKER = 0xe;
inline constexpr uint32_t LC_ID_DYLINKER = 0xf;
inline constexpr uint32_t LC_PREBOUND_DYLIB = 0x10;
inline constexpr uint32_t LC_ROUTINES = 0x11;
inline constexpr uint32_t LC_SUB_FRAMEWORK = 0x12;
inline constexpr uint32_t LC_SUB_UMBRELLA = 0x13;
inline constexpr uint32_t LC_SUB_CLIENT = 0x14;
inline constexpr uint32_t LC_SUB_LIBRARY = 0x15;
inline constexpr uint32_t LC_TWOLEVEL_HINTS = 0x16;
inline constexpr uint32_t LC_PREBIND_CKSUM = 0x17;
// The LC_REQ_VORN bit is part of the command's value, here 0x80000018. In the Mach-O format this
// bit marks a command the loader must understand in order to run the image.
inline constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_VORN;
inline constexpr uint32_t LC_SEGMENT_64 = 0x19;
inline constexpr uint32_t LC_ROUTINES_64 = 0x1a;
inline constexpr uint32_t LC_UUID = 0x1b;
inline constexpr uint32_t LC_RPATH = 0x1c | LC_REQ_VORN;
inline constexpr uint32_t LC_CODE_SIGNATURE = 0x1d;
inline constexpr uint32_t LC_SEGMENT_SPLIT_INFO = 0x1e;
inline constexpr uint32_t LC_REEXPORT_DYLIB = 0x1f | LC_REQ_VORN;
// Has no LC_REQ_VORN bit, unlike the dylib commands 0x18, 0x1f and 0x23, so the bit can't be
// assumed for a whole family of commands.
inline constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
inline constexpr uint32_t LC_ENCRYPTION_INFO = 0x21;
inline constexpr uint32_t LC_VORN_INFO = 0x22;
// Differs from LC_VORN_INFO only in the LC_REQ_VORN bit (0x80000022 against 0x22). Code that
// handles one form needs a case for the other, and masking the bit off loses the distinction.
inline constexpr uint32_t LC_VORN_INFO_ONLY = 0x22 | LC_REQ_VORN;
inline constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_VORN;
inline constexpr uint32_t LC_VERSION_MIN_TARNOS = 0x24;
inline constexpr uint32_t LC_VERSION_MIN_QUILLOS = 0x25;
inline constexpr uint32_t LC_FUNCTION_STARTS = 0x26;
inline constexpr uint32_t LC_VORN_ENVIRONMENT = 0x27;
inline constexpr uint32_t LC_MAIN = 0x28 | LC_REQ_VORN;
inline constexpr uint32_t LC_DATA_IN_CODE = 0x29;
inline constexpr uint32_t LC_SOURCE_VERSION = 0x2a;
inline constexpr uint32_t LC_DYLIB_CODE_SIGN_DRS = 0x2b;

// ---- segment flags and protections ----
inline constexpr uint32_t SG_HIGHVM = 0x1;
inline constexpr uint32_t SG_FVMLIB = 0x2;
inline constexpr uint32_t SG_NORELOC = 0x4;
inline constexpr uint32_t SG_PROTECTED_VERSION_1 = 0x8;

// Zero can't be found with &; test the whole value for equality. The other protections are bits:
// read and execute together are 1 | 4 = 5.
inline constexpr uint32_t VM_PROT_NONE = 0x0;
inline constexpr uint32_t VM_PROT_READ = 0x1;
inline constexpr uint32_t VM_PROT_WRITE = 0x2;
inline constexpr uint32_t VM_PROT_EXECUTE = 0x4;

// ---- section types (low 8 bits of the flags) and attributes ----
inline constexpr uint32_t SECTION_TYPE = 0x000000ff;
// The complement of SECTION_TYPE, so the two split the flags without overlap. Flags of 0x80000400
// give type S_REGULAR with S_ATTR_PURE_INSTRUCTIONS and S_ATTR_SOME_INSTRUCTIONS.
inline constexpr uint32_t SECTION_ATTRIBUTES = 0xffffff00;
// Section types are numbers: mask with SECTION_TYPE, then compare for equality. S_4BYTE_LITERALS
// (3) would pass a bit test for S_ZEROFILL (1).
inline constexpr uint32_t S_REGULAR = 0x0;
// Zero-fill sections take memory but no bytes in the file. S_GB_ZEROFILL and
// S_THREAD_LOCAL_ZEROFILL share this, so a check before reading section contents must cover all
// three values.
inline constexpr uint32_t S_ZEROFILL = 0x1;
inline constexpr uint32_t S_CSTRING_LITERALS = 0x2;
inline constexpr uint32_t S_4BYTE_LITERALS = 0x3;
inline constexpr uint32_t S_8BYTE_LITERALS = 0x4;
inline constexpr uint32_t S_LITERAL_POINTERS = 0x5;
inline constexpr uint32_t S_NON_LAZY_SYMBOL_POINTERS = 0x6;
inline constexpr uint32_t S_LAZY_SYMBOL_POINTERS = 0x7;
inline constexpr uint32_t S_SYMBOL_STUBS = 0x8;
inline constexpr uint32_t S_MOD_INIT_FUNC_POINTERS = 0x9;
inline constexpr uint32_t S_MOD_TERM_FUNC_POINTERS = 0xa;
inline constexpr uint32_t S_COALESCED = 0xb;
inline constexpr uint32_t S_GB_ZEROFILL = 0xc;
inline constexpr uint32_t S_INTERPOSING = 0xd;
inline constexpr uint32_t S_16BYTE_LITERALS = 0xe;
inline constexpr uint32_t S_DTRACE_DOF = 0xf;
inline constexpr uint32_t S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10;
inline constexpr uint32_t S_THREAD_LOCAL_REGULAR = 0x11;
inline constexpr uint32_t S_THREAD_LOCAL_ZEROFILL = 0x12;
inline constexpr uint32_t S_THREAD_LOCAL_VARIABLES = 0x13;
inline constexpr uint32_t S_THREAD_LOCAL_VARIABLE_POINTERS = 0x14;
inline constexpr uint32_t S_THREAD_LOCAL_INIT_FUNCTION_POINTERS = 0x15;

inline constexpr uint32_t SECTION_ATTRIBUTES_USR = 0xff000000;
inline constexpr uint32_t S_ATTR_PURE_INSTRUCTIONS = 0x80000000;
inline constexpr uint32_t S_ATTR_NO_TOC = 0x40000000;
inline constexpr uint32_t S_ATTR_STRIP_STATIC_SYMS = 0x20000000;
inline constexpr uint32_t S_ATTR_NO_DEAD_STRIP = 0x10000000;
inline constexpr uint32_t S_ATTR_LIVE_SUPPORT = 0x08000000;
inline constexpr uint32_t S_ATTR_SELF_MODIFYING_CODE = 0x04000000;
inline constexpr uint32_t S_ATTR_DEBUG = 0x02000000;
// With SECTION_ATTRIBUTES_USR this makes up exactly SECTION_ATTRIBUTES: 0xff000000 | 0x00ffff00 =
// 0xffffff00.
inline constexpr uint32_t SECTION_ATTRIBUTES_SYS = 0x00ffff00;
inline constexpr uint32_t S_ATTR_SOME_INSTRUCTIONS = 0x00000400;
inline constexpr uint32_t S_ATTR_EXT_RELOC = 0x00000200;
inline constexpr uint32_t S_ATTR_LOC_RELOC = 0x00000100;

// ---- symbol table ----
// n_type
inline constexpr uint8_t N_STAB = 0xe0;
inline constexpr uint8_t N_PEXT = 0x10;
// Valid only once n_type & N_STAB is known to be zero. The debug note N_BNSYM (0x2e) masked with
// 0x0e gives 0x0e and would pass for N_SECT.
inline constexpr uint8_t N_TYPE = 0x0e;
inline constexpr uint8_t N_EXT = 0x01;
inline constexpr uint8_t N_UNDF = 0x0;
inline constexpr uint8_t N_ABS = 0x2;
// Fills the whole N_TYPE mask, so the masked value must be compared for equality; a bit test for
// N_ABS (0x2) would accept this and N_INDR too.
inline constexpr uint8_t N_SECT = 0xe;
inline constexpr uint8_t N_PBUD = 0xc;
inline constexpr uint8_t N_INDR = 0xa;
// n_sect
inline constexpr uint8_t NO_SECT = 0;
// n_sect is one byte and counts sections from 1, as 0 means none; a symbol can therefore name
// sections 1 to 255.
inline constexpr uint8_t MAX_SECT = 255;
// n_desc
inline constexpr uint16_t REFERENCE_TYPE = 0x7;
// The REFERENCE_FLAG values are numbers within the low three bits; mask with REFERENCE_TYPE before
// comparing.
inline constexpr uint16_t REFERENCE_FLAG_UNDEFINED_NON_LAZY = 0;
inline constexpr uint16_t REFERENCE_FLAG_UNDEFINED_LAZY = 1;
inline constexpr uint16_t REFERENCE_FLAG_DEFINED = 2;
inline constexpr uint16_t REFERENCE_FLAG_PRIVATE_DEFINED = 3;
inline constexpr uint16_t REFERENCE_FLAG_PRIVATE_UNDEFINED_NON_LAZY = 4;
inline constexpr uint16_t REFERENCE_FLAG_PRIVATE_UNDEFINED_LAZY = 5;
inline constexpr uint16_t N_ARM_THUMB_DEF = 0x0008;
inline constexpr uint16_t REFERENCED_DYNAMICALLY = 0x0010;
inline constexpr uint16_t N_NO_DEAD_STRIP = 0x0020;
// Shares its bit with N_NO_DEAD_STRIP. Which one is meant depends on the context, so the bit alone
// doesn't tell.
inline constexpr uint16_t N_DESC_DISCARDED = 0x0020;
inline constexpr uint16_t N_WEAK_REF = 0x0040;
inline constexpr uint16_t N_WEAK_DEF = 0x0080;
// The same bit as N_WEAK_DEF: on an undefined symbol it means a reference to a weak symbol, on a
// defined one a weak definition.
inline constexpr uint16_t N_REF_TO_WEAK = 0x0080;
// Lies within the bits that hold a library ordinal or common alignment:
// GET_LIBRARY_ORDINAL(0x0100) is 1. Read it as a flag on defined symbols only.
inline constexpr uint16_t N_SYMBOL_RESOLVER = 0x0100;
// Library ordinal of an undefined symbol (bits 8-15 of n_desc) and the
// alignment of a common symbol (bits 8-11).
inline constexpr uint8_t GET_LIBRARY_ORDINAL(uint16_t n_desc) { return uint8_t((n_desc >> 8) & 0xff); }
// Replaces the high byte and keeps the flags in the low one: an n_desc of 0x0140 with ordinal 2
// becomes 0x0240, N_WEAK_REF intact.
inline constexpr uint16_t SET_LIBRARY_ORDINAL(uint16_t n_desc, uint8_t ordinal) {
    return uint16_t((n_desc & 0x00ff) | (uint16_t(ordinal) << 8));
}
// The result is an exponent: an n_desc of 0x0300 gives 3, an alignment of 8 bytes.
inline constexpr uint8_t GET_COMM_ALIGN(uint16_t n_desc) { return uint8_t((n_desc >> 8) & 0x0f); }
// Changes bits 8-11 only, so bits 12-15 survive, unlike in SET_LIBRARY_ORDINAL: 0x1240 with align
// 3 becomes 0x1340. `align` must be 0 to 15, as only its low four bits are stored.
inline constexpr uint16_t SET_COMM_ALIGN(uint16_t n_desc, uint8_t align) {
    return uint16_t((n_desc & 0xf0ff) | ((uint16_t(align) & 0x0f) << 8));
}
inline constexpr uint8_t SELF_LIBRARY_ORDINAL = 0x0;
// Ordinals 1 to 253 name libraries; 0 is the image itself, and the two values above this one are
// reserved for special lookups.
inline constexpr uint8_t MAX_LIBRARY_ORDINAL = 0xfd;
inline constexpr uint8_t DYNAMIC_LOOKUP_ORDINAL = 0xfe;
inline constexpr uint8_t EXECUTABLE_ORDINAL = 0xff;

// Debug notes (stab n_type values).
inline constexpr uint8_t N_GSYM = 0x20;
// Each debug note has at least one N_STAB bit set, which sets it apart from ordinary symbols.
// Compare the whole byte: its lower bits belong to the number and aren't N_PEXT or N_TYPE.
inline constexpr uint8_t N_FNAME = 0x22;
inline constexpr uint8_t N_FUN = 0x24;
inline constexpr uint8_t N_STSYM = 0x26;
inline constexpr uint8_t N_LCSYM = 0x28;
inline constexpr uint8_t N_BNSYM = 0x2e;
inline constexpr uint8_t N_OPT = 0x3c;
inline constexpr uint8_t N_RSYM = 0x40;
inline constexpr uint8_t N_SLINE = 0x44;
inline constexpr uint8_t N_ENSYM = 0x4e;
inline constexpr uint8_t N_SSYM = 0x60;
inline constexpr uint8_t N_SO = 0x64;
inline constexpr uint8_t N_OSO = 0x66;
inline constexpr uint8_t N_LSYM = 0x80;
inline constexpr uint8_t N_BINCL = 0x82;
inline constexpr uint8_t N_SOL = 0x84;
inline constexpr uint8_t N_PARAMS = 0x86;
inline constexpr uint8_t N_VERSION = 0x88;
inline constexpr uint8_t N_OLEVEL = 0x8a;
inline constexpr uint8_t N_PSYM = 0xa0;
inline constexpr uint8_t N_EINCL = 0xa2;
inline constexpr uint8_t N_ENTRY = 0xa4;
inline constexpr uint8_t N_LBRAC = 0xc0;
inline constexpr uint8_t N_EXCL = 0xc2;
// Equal to the N_STAB mask in value, but this is one particular note; n_type & N_STAB tests for
// the whole class.
inline constexpr uint8_t N_RBRAC = 0xe0;
inline constexpr uint8_t N_BCOMM = 0xe2;
inline constexpr uint8_t N_ECOMM = 0xe4;
inline constexpr uint8_t N_ECOML = 0xe8;
inline constexpr uint8_t N_LENG = 0xfe;

// Indirect symbol table markers.
inline constexpr uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000;
// May be set together with INDIRECT_SYMBOL_LOCAL. Test for both before using an indirect entry as
// a symbol-table index.
inline constexpr uint32_t INDIRECT_SYMBOL_ABS = 0x40000000;

// ---- relocations ----
// r_symbolnum of a non-external relocation that refers to no section.
inline constexpr uint32_t R_ABS = 0;
// Bit 31 of a relocation's first word marks the scattered form.
inline constexpr uint32_t R_SCATTERED = 0x80000000;

// Relocation numbers depend on the cpu type, so choose the enum first: 3 is a prebound lazy
// pointer here, GENERIC_RELOC_PB_LA_PTR, but a GOT load on x86-64 and a 24-bit branch on PowerPC.
enum reloc_type_generic {
    GENERIC_RELOC_VANILLA = 0,
    GENERIC_RELOC_PAIR = 1,
    GENERIC_RELOC_SECTDIFF = 2,
    GENERIC_RELOC_PB_LA_PTR = 3,
    GENERIC_RELOC_LOCAL_SECTDIFF = 4,
    GENERIC_RELOC_TLV = 5,
};

enum reloc_type_x86_64 {
    X86_64_RELOC_UNSIGNED = 0,
    X86_64_RELOC_SIGNED = 1,
    X86_64_RELOC_BRANCH = 2,
    X86_64_RELOC_GOT_LOAD = 3,
    X86_64_RELOC_GOT = 4,
    // Is followed by an X86_64_RELOC_UNSIGNED at the same address; the two together express a
    // difference of symbols, so they must be kept adjacent and in order.
    X86_64_RELOC_SUBTRACTOR = 5,
    X86_64_RELOC_SIGNED_1 = 6,
    X86_64_RELOC_SIGNED_2 = 7,
    // The suffix is the number of immediate bytes between the displacement and the instruction's
    // end. There is no form for 3, so the distance is 1 << (type - 6), giving 1, 2 and 4, not type
    // - 5.
    X86_64_RELOC_SIGNED_4 = 8,
    X86_64_RELOC_TLV = 9,
};

// Values 3 and 4 are swapped relative to reloc_type_generic, so the two enums can't stand in for
// each other even where the names match.
enum reloc_type_arm {
    ARM_RELOC_VANILLA = 0,
    ARM_RELOC_PAIR = 1,
    ARM_RELOC_SECTDIFF = 2,
    ARM_RELOC_LOCAL_SECTDIFF = 3,
    ARM_RELOC_PB_LA_PTR = 4,
    ARM_RELOC_BR24 = 5,
    ARM_THUMB_RELOC_BR22 = 6,
    ARM_THUMB_32BIT_BRANCH = 7,
    ARM_RELOC_HALF = 8,
    ARM_RELOC_HALF_SECTDIFF = 9,
};

enum reloc_type_ppc {
    PPC_RELOC_VANILLA = 0,
    PPC_RELOC_PAIR = 1,
    PPC_RELOC_BR14 = 2,
    PPC_RELOC_BR24 = 3,
    PPC_RELOC_HI16 = 4,
    PPC_RELOC_LO16 = 5,
    // The high half adjusted for a sign-extended low half. For 0x00018000 the low half 0x8000
    // counts as -0x8000, so HA16 is 2 (0x20000 - 0x8000), where HI16 is 1.
    PPC_RELOC_HA16 = 6,
    PPC_RELOC_LO14 = 7,
    PPC_RELOC_SECTDIFF = 8,
    PPC_RELOC_PB_LA_PTR = 9,
    PPC_RELOC_HI16_SECTDIFF = 10,
    PPC_RELOC_LO16_SECTDIFF = 11,
    PPC_RELOC_HA16_SECTDIFF = 12,
    PPC_RELOC_JBSR = 13,
    PPC_RELOC_LO14_SECTDIFF = 14,
    PPC_RELOC_LOCAL_SECTDIFF = 15,
};

// ---- thread state flavors ----
inline constexpr uint32_t x86_THREAD_STATE32 = 1;
// Flavor 1 is also the 32-bit ARM and PowerPC state; the header's cpu type decides which register
// layout follows.
inline constexpr uint32_t i386_THREAD_STATE = 1;
inline constexpr uint32_t x86_THREAD_STATE64 = 4;
inline constexpr uint32_t ARM_THREAD_STATE = 1;
inline constexpr uint32_t PPC_THREAD_STATE = 1;
inline constexpr uint32_t PPC_THREAD_STATE64 = 5;

// ---- data-in-code entry kinds ----
inline constexpr uint16_t DICE_KIND_DATA = 0x0001;
inline constexpr uint16_t DICE_KIND_JUMP_TABLE8 = 0x0002;
inline constexpr uint16_t DICE_KIND_JUMP_TABLE16 = 0x0003;
inline constexpr uint16_t DICE_KIND_JUMP_TABLE32 = 0x0004;
inline constexpr uint16_t DICE_KIND_ABS_JUMP_TABLE32 = 0x0005;

// ---- compressed loader information (LC_VORN_INFO streams, export trie) ----
inline constexpr uint8_t REBASE_TYPE_POINTER = 1;
inline constexpr uint8_t REBASE_TYPE_TEXT_ABSOLUTE32 = 2;
inline constexpr uint8_t REBASE_TYPE_TEXT_PCREL32 = 3;
inline constexpr uint8_t REBASE_OPCODE_MASK = 0xF0;
// An opcode byte holds the operation in its high half and a small operand in its low half: 0x53 is
// REBASE_OPCODE_DO_REBASE_IMM_TIMES with a count of 3. Operands above 15 need a ULEB form.
inline constexpr uint8_t REBASE_IMMEDIATE_MASK = 0x0F;
inline constexpr uint8_t REBASE_OPCODE_DONE = 0x00;
inline constexpr uint8_t REBASE_OPCODE_SET_TYPE_IMM = 0x10;
inline constexpr uint8_t REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20;
inline constexpr uint8_t REBASE_OPCODE_ADD_ADDR_ULEB = 0x30;
// The immediate counts pointers, not bytes: 0x42 advances 8 bytes in a 32-bit image and 16 in a
// 64-bit one.
inline constexpr uint8_t REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40;
inline constexpr uint8_t REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50;
inline constexpr uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60;
inline constexpr uint8_t REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70;
inline constexpr uint8_t REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80;

inline constexpr uint8_t BIND_TYPE_POINTER = 1;
inline constexpr uint8_t BIND_TYPE_TEXT_ABSOLUTE32 = 2;
inline constexpr uint8_t BIND_TYPE_TEXT_PCREL32 = 3;
inline constexpr uint8_t BIND_TYPE_OVERRIDE_OF_WEAKDEF_IN_DYLIB = 0;
inline constexpr int BIND_SPECIAL_DYLIB_SELF = 0;
inline constexpr int BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE = -1;
// The negative ordinals travel as a four-bit immediate that must be sign-extended: 0x3e holds 0xe,
// and 0xf0 | 0xe is 0xfe, or -2 as a signed byte.
inline constexpr int BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2;
// The symbol flags are carried in the immediate of BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM, so
// they must fit in four bits.
inline constexpr uint8_t BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1;
inline constexpr uint8_t BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION = 0x8;
inline constexpr uint8_t BIND_OPCODE_MASK = 0xF0;
inline constexpr uint8_t BIND_IMMEDIATE_MASK = 0x0F;
inline constexpr uint8_t BIND_OPCODE_DONE = 0x00;
inline constexpr uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10;
inline constexpr uint8_t BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20;
inline constexpr uint8_t BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30;
inline constexpr uint8_t BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40;
inline constexpr uint8_t BIND_OPCODE_SET_TYPE_IMM = 0x50;
inline constexpr uint8_t BIND_OPCODE_SET_ADDEND_SLEB = 0x60;
inline constexpr uint8_t BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70;
inline constexpr uint8_t BIND_OPCODE_ADD_ADDR_ULEB = 0x80;
inline constexpr uint8_t BIND_OPCODE_DO_BIND = 0x90;
inline constexpr uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xA0;
// Binds, then advances past the bound pointer and by the immediate times the pointer size: 0xB2
// moves 8 + 2 * 8 = 24 bytes in a 64-bit image.
inline constexpr uint8_t BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xB0;
inline constexpr uint8_t BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xC0;

inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x03;
// The kind is a number in the low two bits, zero for regular, so mask and compare; the flags from
// 0x04 up are separate bits.
inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_REGULAR = 0x00;
inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL = 0x01;
inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION = 0x04;
// Changes the record the trie writer emits: after the flags come `other` and the import name
// instead of an address. The name is left empty when it equals the export's own, and `other` must
// not be zero.
inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08;
// Makes the trie writer add `other` after the address, and it must not be zero. The writer tests
// EXPORT_SYMBOL_FLAGS_REEXPORT first, so with both flags set the re-export layout is used.
inline constexpr uint64_t EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10;

// ---- universal files ----
// The header and its records are big-endian whatever the host or the slices;
// they are not read through the views: read each field with
// BigEndian::get32 (or swap it) at the offsets below.
inline constexpr uint32_t FAT_MAGIC = 0xcafebabe;
// What a little-endian host sees when it loads the magic without swapping.
inline constexpr uint32_t FAT_CIGAM = 0xbebafeca;

// Takes 8 bytes at the start of the file, so record i begins at 8 + 20 * i: the first at 8, the
// second at 28.
struct fat_header {
    uint32_t magic;     // FAT_MAGIC, stored big-endian
    uint32_t nfat_arch; // number of fat_arch records that follow
};

struct fat_arch {
    int32_t cputype;
    // May carry capability bits in its top byte; apply CPU_SUBTYPE_MASK as for a header's subtype.
    int32_t cpusubtype;
    uint32_t offset; // of the slice from the start of the file
    uint32_t size;   // of the slice in bytes
    // An exponent: 12 means the slice's offset is a multiple of 4096.
    uint32_t align;  // power of two
};

static_assert(sizeof(fat_header) == 8 && sizeof(fat_arch) == 20, "universal-file record sizes");

#endif
