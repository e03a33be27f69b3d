// Compact unwind encodings from call-frame information.
//
// DwarfInstructions<A, R>::parseCFIs walks an __eh_frame section record by
// record, describes every CIE and FDE in a CFI_Atom_Info, runs each FDE's
// instructions and turns the rules that hold after the prolog (before the
// first epilogue, when the FDE describes epilogues too) into the 32-bit
// compact encoding of the function (or DWARF mode, with a reason). R is the
// register set, which chooses the architecture: Registers_x86_64 or
// Registers_x86.
#ifndef KA_KESTRA_DWARF_INSTRUCTIONS_HPP
#define KA_KESTRA_DWARF_INSTRUCTIONS_HPP

#include <cstdint>
#include <cstdio>

#include "DwarfParser.hpp"
#include "Registers.hpp"

namespace kestra {

// A pointer field inside a record: its encoding, its offset from the record's
// start and the address it decodes to.
template <typename A>
struct CFI_TargetRef {
    typedef typename A::pint_t pint_t;
    uint8_t pointerEncoding;
    uint32_t offsetInEntry;
    pint_t targetAddress;
};

// One record of __eh_frame.
template <typename A>
struct CFI_Atom_Info {
    typedef typename A::pint_t pint_t;
    pint_t address;
    uint32_t size; // including the length field(s)
    // Chooses the union member to read: personality when true, function when false.
    bool isCIE;
    union {
        CFI_TargetRef<A> function;    // FDE: pc-begin
        CFI_TargetRef<A> personality; // CIE: the personality pointer (encoding 0, target 0 when none)
    };
    CFI_TargetRef<A> cie;  // FDE: the CIE pointer (encoding 0x1B)
    CFI_TargetRef<A> lsda; // FDE: target all ones when none
    // Left at 0 for a CIE. An FDE that cannot be expressed compactly gets UNWIND_MODE_DWARF here,
    // so the walk goes on.
    uint32_t encoding;     // FDE: the compact unwind encoding
};

// Compact encoding fields.
enum : uint32_t {
    // Combined with the mode by parseCFIs, after createCompactEncodingFromProlog has returned;
    // that method knows nothing of the LSDA.
    UNWIND_HAS_LSDA = 0x40000000,
    UNWIND_PERSONALITY_MASK = 0x30000000,
    UNWIND_MODE_MASK = 0x0F000000,
    UNWIND_MODE_FRAME = 0x01000000,
    // Bits 16-23 hold the whole stack size in pointer-sized words, return address included.
    UNWIND_MODE_FRAMELESS_IMMEDIATE = 0x02000000,
    // Bits 16-23 hold the offset, from the function's start, of the 32-bit immediate in the
    // instruction that lowers the stack pointer. Used when the size itself does not fit eight
    // bits.
    UNWIND_MODE_FRAMELESS_INDIRECT = 0x03000000,
    UNWIND_MODE_DWARF = 0x04000000,
};

// What differs between the x86_64 and the i386 encodings.
struct CompactFrameLayout {
    // Pairs a DWARF register number with its three-bit compact number. Compact numbers start at 1
    // because 0 marks an empty slot in the encodings.
    struct Saved {
        uint32_t dwarfNumber;
        uint32_t compactNumber;
        const char* name;
    };
    // Also the unit of the encoded offsets, and the CFA offset at a return, which parseCFIs hands
    // to the epilogue watch.
    int32_t pointerSize;
    uint32_t returnAddressRegister;
    uint32_t framePointer; // DWARF numbers
    uint32_t stackPointer;
    bool negativeCfaIsDwarf;
    const char* noFrameReason;
    // The five slot registers in compact order (1-5), then the frame pointer (6).
    Saved saved[6];
    // The order in which frameless slots are filled (indexes into `saved`).
    uint8_t framelessOrder[6];
};

template <typename R>
struct CompactFrame;

template <>
struct CompactFrame<Registers_x86_64> {
    // The encoder binds a reference to this member. From C++17 on, a static constexpr data member
    // is implicitly inline, so that needs no separate definition outside the class.
    static constexpr CompactFrameLayout layout = {
        8,  16,   6, 7, true, "does not use RBP or RSP based frame",
        {{3, 1, "rbx"}, {12, 2, "r12"}, {13, 3, "r13"}, {14, 4, "r14"}, {15, 5, "r15"}, {6, 6, "rbp"}},
        {4, 3, 2, 1, 0, 5},
    };
};

template <>
struct CompactFrame<Registers_x86> {
    // In this numbering 4 is ebp and 5 is esp, the reverse of the System V i386 DWARF numbering.
    // The encoder takes a CFA on register 5 as frameless, and one on register 4 as a frame.
    static constexpr CompactFrameLayout layout = {
        4,  8,    4, 5, false, "does not use EBP or ESP based frame",
        {{3, 1, "ebx"}, {1, 2, "ecx"}, {2, 3, "edx"}, {7, 4, "edi"}, {6, 5, "esi"}, {4, 6, "ebp"}},
        {0, 1, 2, 3, 4, 5},
    };
};

template <typename A, typename R>
class DwarfInstructions {
public:
    typedef typename A::pint_t pint_t;
    typedef CFI_Parser<A> Parser;
    // The function address is all ones when the FDE's instructions could not be run. A message may
    // sit in a buffer on parseCFIs's stack, so a callback that keeps it must copy the text.
    typedef void (*WarnFunc)(void* ref, uint64_t functionAddress, const char* message);
    enum { kReasonSize = 1024 };

    // Returns NULL on success, else a message that ends the walk. infosCount must match the number
    // of records exactly, as CFI_Parser::getCFICount gives it. After an error, the entries filled
    // so far stay written.
    static const char* parseCFIs(A& as, pint_t sectionStart, uint32_t sectionSize, CFI_Atom_Info<A>* infos,
                                 uint32_t infosCount, void* ref, WarnFunc warn);
    // `reason` holds kReasonSize bytes.
    static uint32_t createCompactEncodingFromProlog(A& as, pint_t functionAddress, const R& registers,
                                                    const typename Parser::PrologInfo& prolog, char* reason);
};

template <typename A, typename R>
const char* DwarfInstructions<A, R>::parseCFIs(A& as, pint_t sectionStart, uint32_t sectionSize,
                                               CFI_Atom_Info<A>* infos, uint32_t infosCount, void* ref,
                                               WarnFunc warn) {
    // A cache of one CIE, keyed by its start address. FDEs that follow their CIE reuse it; an FDE
    // that names another CIE replaces it.
    typename Parser::CIE_Info cieInfo;
    bool haveCachedCIE = false;
    // Kept in 64 bits, like the position p, so that a section near the top of a 32-bit address
    // space does not wrap and the comparisons below stay valid.
    const uint64_t sectionEnd = uint64_t(sectionStart) + sectionSize;
    const pint_t none = pint_t(~pint_t(0));
    uint32_t infoIndex = 0;
    uint64_t p = sectionStart;
    while (p < sectionEnd) {
        const pint_t start = pint_t(p);
        pint_t dataStart;
        uint64_t length;
        const uint64_t end = Parser::recordEnd(as, start, dataStart, length);
        // A zero length ends the section. Every record before it must have
        // been counted: the records are counted in the stored bytes and read
        // here from what may be a relocated copy.
        if (length == 0)
            return (infoIndex == infosCount) ? NULL : "wrong entry count for parseCFIs";
        // Tested before the entry is taken, so a section with more records than expected cannot
        // write past the array.
        if (infoIndex >= infosCount)
            return "too little space allocated for parseCFIs";
        if (end > sectionEnd)
            return "CIE or FDE extends past end of __eh_frame section";
        const pint_t nextCFI = pint_t(end);
        const pint_t idAddress = dataStart;
        // Zero marks a CIE. In an FDE, this is the distance from this very field back to its CIE.
        const uint32_t id = as.get32(idAddress);
        CFI_Atom_Info<A>* entry = &infos[infoIndex++];
        entry->address = start;
        entry->size = uint32_t(nextCFI - start);
        entry->encoding = 0;
        if (id == 0) {
            const char* message = Parser::parseCIE(as, start, &cieInfo);
            if (message != NULL)
                return message;
            haveCachedCIE = true;
            entry->isCIE = true;
            entry->personality.pointerEncoding = cieInfo.personalityEncoding;
            entry->personality.offsetInEntry = cieInfo.personalityOffset;
            entry->personality.targetAddress = cieInfo.personality;
            entry->cie = {0, 0, 0};
            entry->lsda = {0, 0, 0};
        }
        else {
            entry->isCIE = false;
            // All ones stands for no address, because 0 can be a real target in an object file.
            // The LSDA keeps this value unless one is found below.
            entry->function = {0, 0, none};
            entry->cie = {0, 0, none};
            entry->lsda = {0, 0, none};
            // The CIE must start inside the section, before its end.
            if ((uint64_t(id) > uint64_t(idAddress) - sectionStart) || (uint64_t(idAddress) - id >= sectionEnd))
                return "FDE points to CIE outside __eh_frame section";
            // With the section at 0x1000 and an FDE at 0x1018, the field is at 0x101C; an id of
            // 0x1C leads back to the CIE at 0x1000.
            const pint_t cieStart = pint_t(idAddress - id);
            if (!haveCachedCIE || (cieInfo.start != cieStart)) {
                haveCachedCIE = false;
                const char* message = Parser::parseCIE(as, cieStart, &cieInfo);
                if (message != NULL)
                    return message;
                // A CIE reached through an FDE's pointer need not be a record this walk has
                // passed, so its end has not been checked yet.
                if (uint64_t(cieInfo.start) + cieInfo.length > sectionEnd)
                    return "CIE or FDE extends past end of __eh_frame section";
                haveCachedCIE = true;
            }
            entry->cie = {0x1B, uint32_t(idAddress - start), cieStart};
            pint_t q = idAddress + 4;
            const pint_t pcStartField = q;
            const pint_t pcStart = as.getEncodedP(q, nextCFI, cieInfo.pointerEncoding);
            entry->function = {cieInfo.pointerEncoding, uint32_t(pcStartField - start), pcStart};
            // The range is a length, not an address. The mask keeps the value's format and drops
            // the bits that would make it relative to a base.
            const pint_t pcRange = as.getEncodedP(q, nextCFI, cieInfo.pointerEncoding & 0x0F);
            if (cieInfo.hasAugmentationData) {
                const uint64_t augmentationLength = as.getULEB128(q, nextCFI);
                // A length that overruns the record is cut to the record's end. The instruction
                // run then starts at its own end and executes nothing.
                const pint_t augmentationEnd =
                    (augmentationLength > uint64_t(nextCFI - q)) ? nextCFI : pint_t(q + augmentationLength);
                if (cieInfo.lsdaEncoding != 0) {
                    pint_t probe = q;
                    // The raw value is read first, without the relative bits: a stored 0 means no
                    // LSDA, but decoded as pc-relative it would become the field's own address.
                    // Reading through probe leaves q on the field for the second decoding.
                    if (as.getEncodedP(probe, nextCFI, cieInfo.lsdaEncoding & 0x0F) != 0) {
                        const pint_t lsdaField = q;
                        probe = q;
                        const pint_t lsda = as.getEncodedP(probe, nextCFI, cieInfo.lsdaEncoding);
                        entry->lsda = {cieInfo.lsdaEncoding, uint32_t(lsdaField - start), lsda};
                    }
                }
                // Jumping by the stated length, not by what was read, also passes over
                // augmentation data that is not interpreted here.
                q = augmentationEnd;
            }
            typename Parser::FDE_Info fdeInfo;
            fdeInfo.start = start;
            fdeInfo.length = nextCFI - start;
            fdeInfo.instructions = q;
            fdeInfo.pcStart = pcStart;
            fdeInfo.pcEnd = pint_t(pcStart + pcRange);
            fdeInfo.lsda = entry->lsda.targetAddress;
            typename Parser::PrologInfo prolog;
            // The pointer size serves as the exit offset: at a return only the return address is
            // left between the stack pointer and the CFA.
            typename Parser::EpilogueWatch watch(CompactFrame<R>::layout.framePointer,
                                                 CompactFrame<R>::layout.stackPointer,
                                                 CompactFrame<R>::layout.pointerSize);
            R registers;
            // The all-ones bound asks for the rules at the end of the FDE, not at some address
            // within it. If the run fails, prolog may be half filled, so it is not used.
            if (Parser::parseFDEInstructions(as, fdeInfo, cieInfo, none, &prolog, &watch)) {
                char reason[kReasonSize];
                // The encoding describes the body: the rules before the first
                // epilogue, when the FDE describes one.
                if (!watch.consistent) {
                    std::snprintf(reason, kReasonSize, "%s",
                                  "frame changes after an epilogue (might be shrink wrap or pushed arguments)");
                    entry->encoding = UNWIND_MODE_DWARF;
                }
                else {
                    // For an x86_64 function whose CFA is rbp+16 in the body and rsp+8 after the
                    // epilogue, the final rules would look frameless. The watch's copy still has
                    // rbp+16.
                    entry->encoding = createCompactEncodingFromProlog(as, pcStart, registers,
                                                                      watch.started ? watch.body : prolog, reason);
                }
                if (entry->lsda.targetAddress != none)
                    entry->encoding |= UNWIND_HAS_LSDA;
                // An empty reason means there is nothing to report. That includes one DWARF case,
                // a return address rule restated in the CIE.
                if (reason[0] != '\0')
                    warn(ref, pcStart, reason);
            }
            else {
                warn(ref, none, "dwarf unwind instructions could not be parsed");
                entry->encoding = UNWIND_MODE_DWARF;
            }
        }
        // Advances by the 64-bit end, not by nextCFI, which could wrap to 0 when a record ends at
        // the top of the address space.
        p = end;
    }
    if (infoIndex != infosCount)
        return "wrong entry count for parseCFIs";
    return NULL;
}

// Rejects what the format cannot express, then picks the frame or the frameless layout from the
// CFA rule and packs the saved registers for it. The address space is read only for large
// frameless stacks, to find the size in the code. The register argument serves only to select R.
template <typename A, typename R>
uint32_t DwarfInstructions<A, R>::createCompactEncodingFromProlog(A& as, pint_t functionAddress, const R&,
                                                                  const typename Parser::PrologInfo& prolog,
                                                                  char* reason) {
    const CompactFrameLayout& layout = CompactFrame<R>::layout;
    const int32_t ptr = layout.pointerSize;
    reason[0] = '\0';
    auto dwarfMode = [&](const char* text) -> uint32_t {
        std::snprintf(reason, kReasonSize, "%s", text);
        return UNWIND_MODE_DWARF;
    };
    auto dwarfModeRegister = [&](const char* format, int number) -> uint32_t {
        std::snprintf(reason, kReasonSize, format, number);
        return UNWIND_MODE_DWARF;
    };
    auto dwarfModeNamed = [&](const char* name, const char* text) -> uint32_t {
        std::snprintf(reason, kReasonSize, "%s %s", name, text);
        return UNWIND_MODE_DWARF;
    };

    // Zero in this field means nothing was restated; it cannot be mistaken for the return address,
    // which is 16 or 8 here. The reason stays empty, so the caller gives no warning.
    if (prolog.restatedRegisterInCIE == layout.returnAddressRegister)
        return UNWIND_MODE_DWARF;
    if (prolog.registerSavedAgain)
        return dwarfMode("register saved more than once (might be shrink wrap)");
    if (layout.negativeCfaIsDwarf && prolog.negativeCfaOffset)
        return dwarfMode("cfa had negative offset (dwarf might contain epilog)");
    if (prolog.argsSize != 0)
        return dwarfMode("dwarf uses DW_CFA_GNU_args_size");
    if (prolog.sameValueUsed)
        return dwarfMode("dwarf uses DW_CFA_same_value");

    // The standard frame has the return address and the caller's frame pointer just below the CFA.
    // On x86_64 that means a CFA of rbp+16 with rbp saved at CFA-16. A CFA on the frame pointer
    // with other offsets ends in DWARF mode, as does a CFA given by an expression, which sets
    // register 0.
    const typename Parser::SavedRegister& framePointerRule = prolog.savedRegisters[layout.framePointer];
    bool frameBased = false;
    if ((prolog.cfaRegister == layout.framePointer) && (prolog.cfaOffset == 2 * ptr) &&
        (framePointerRule.rule == Parser::ruleOffset) && (framePointerRule.value == -2 * ptr))
        frameBased = true;
    else if (prolog.cfaRegister != layout.stackPointer)
        return dwarfMode(layout.noFrameReason);

    // The saved registers, by their index in the layout.
    bool recorded[6] = {};
    // Measured from the CFA, so a register saved below it has a negative offset.
    int64_t offsets[6] = {};
    uint32_t savedCount = 0;
    for (uint32_t reg = 0; reg < 64; ++reg) {
        const typename Parser::SavedRegister& rule = prolog.savedRegisters[reg];
        if (rule.rule == Parser::ruleUnused)
            continue;
        if (rule.rule != Parser::ruleOffset)
            return dwarfModeRegister("register %d saved somewhere other that in frame", int(reg));
        // Its place is implied by both layouts, so it takes no slot and is not counted.
        if (reg == layout.returnAddressRegister)
            continue;
        int index = -1;
        for (int i = 0; i < 6; ++i)
            if (layout.saved[i].dwarfNumber == reg)
                index = i;
        if (index < 0)
            return dwarfModeRegister("non-standard register %d being saved in prolog", int(reg));
        recorded[index] = true;
        offsets[index] = rule.value;
        // Includes the frame pointer, which in a frameless function is saved like any other
        // register.
        ++savedCount;
    }

    if (frameBased) {
        // The frame pointer, index 5, is left out since the frame mode already implies its slot.
        // If lowest stays 0, no other register was saved below the CFA.
        int64_t lowest = 0;
        for (int i = 0; i < 5; ++i)
            if (recorded[i] && offsets[i] < lowest)
                lowest = offsets[i];
        if (lowest == 0)
            return UNWIND_MODE_FRAME;
        // The distance in words from the frame pointer down to the lowest saved register. On
        // x86_64, with rbx at CFA-40, r14 at -32 and r15 at -24, it is -((-40+16)/8) = 3.
        const int64_t areaOffset = -((lowest + 2 * ptr) / ptr);
        // A negative area (registers saved above the frame pointer's slot)
        // would spill into the mode bits.
        if ((areaOffset > 255) || (areaOffset < 0))
            return dwarfMode("offset of saved registers too far to encode");
        uint32_t encoding = UNWIND_MODE_FRAME | (uint32_t(areaOffset) << 16);
        bool contiguous = true;
        for (int i = 0; i < 5; ++i) {
            if (!recorded[i])
                continue;
            // Five three-bit fields cover five words upward from the lowest register. A gap among
            // them is allowed and stays 0. In the example above rbx, r14 and r15 land in fields 0,
            // 1 and 2, giving 0x01030161.
            const uint64_t d = uint64_t(offsets[i] - lowest);
            if (d > uint64_t(4 * ptr))
                contiguous = false;
            else
                encoding |= layout.saved[i].compactNumber << (3 * (d / ptr));
        }
        if (!contiguous)
            return dwarfMode("saved registers not contiguous");
        return encoding;
    }

    // Frameless.
    uint32_t mode, sizeBits, adjustment = 0;
    // On x86_64, a function that only subtracts 24 from rsp has a CFA of rsp+32, which gives 4
    // words.
    const int32_t stackSize = prolog.cfaOffset / ptr;
    if ((stackSize >= 0) && (stackSize <= 255)) {
        mode = UNWIND_MODE_FRAMELESS_IMMEDIATE;
        sizeBits = uint32_t(stackSize) << 16;
    }
    else {
        const char* noSubq = "stack size is large but stack subq instruction not found";
        // This is the code offset of the last CFA offset change, so 0 means no change was
        // described after the function's start.
        if (prolog.stackDecrementOffset == 0)
            return dwarfMode(noSubq);
        // The recorded offset is the end of the subtraction, whose last four bytes are the
        // immediate. A seven-byte subq at the function's start ends at 7, so its immediate is at
        // 3.
        const uint64_t immediate = uint64_t(functionAddress) + prolog.stackDecrementOffset - 4;
        uint32_t value;
        if ((prolog.stackDecrementOffset < 4) || (immediate > uint64_t(pint_t(~pint_t(0)))) ||
            !as.tryGet32(pint_t(immediate), value))
            return dwarfMode(noSubq);
        // The words that the subtraction does not account for, such as the return address and
        // pushes. Subtracting 0x1000 with a CFA offset of 0x1008 gives 1 on x86_64. An immediate
        // larger than the CFA offset wraps to a huge value, which the three-bit limit refuses.
        adjustment = (uint32_t(prolog.cfaOffset) - value) / uint32_t(ptr);
        if (adjustment > 7)
            return dwarfMode("stack subq instruction is too different from dwarf stack size");
        // The immediate's offset has eight bits.
        if (prolog.stackDecrementOffset - 4 > 255)
            return dwarfMode("stack subq instruction is too far from the function start");
        mode = UNWIND_MODE_FRAMELESS_INDIRECT;
        sizeBits = (prolog.stackDecrementOffset - 4) << 16;
    }

    // Slot 5 is the word just below the return address and slot 0 the deepest. On x86_64, CFA-16
    // maps to (-16+56)/8 = 5 and CFA-56 to 0.
    uint32_t slots[6] = {};
    for (int k = 0; k < 6; ++k) {
        const int i = layout.framelessOrder[k];
        if (!recorded[i])
            continue;
        if (offsets[i] < -7 * ptr)
            return dwarfModeNamed(layout.saved[i].name, "is saved too far from return address");
        // The six slots lie below the return address; a register saved there
        // or above has no slot.
        if (offsets[i] >= -ptr)
            return dwarfModeNamed(layout.saved[i].name, "is saved at or above the return address");
        slots[(offsets[i] + 7 * ptr) / ptr] = layout.saved[i].compactNumber;
    }
    // The n registers must fill the last n slots without a gap. Two registers claiming the same
    // slot fail too: both are counted, so one of those slots stays empty.
    const uint32_t n = savedCount;
    for (uint32_t k = 6 - n; k < 6; ++k)
        if (slots[k] == 0)
            return dwarfMode("registers not save contiguously in stack");
    uint32_t renumbered[6] = {};
    // Turns each register number into its rank among those not used by earlier slots, so each
    // later digit has a smaller range. Registers 1 and 4 in slots 4 and 5 become 0 and 4-1-1 = 2.
    for (uint32_t i = 6 - n; i < 6; ++i) {
        uint32_t smaller = 0;
        for (uint32_t j = 6 - n; j < i; ++j)
            if (slots[j] < slots[i])
                ++smaller;
        renumbered[i] = slots[i] - 1 - smaller;
    }
    const uint32_t* r = renumbered;
    uint32_t permutation = 0;
    // Reads the ranks as digits of a mixed-radix number, so each arrangement has its own value.
    // For two registers the ranks run to 5 and 4, giving 0 to 29. With six registers the last rank
    // is 0 and is omitted; the largest value, 719, fits the ten bits.
    switch (n) {
    case 6:
        permutation = 120 * r[0] + 24 * r[1] + 6 * r[2] + 2 * r[3] + r[4];
        break;
    case 5:
        permutation = 120 * r[1] + 24 * r[2] + 6 * r[3] + 2 * r[4] + r[5];
        break;
    case 4:
        permutation = 60 * r[2] + 12 * r[3] + 3 * r[4] + r[5];
        break;
    case 3:
        permutation = 20 * r[3] + 4 * r[4] + r[5];
        break;
    case 2:
        permutation = 5 * r[4] + r[5];
        break;
    case 1:
        permutation = r[5];
        break;
    default:
        break;
    }
    // Pushing r14 and then rbx on x86_64 gives a size of 3 words, n = 2 and permutation 5*0+2 = 2,
    // hence 0x02030802.
    return mode | sizeBits | (adjustment << 13) | (n << 10) | permutation;
}

} // namespace kestra

#endif
