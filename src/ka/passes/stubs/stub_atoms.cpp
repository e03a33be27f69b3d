// The shapes of the stub, pointer and helper atoms of each architecture, and
// the one atom class made from them.
#include "stub_atoms.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace ka {
namespace passes {
namespace stubs {

namespace {

using ka::Atom;
using ka::Fixup;
using ka::Section;

// Section identities, shared by every shape that lives in the section.
Section sStubs("__TEXT", "__stubs", Section::typeStub);
// Holds the x86 stubs, from both the stub and the classicStub row. It shares typeStub with
// __stubs, __symbol_stub4 and __picsymbolstub4, so the section type alone does not tell which
// shape a stub has.
Section sSymbolStub("__TEXT", "__symbol_stub", Section::typeStub);
// Takes the ARM stubs that carry the absolute address of their pointer, 12 bytes each. The
// position-independent ones are 16 bytes and go to the next section, so each of the two holds
// stubs of one size.
Section sSymbolStub4("__TEXT", "__symbol_stub4", Section::typeStub);
Section sPicSymbolStub4("__TEXT", "__picsymbolstub4", Section::typeStub);
// Has a type of its own, typeStubClose, because its 4-byte ARM stubs reach their pointer through a
// 12-bit load displacement and so depend on where the pointer is placed.
Section sSymbolStub1("__TEXT", "__symbolstub1", Section::typeStubClose);
// One section for three kinds of row on every architecture: the helper of a single stub, the
// resolver helper and the common helper helper. Sizes and alignments therefore differ from atom to
// atom within it.
Section sStubHelper("__TEXT", "__stub_helper", Section::typeStubHelper);
// Used by the ARM kext stubs alone, and typed as plain code rather than as stubs. The x86_64 kext
// stubs go to __stubs instead.
Section sKextStub("__TEXT", "__stub", Section::typeCode);
Section sLazyPointers("__DATA", "__la_symbol_ptr", Section::typeLazyPointer);
// The lazy pointers that pair with the short ARM stubs. Their rows equal the ordinary ARM lazy
// pointer except for this section, whose separate type lets the two be told apart.
Section sLazyPointersClose("__DATA", "__lazy_symbol", Section::typeLazyPointerClose);
Section sLazyDylibPointers("__DATA", "__ld_symbol_ptr", Section::typeLazyDylibPointer);
// Holds the fast binder and image cache pointers of each architecture, and the ARM nonLazyPointer
// row. It has the same section type as __got, so code that selects by typeNonLazyPointer, as
// sortSectionAtomsByName can, matches both.
Section sNonLazyPointers("__DATA", "__nl_symbol_ptr", Section::typeNonLazyPointer);
Section sGot("__DATA", "__got", Section::typeNonLazyPointer);

// Makes a fixup that is complete in itself, with no addend. Two of them may name the same offset:
// a lazy pointer has one that stores the helper's address at 0 and another at 0 that only records
// the lazy target.
constexpr FixupShape one(uint16_t offset, Fixup::Kind kind, Role role) {
    return FixupShape{offset, Fixup::cluster1of1, kind, role, 0};
}

// The word at `offset` becomes the address of `role` minus (this atom's address + d).
#define KA_PC_RELATIVE_WORD(offset, role, d)                                                                     \
    FixupShape{offset, Fixup::cluster1of4, Fixup::kindSetTargetAddress, role, 0},                               \
        FixupShape{offset, Fixup::cluster2of4, Fixup::kindSubtractTargetAddress, roleSelf, 0},                  \
        FixupShape{offset, Fixup::cluster3of4, Fixup::kindSubtractAddend, roleNone, d},                         \
        FixupShape{offset, Fixup::cluster4of4, Fixup::kindStoreLittleEndian32, roleNone, 0}

// The lazy-binding offset of the lazy pointer, stored as a 32-bit word at `offset`.
#define KA_LAZY_OFFSET_WORD(offset)                                                                              \
    FixupShape{offset, Fixup::cluster1of2, Fixup::kindSetLazyOffset, rolePointer, 0},                           \
        FixupShape{offset, Fixup::cluster2of2, Fixup::kindStoreLittleEndian32, roleNone, 0}

// ARM instruction words as little-endian bytes.
template <size_t N>
constexpr std::array<uint8_t, 4 * N> armWords(const uint32_t (&words)[N]) {
    // The braces zero the array, which a constexpr function needs before C++20, where an
    // uninitialised local is not allowed. The length follows from the word count: four words give
    // 16 bytes, the size the PIC stub row states by hand.
    std::array<uint8_t, 4 * N> bytes{};
    // Shifting takes the bytes from the low end up, so the result does not depend on the byte
    // order of the machine running the linker. 0xE59FF000 becomes 00 F0 9F E5.
    for (size_t i = 0; i < N; ++i)
        for (size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
    return bytes;
}

// The scope of the x86 and x86_64 lazy pointers. The ARM lazy pointers use the linkage-unit scope
// instead, so a change to one architecture's rows should not be copied to another without checking
// this.
constexpr Atom::Scope TU = Atom::scopeTranslationUnit;
constexpr Atom::Scope LU = Atom::scopeLinkageUnit;
// The usual choice for these atoms. The exceptions are the ARM helper helper and the ARM kext
// stub, which state symbolTableIn in their rows.
constexpr Atom::SymbolTableInclusion notIn = Atom::symbolTableNotIn;

// ---- x86_64 ----

// jmp *pointer(%rip)
constexpr uint8_t x64JumpThroughPointer[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
// push $lazy-binding-offset; jmp trampoline
constexpr uint8_t x86PushOffsetAndJump[] = {0x68, 0x00, 0x00, 0x00, 0x00, 0xE9, 0x00, 0x00, 0x00, 0x00};
// lea imageCache(%rip),%r11; push %r11; jmp *fastBinder(%rip); nop
constexpr uint8_t x64HelperHelper[] = {0x4C, 0x8D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x41,
                                       0x53, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90};
// push rax, rdi, rsi, rdx, rcx, r8, r9; call resolver; mov %rax,pointer(%rip);
// pop r9, r8, rcx, rdx, rsi, rdi, rax; jmp *pointer(%rip)
constexpr uint8_t x64ResolverHelper[] = {0x50, 0x57, 0x56, 0x52, 0x51, 0x41, 0x50, 0x41, 0x51,
                                         0xE8, 0x00, 0x00, 0x00, 0x00, 0x48, 0x89, 0x05, 0x00,
                                         0x00, 0x00, 0x00, 0x41, 0x59, 0x41, 0x58, 0x59, 0x5A,
                                         0x5E, 0x5F, 0x58, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
// lea pointer(%rip),%r11; jmp bindingHelper
constexpr uint8_t x64ClassicStubHelper[] = {0x4C, 0x8D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0xE9, 0x00, 0x00, 0x00, 0x00};

} // namespace

namespace x86_64 {

// Each row gives section, content type, scope, symbol table inclusion, Thumb flag, alignment as a
// power of two, size, bytes, fixed name, fixup count and fixups. Size, count and offsets are
// written by hand and must follow the byte arrays: the stub is FF 25 plus a displacement at offset
// 2, 6 bytes in all. KA_LAZY_OFFSET_WORD expands to two fixups, so stubHelper counts 3. The
// resolver helper's seven pushes take 56 bytes, which with the 8-byte return address keeps the
// stack 16-byte aligned at the call. A row left as {} has no section, so no atom may be made from
// it.
const FamilyTable table = {
    .stub = {&sStubs, Atom::typeStub, LU, notIn, false, 1, 6, x64JumpThroughPointer, NULL, 1,
             {one(2, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer)}},
    .stubNoPIC = {},
    .stubClose = {},
    .lazyPointer = {&sLazyPointers, Atom::typeLazyPointer, TU, notIn, false, 3, 8, NULL, NULL, 2,
                    {one(0, Fixup::kindStoreTargetAddressLittleEndian64, roleHelper),
                     one(0, Fixup::kindLazyTarget, roleTarget)}},
    .lazyPointerClose = {},
    .stubHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 1, 10, x86PushOffsetAndJump, NULL, 3,
                   {KA_LAZY_OFFSET_WORD(1), one(6, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleTrampoline)}},
    .resolverHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 1, 36, x64ResolverHelper, NULL, 3,
                       {one(10, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleTarget),
                        one(17, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer),
                        one(32, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer)}},
    .helperHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 16, x64HelperHelper,
                     "helper helper", 2,
                     {one(3, Fixup::kindStoreTargetAddressX86PCRel32, roleImageCache),
                      one(11, Fixup::kindStoreTargetAddressX86PCRel32, roleFastBinderPtr)}},
    .fastBinderPointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 3, 8, NULL,
                          "fast binder pointer", 1,
                          {one(0, Fixup::kindStoreTargetAddressLittleEndian64, roleFastBinder)}},
    .imageCachePointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 3, 8, NULL,
                          "image cache pointer", 0, {}},
    .classicStub = {&sStubs, Atom::typeStub, LU, notIn, false, 1, 6, x64JumpThroughPointer, NULL, 1,
                    {one(2, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer)}},
    .classicStubNoPIC = {},
    .classicLazyPointer = {&sLazyPointers, Atom::typeLazyPointer, TU, notIn, false, 3, 8, NULL, NULL, 2,
                           {one(0, Fixup::kindStoreTargetAddressLittleEndian64, roleHelper),
                            one(0, Fixup::kindLazyTarget, roleTarget)}},
    .classicLazyDylibPointer = {&sLazyDylibPointers, Atom::typeLazyDylibPointer, TU, notIn, false, 3, 8, NULL,
                                NULL, 2,
                                {one(0, Fixup::kindStoreTargetAddressLittleEndian64, roleHelper),
                                 one(0, Fixup::kindLazyTarget, roleTarget)}},
    .classicStubHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 12, x64ClassicStubHelper, NULL,
                          2,
                          {one(3, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer),
                           one(8, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleHelper)}},
    .kextStub = {&sStubs, Atom::typeStub, LU, notIn, false, 1, 6, x64JumpThroughPointer, NULL, 1,
                 {one(2, Fixup::kindStoreTargetAddressX86PCRel32, rolePointer)}},
    .nonLazyPointer = {&sGot, Atom::typeNonLazyPointer, LU, notIn, false, 3, 8, NULL, NULL, 1,
                       {one(0, Fixup::kindStoreTargetAddressLittleEndian64, roleTarget)}},
};

} // namespace x86_64

namespace {

// ---- x86 ----

// jmp *pointer
constexpr const uint8_t* x86JumpThroughPointer = x64JumpThroughPointer;
// push $imageCache; jmp *fastBinder; nop
constexpr uint8_t x86HelperHelper[] = {0x68, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90};
// push eax, ecx, edx; call resolver; mov %eax,pointer; pop edx, ecx, eax; jmp *pointer
constexpr uint8_t x86ResolverHelper[] = {0x50, 0x51, 0x52, 0xE8, 0x00, 0x00, 0x00, 0x00, 0xA3, 0x00, 0x00,
                                         0x00, 0x00, 0x5A, 0x59, 0x58, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};

} // namespace

namespace x86 {

// The stub has the same six bytes as on x86_64, but in 32-bit mode FF 25 takes an absolute
// address, not one relative to the next instruction, so the fixup stores a plain 32-bit address.
// Calls and direct jumps stay relative and keep the branch fixup. The classic helper reuses the
// push-and-jump bytes with a different operand: at offset 1 it pushes the lazy pointer's address
// instead of a lazy-binding offset. In the resolver helper the result in eax is saved at offset 8,
// before the pops restore eax.
const FamilyTable table = {
    .stub = {&sSymbolStub, Atom::typeStub, LU, notIn, false, 1, 6, x86JumpThroughPointer, NULL, 1,
             {one(2, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer)}},
    .stubNoPIC = {},
    .stubClose = {},
    .lazyPointer = {&sLazyPointers, Atom::typeLazyPointer, TU, notIn, false, 2, 4, NULL, NULL, 2,
                    {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                     one(0, Fixup::kindLazyTarget, roleTarget)}},
    .lazyPointerClose = {},
    .stubHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 1, 10, x86PushOffsetAndJump, NULL, 3,
                   {KA_LAZY_OFFSET_WORD(1), one(6, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleTrampoline)}},
    .resolverHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 1, 22, x86ResolverHelper, NULL, 3,
                       {one(4, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleTarget),
                        one(9, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer),
                        one(18, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer)}},
    .helperHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 12, x86HelperHelper,
                     "helper helper", 2,
                     {one(1, Fixup::kindStoreTargetAddressLittleEndian32, roleImageCache),
                      one(7, Fixup::kindStoreTargetAddressLittleEndian32, roleFastBinderPtr)}},
    .fastBinderPointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 2, 4, NULL,
                          "fast binder pointer", 1,
                          {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleFastBinder)}},
    .imageCachePointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 2, 4, NULL,
                          "image cache pointer", 0, {}},
    .classicStub = {&sSymbolStub, Atom::typeStub, LU, notIn, false, 1, 6, x86JumpThroughPointer, NULL, 1,
                    {one(2, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer)}},
    .classicStubNoPIC = {},
    .classicLazyPointer = {&sLazyPointers, Atom::typeLazyPointer, TU, notIn, false, 2, 4, NULL, NULL, 2,
                           {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                            one(0, Fixup::kindLazyTarget, roleTarget)}},
    .classicLazyDylibPointer = {&sLazyDylibPointers, Atom::typeLazyDylibPointer, TU, notIn, false, 2, 4, NULL,
                                NULL, 2,
                                {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                                 one(0, Fixup::kindLazyTarget, roleTarget)}},
    // push $pointer; jmp bindingHelper
    .classicStubHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 10, x86PushOffsetAndJump, NULL,
                          2,
                          {one(1, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer),
                           one(6, Fixup::kindStoreTargetAddressX86BranchPCRel32, roleHelper)}},
    .kextStub = {},
    .nonLazyPointer = {},
};

} // namespace x86

namespace {

// ---- ARM ----

// ldr pc, [pc, #0]   (the writer puts the displacement to the lazy pointer into the instruction)
constexpr uint32_t armStubCloseWords[] = {0xE59FF000};
// ldr ip, [pc, #4]; add ip, pc, ip; ldr pc, [ip]; offset of the pointer
constexpr uint32_t armStubPICWords[] = {0xE59FC004, 0xE08FC00C, 0xE59CF000, 0};
// ldr ip, [pc, #0]; ldr pc, [ip]; address of the pointer
constexpr uint32_t armStubNoPICWords[] = {0xE59FC000, 0xE59CF000, 0};
// ldr ip, [pc, #0]; b trampoline; lazy-binding offset
constexpr uint32_t armStubHelperWords[] = {0xE59FC000, 0xEA000000, 0};
// push ip; ldr ip, [pc, #16]; add ip, pc, ip; push ip; ldr ip, [pc, #8];
// add ip, pc, ip; ldr pc, [ip]; offsets of the image cache and binder pointers
constexpr uint32_t armHelperHelperWords[] = {0xE52DC004, 0xE59FC010, 0xE08FC00C, 0xE52DC004, 0xE59FC008,
                                             0xE08FC00C, 0xE59CF000, 0,          0};
// stmfd sp!, {r0-r3, lr}; bl resolver; ldr ip, [pc, #16]; add ip, pc, ip;
// str r0, [ip]; mov ip, r0; ldmfd sp!, {r0-r3, lr}; bx ip; offset of the pointer
constexpr uint32_t armResolverHelperWords[] = {0xE92D400F, 0xEBFFFFFD, 0xE59FC010, 0xE08FC00C, 0xE58C0000,
                                               0xE1A0C000, 0xE8BD400F, 0xE12FFF1C, 0};

// The arrays made here have static storage, so the data() pointers in the table below stay valid
// for the whole run. The single instruction has 12 bits for the displacement, which reach at most
// 4095 bytes from the instruction's address plus 8.
constexpr auto armStubClose = armWords(armStubCloseWords);
// ARM code reads pc as the current instruction's address plus 8. The load at 0 therefore reads the
// word at 0 + 8 + 4 = 12, and the add at 4 sees pc as stub + 12, which is why the table subtracts
// 12. With the stub at 0x1000 and the pointer at 0x3000 the word is 0x1FF4, and 0x100C + 0x1FF4
// gives 0x3000.
constexpr auto armStubPIC = armWords(armStubPICWords);
// The load at 0 reads the word at 0 + 8 = 8, which holds the pointer's absolute address. No add is
// needed, so this form is one word shorter than the PIC one but depends on the final address of
// the pointer.
constexpr auto armStubNoPIC = armWords(armStubNoPICWords);
// The load at 0 reads the lazy-binding offset from the word at 8, and the branch at 4 leaves
// before execution could run into that data word. The trampoline thus receives the offset in ip.
constexpr auto armStubHelper = armWords(armStubHelperWords);
// Two address words follow the code, each with its own base. The load at 4 reads 4 + 8 + 16 = 28
// and the add at 8 sees pc as 16; the load at 16 reads 16 + 8 + 8 = 32 and the add at 20 sees 28.
// Those are the pairs (28, 16) and (32, 28) in the table. Inserting or removing an instruction
// shifts the offsets and the subtracted values together.
constexpr auto armHelperHelper = armWords(armHelperHelperWords);
// The load at 8 reads the word at 8 + 8 + 16 = 32, and the add at 12 sees pc as 20, so the table
// subtracts 20. The resolver's result must be copied from r0 to ip before the ldmfd, which puts
// the caller's r0 back. Restoring lr as well lets the resolved function return straight to the
// original caller.
constexpr auto armResolverHelper = armWords(armResolverHelperWords);

// Thumb-2: movw ip, #0; movt ip, #0; add ip, pc; ldr.w ip, [ip]; bx ip
constexpr uint8_t thumbKextStub[] = {0x40, 0xF2, 0x00, 0x0C, 0xC0, 0xF2, 0x00, 0x0C,
                                     0xFC, 0x44, 0xDC, 0xF8, 0x00, 0xC0, 0x60, 0x47};

// The address of the pointer minus (this atom's address + 12), moved into
// the instruction at `offset` by `store` (the low or high half).
#define KA_THUMB_MOVE(offset, store)                                                                             \
    FixupShape{offset, Fixup::cluster1of4, Fixup::kindSetTargetAddress, rolePointer, 0},                        \
        FixupShape{offset, Fixup::cluster2of4, Fixup::kindSubtractTargetAddress, roleSelf, 0},                  \
        FixupShape{offset, Fixup::cluster3of4, Fixup::kindSubtractAddend, roleNone, 12},                        \
        FixupShape{offset, Fixup::cluster4of4, store, roleNone, 0}

} // namespace

namespace arm {

// KA_PC_RELATIVE_WORD and KA_THUMB_MOVE each expand to four fixups, and the count in a row
// includes them all: 1 + 4 = 5 for the resolver helper, 2 * 4 = 8 for the helper helper and the
// kext stub. The kext stub is the only Thumb row. Its add is at 8, where Thumb reads pc as the
// address plus 4, so both the low and the high half are taken from the same difference, pointer
// minus (stub + 12). Using another base for one half would give a wrong address whenever the two
// differences disagree.
const FamilyTable table = {
    .stub = {&sPicSymbolStub4, Atom::typeStub, LU, notIn, false, 2, 16, armStubPIC.data(), NULL, 4,
             {KA_PC_RELATIVE_WORD(12, rolePointer, 12)}},
    .stubNoPIC = {&sSymbolStub4, Atom::typeStub, LU, notIn, false, 2, 12, armStubNoPIC.data(), NULL, 1,
                  {one(8, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer)}},
    .stubClose = {&sSymbolStub1, Atom::typeStub, LU, notIn, false, 2, 4, armStubClose.data(), NULL, 1,
                  {one(0, Fixup::kindStoreTargetAddressARMLoad12, rolePointer)}},
    .lazyPointer = {&sLazyPointers, Atom::typeLazyPointer, LU, notIn, false, 2, 4, NULL, NULL, 2,
                    {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                     one(0, Fixup::kindLazyTarget, roleTarget)}},
    .lazyPointerClose = {&sLazyPointersClose, Atom::typeLazyPointer, LU, notIn, false, 2, 4, NULL, NULL, 2,
                         {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                          one(0, Fixup::kindLazyTarget, roleTarget)}},
    .stubHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 12, armStubHelper.data(), NULL, 3,
                   {one(4, Fixup::kindStoreTargetAddressARMBranch24, roleTrampoline), KA_LAZY_OFFSET_WORD(8)}},
    .resolverHelper = {&sStubHelper, Atom::typeStubHelper, LU, notIn, false, 2, 36, armResolverHelper.data(), NULL,
                       5,
                       {one(4, Fixup::kindStoreTargetAddressARMBranch24, roleTarget),
                        KA_PC_RELATIVE_WORD(32, rolePointer, 20)}},
    .helperHelper = {&sStubHelper, Atom::typeStubHelper, LU, Atom::symbolTableIn, false, 2, 36,
                     armHelperHelper.data(), " stub helpers", 8,
                     {KA_PC_RELATIVE_WORD(28, roleImageCache, 16), KA_PC_RELATIVE_WORD(32, roleFastBinderPtr, 28)}},
    .fastBinderPointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 2, 4, NULL,
                          "fast binder pointer", 1,
                          {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleFastBinder)}},
    .imageCachePointer = {&sNonLazyPointers, Atom::typeNonLazyPointer, LU, notIn, false, 2, 4, NULL,
                          "non-lazy pointer", 0, {}},
    .classicStub = {&sPicSymbolStub4, Atom::typeStub, LU, notIn, false, 2, 16, armStubPIC.data(), NULL, 4,
                    {KA_PC_RELATIVE_WORD(12, rolePointer, 12)}},
    .classicStubNoPIC = {&sSymbolStub4, Atom::typeStub, LU, notIn, false, 2, 12, armStubNoPIC.data(), NULL, 1,
                         {one(8, Fixup::kindStoreTargetAddressLittleEndian32, rolePointer)}},
    .classicLazyPointer = {&sLazyPointers, Atom::typeLazyPointer, LU, notIn, false, 2, 4, NULL, NULL, 2,
                           {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                            one(0, Fixup::kindLazyTarget, roleTarget)}},
    .classicLazyDylibPointer = {&sLazyDylibPointers, Atom::typeLazyPointer, LU, notIn, false, 2, 4, NULL, NULL, 2,
                                {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleHelper),
                                 one(0, Fixup::kindLazyTarget, roleTarget)}},
    .classicStubHelper = {},
    .kextStub = {&sKextStub, Atom::typeStub, LU, Atom::symbolTableIn, true, 2, 16, thumbKextStub, NULL, 8,
                 {KA_THUMB_MOVE(0, Fixup::kindStoreThumbLow16), KA_THUMB_MOVE(4, Fixup::kindStoreThumbHigh16)}},
    .nonLazyPointer = {&sNonLazyPointers, Atom::typeLazyPointer, LU, notIn, false, 2, 4, NULL, NULL, 1,
                       {one(0, Fixup::kindStoreTargetAddressLittleEndian32, roleTarget)}},
};

} // namespace arm

#undef KA_PC_RELATIVE_WORD
#undef KA_LAZY_OFFSET_WORD
#undef KA_THUMB_MOVE

// Builds the atom from its shape but gives it no usable fixups and does not add it to the linker's
// state; bind must run before the fixups are read. The two steps are separate because the atoms
// refer to each other in both directions: a lazy pointer stores its helper's address, while the
// helper needs that pointer's lazy-binding offset, so neither could be finished first.
FamilyAtom::FamilyAtom(const AtomShape& shape, const ka::Atom* target, const char* name)
    : ka::Atom(*shape.section, ka::Atom::definitionRegular, ka::Atom::combineNever, shape.scope, shape.contentType,
               shape.inclusion, false, shape.thumb, false, ka::Atom::Alignment(shape.alignment)),
      _shape(shape), _target(target) {
    KA_ASSERT(shape.section != NULL);
    // bind writes one element of _fixups for each fixup of the shape, so this limit bounds its
    // loop. The largest rows in the tables above have 8.
    KA_ASSERT(shape.fixupCount <= kMaxShapeFixups);
    // A name passed by the caller wins, then the shape's fixed name, then the target's name. A
    // stub made without a name is thus called after the function it leads to. The target may be
    // null only when one of the first two exists, since the last case reads through it.
    if (name != NULL)
        _name = name;
    else if (shape.fixedName != NULL)
        _name = shape.fixedName;
    else
        _name = target->name();
}

// Writes exactly the shape's size, so the buffer must hold at least that many bytes. Address
// fields still have their template values here; the real ones come from the fixups.
void FamilyAtom::copyRawContent(uint8_t buffer[]) const {
    // Pointer shapes have no template bytes and start as zeros. For imageCachePointer, which has
    // no fixups either, those zeros are the whole content.
    if (_shape.bytes != NULL)
        std::memcpy(buffer, _shape.bytes, _shape.size);
    else
        std::memset(buffer, 0, _shape.size);
}

// Turns the shape's roles into references to actual atoms. Only the roles the shape uses have to
// be filled in: an x86_64 stub needs just the pointer, its lazy pointer needs the helper and the
// target. Running it again overwrites the same elements.
void FamilyAtom::bind(const RoleTargets& roles, bool weakImport) {
    // Fixups keep the order of the shape, which matters for clusters: the steps from 1of4 to 4of4
    // compute one value together and must stay next to each other.
    for (unsigned i = 0; i < _shape.fixupCount; ++i) {
        const FixupShape& f = _shape.fixups[i];
        const ka::Atom* to = NULL;
        switch (f.role) {
        // Steps that work on a number or only store a result have no atom, so they finish here and
        // skip the null check below. For the ARM PIC stub, the subtract step carries 12 and the
        // store step 0.
        case roleNone:
            _fixups[i] = ka::Fixup(f.offset, f.cluster, f.kind, uint64_t(f.addend));
            continue;
        // The shapes are shared by all atoms made from them, so a table cannot name the atom
        // itself. This role supplies it for the step that subtracts the atom's own address.
        case roleSelf:
            to = this;
            break;
        case roleTarget:
            to = roles.target;
            break;
        case rolePointer:
            to = roles.pointer;
            break;
        case roleHelper:
            to = roles.helper;
            break;
        case roleTrampoline:
            to = roles.trampoline;
            break;
        case roleImageCache:
            to = roles.imageCache;
            break;
        case roleFastBinder:
            to = roles.fastBinder;
            break;
        case roleFastBinderPtr:
            to = roles.fastBinderPtr;
            break;
        }
        // Catches a role the shape needs but the caller left null, and also a role value that the
        // switch does not handle, since the pointer starts as null for each fixup.
        KA_ASSERT(to != NULL);
        _fixups[i] = ka::Fixup(f.offset, f.cluster, f.kind, to);
        // The weak import flag belongs to the reference to the imported symbol. In a lazy pointer
        // the fixup at index 1 gets it, while the one at index 0 refers to the helper and stays
        // unmarked.
        if (f.kind == ka::Fixup::kindLazyTarget)
            _fixups[i].weakImport = weakImport;
    }
}

} // namespace stubs
} // namespace passes
} // namespace ka
