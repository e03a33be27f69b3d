// Reading DWARF call-frame information as an object's __eh_frame holds it:
// counting the records, decoding CIEs, and running the call-frame
// instructions of a CIE and an FDE into the register rules that hold after a
// function's prolog.
//
// A compiler may also describe a function's epilogues, whose rules undo the
// prolog's. The compact encoding describes the body, so an FDE run can watch
// for the first epilogue (EpilogueWatch) and keep the rules that held just
// before it.
//
// All reads go through the address space A (see AddressSpace.hpp). Every
// record is checked against the section before its end is used, and every
// position advances with each instruction, so no input makes a walk loop.
#ifndef KA_KESTRA_DWARF_PARSER_HPP
#define KA_KESTRA_DWARF_PARSER_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "AddressSpace.hpp"

namespace kestra {

template <typename A>
class CFI_Parser {
public:
    typedef typename A::pint_t pint_t;

    // One decoded CIE.
    struct CIE_Info {
        pint_t start;
        pint_t length; // from `start` to the end of the CIE, length fields included
        pint_t instructions;
        uint8_t pointerEncoding;
        uint8_t lsdaEncoding;
        uint8_t personalityEncoding;
        // Offset of the personality pointer from `start`, kept whole so that a
        // long augmentation string cannot move the personality fixup.
        uint32_t personalityOffset;
        pint_t personality;
        uint32_t codeAlignmentFactor;
        int32_t dataAlignmentFactor;
        bool signalFrame;
        bool hasAugmentationData;
    };

    // One decoded FDE header.
    struct FDE_Info {
        pint_t start;
        pint_t length;
        pint_t instructions;
        pint_t pcStart;
        pint_t pcEnd;
        pint_t lsda; // all ones when none
    };

    enum RegisterRule {
        ruleUnused = 0,
        ruleOffset = 1,
        ruleValOffset = 2,
        ruleRegister = 3,
        ruleExpression = 4,
        ruleValExpression = 5,
    };

    struct SavedRegister {
        uint32_t rule;
        int64_t value;
    };

    enum { kMaxRegisterNumber = 120 };

    // The rules after an instruction run.
    struct PrologInfo {
        uint32_t cfaRegister;
        int32_t cfaOffset;
        int64_t cfaExpression;
        uint32_t argsSize;
        uint32_t stackDecrementOffset;
        uint8_t restatedRegisterInCIE;
        bool registerInRegister;
        bool registerSavedAgain;
        bool negativeCfaOffset;
        bool sameValueUsed;
        SavedRegister savedRegisters[kMaxRegisterNumber];
    };

    // Watches an FDE's instructions for the first one that begins an
    // epilogue, and keeps the rules that held just before it: the rules of
    // the function's body. An instruction begins an epilogue when
    //   - the CFA leaves the frame pointer (with the caller's frame pointer
    //     saved) for another register,
    //   - the CFA stays on the stack pointer and its offset goes down, or
    //   - a saved register is restored (DW_CFA_restore, _extended).
    // The prolog only ever grows the frame and saves registers, so none of
    // these occurs before the body. After the first epilogue every
    // instruction must lead toward the function's exit (the same three moves,
    // also DW_CFA_undefined and DW_CFA_same_value) or, once the exit is
    // reached (the CFA at the stack pointer + the return address's size),
    // back to the body's rules exactly (a restated CFA, DW_CFA_restore_state),
    // and a register rule stated again must be the body's. Anything else (a
    // stack that shrinks and grows again without returning, as pushed call
    // arguments or a push and pop inside the body give, or a register saved
    // elsewhere, as a second prolog gives) clears `consistent`: then no
    // single set of rules describes the body.
    struct EpilogueWatch {
        EpilogueWatch(uint32_t fp, uint32_t sp, int32_t ra) : framePointer(fp), stackPointer(sp), exitCfaOffset(ra) {}
        uint32_t framePointer; // DWARF register numbers
        uint32_t stackPointer;
        int32_t exitCfaOffset; // the CFA offset from the stack pointer at a return
        bool started = false;   // an epilogue began; `body` holds the rules before it
        bool consistent = true; // every instruction after it leads out or back to `body`
        PrologInfo body;
    };

    struct PrologInfoStackEntry {
        PrologInfoStackEntry(PrologInfoStackEntry* n, const PrologInfo& i) : next(n), info(i) {}
        PrologInfoStackEntry* next;
        PrologInfo info;
    };

    static uint32_t getCFICount(A& as, pint_t sectionStart, uint32_t sectionSize);
    static const char* parseCIE(A& as, pint_t cie, CIE_Info* cieInfo);
    // With a watch, the FDE's own instructions are watched for an epilogue
    // (the CIE's never are); `results` are the rules at the end either way.
    static bool parseFDEInstructions(A& as, const FDE_Info& fdeInfo, const CIE_Info& cieInfo, pint_t upToPC,
                                     PrologInfo* results, EpilogueWatch* watch = NULL);
    static bool parseInstructions(A& as, pint_t instructions, pint_t instructionsEnd, const CIE_Info& cieInfo,
                                  pint_t pcoffset, PrologInfoStackEntry*& rememberStack, PrologInfo* results,
                                  EpilogueWatch* watch = NULL);

    // A record's length field at `record`: where its data starts and the
    // 64-bit address of its end (data start + length, not wrapped). A length
    // so large that the end does not fit 64 bits gives all ones.
    static uint64_t recordEnd(A& as, pint_t record, pint_t& dataStart, uint64_t& length);

private:
    // A ULEB128 or SLEB128 operand times an alignment factor, in 64 bits.
    static int64_t scaled(uint64_t operand, int32_t factor) { return int64_t(operand * uint64_t(int64_t(factor))); }
    static bool regTooBig(uint64_t reg, const char* message);
    static bool skipBlock(A& as, pint_t& p, pint_t end);
    // The watch's view of an instruction about to change the CFA rule (to
    // `reg` + `offset`), give a register a rule, restore a register's rule
    // (to `to`), or restore a remembered state.
    static bool atExit(const EpilogueWatch* watch, const PrologInfo& state) {
        return (state.cfaRegister == watch->stackPointer) && (state.cfaOffset == watch->exitCfaOffset);
    }
    static void watchCFA(EpilogueWatch* watch, const PrologInfo& state, uint32_t reg, int32_t offset);
    static void watchSave(EpilogueWatch* watch, uint64_t reg, uint32_t rule, int64_t value);
    static void watchRestore(EpilogueWatch* watch, const PrologInfo& state, uint64_t reg, const SavedRegister& to);
    static void watchRestoreState(EpilogueWatch* watch, const PrologInfo& state, const PrologInfo& restored);
};

template <typename A>
void CFI_Parser<A>::watchCFA(EpilogueWatch* watch, const PrologInfo& state, uint32_t reg, int32_t offset) {
    if (watch == NULL)
        return;
    // A frame: the CFA on the frame pointer, which holds the caller's frame
    // pointer saved (a CFA rule that merely names the frame pointer's number,
    // as a CIE written in another numbering may, is no frame).
    const bool inFrame = (state.cfaRegister == watch->framePointer) &&
                         (state.savedRegisters[watch->framePointer].rule != ruleUnused);
    const bool leavesFramePointer = inFrame && (reg != watch->framePointer);
    const bool stackShrinks =
        (state.cfaRegister == watch->stackPointer) && (reg == watch->stackPointer) && (offset < state.cfaOffset);
    if (!watch->started) {
        if (leavesFramePointer || stackShrinks) {
            watch->started = true;
            watch->body = state;
        }
        return;
    }
    const bool backToBody =
        atExit(watch, state) && (reg == watch->body.cfaRegister) && (offset == watch->body.cfaOffset);
    const bool unchanged = (reg == state.cfaRegister) && (offset == state.cfaOffset);
    // Out of the frame (whose saved frame pointer an epilogue may have
    // restored already) to the stack pointer, or down the stack.
    const bool towardExit =
        ((state.cfaRegister == watch->framePointer) && (reg == watch->stackPointer)) || stackShrinks;
    if (!(backToBody || unchanged || towardExit))
        watch->consistent = false;
}

template <typename A>
void CFI_Parser<A>::watchSave(EpilogueWatch* watch, uint64_t reg, uint32_t rule, int64_t value) {
    if (watch == NULL || !watch->started)
        return;
    const SavedRegister& inBody = watch->body.savedRegisters[reg];
    if ((inBody.rule != rule) || (inBody.value != value))
        watch->consistent = false;
}

// DW_CFA_restore_state: before an epilogue it moves the CFA like any other
// instruction; after one it must bring back the body's rules exactly.
template <typename A>
void CFI_Parser<A>::watchRestoreState(EpilogueWatch* watch, const PrologInfo& state, const PrologInfo& restored) {
    if (watch == NULL)
        return;
    if (!watch->started) {
        watchCFA(watch, state, restored.cfaRegister, restored.cfaOffset);
        return;
    }
    const PrologInfo& body = watch->body;
    const bool fromExitOrBody =
        atExit(watch, state) || ((state.cfaRegister == body.cfaRegister) && (state.cfaOffset == body.cfaOffset));
    bool same = fromExitOrBody && (restored.cfaRegister == body.cfaRegister) && (restored.cfaOffset == body.cfaOffset);
    for (uint32_t reg = 0; same && reg < kMaxRegisterNumber; ++reg)
        same = (restored.savedRegisters[reg].rule == body.savedRegisters[reg].rule) &&
               (restored.savedRegisters[reg].value == body.savedRegisters[reg].value);
    if (!same)
        watch->consistent = false;
}

template <typename A>
void CFI_Parser<A>::watchRestore(EpilogueWatch* watch, const PrologInfo& state, uint64_t reg,
                                 const SavedRegister& to) {
    if (watch == NULL || watch->started)
        return;
    const SavedRegister& now = state.savedRegisters[reg];
    if ((now.rule != to.rule) || (now.value != to.value)) {
        watch->started = true;
        watch->body = state;
    }
}

template <typename A>
uint64_t CFI_Parser<A>::recordEnd(A& as, pint_t record, pint_t& dataStart, uint64_t& length) {
    length = as.get32(record);
    uint64_t start = uint64_t(record) + 4;
    if (length == 0xFFFFFFFF) {
        length = as.get64(pint_t(start));
        start += 8;
    }
    dataStart = pint_t(start);
    if (length > ~uint64_t(0) - start)
        return ~uint64_t(0);
    return start + length;
}

template <typename A>
uint32_t CFI_Parser<A>::getCFICount(A& as, pint_t sectionStart, uint32_t sectionSize) {
    uint32_t count = 0;
    const uint64_t sectionEnd = uint64_t(sectionStart) + sectionSize;
    uint64_t p = sectionStart;
    while (p < sectionEnd) {
        pint_t dataStart;
        uint64_t length;
        const uint64_t end = recordEnd(as, pint_t(p), dataStart, length);
        if (length == 0)
            break;
        ++count;
        // A record that reaches past the section is counted and ends the walk;
        // the record reader refuses it.
        if (end > sectionEnd)
            break;
        p = end;
    }
    return count;
}

template <typename A>
const char* CFI_Parser<A>::parseCIE(A& as, pint_t cie, CIE_Info* cieInfo) {
    cieInfo->pointerEncoding = 0;
    cieInfo->lsdaEncoding = 0;
    cieInfo->personalityEncoding = 0;
    cieInfo->personalityOffset = 0;
    cieInfo->personality = 0;
    cieInfo->codeAlignmentFactor = 0;
    cieInfo->dataAlignmentFactor = 0;
    cieInfo->signalFrame = false;
    cieInfo->hasAugmentationData = false;
    cieInfo->start = cie;
    // A CIE of length 0 has no instructions.
    cieInfo->length = 0;
    cieInfo->instructions = cie;
    pint_t p;
    uint64_t length;
    const uint64_t end64 = recordEnd(as, cie, p, length);
    if (length == 0)
        return NULL;
    if (end64 > uint64_t(pint_t(~pint_t(0))))
        return "CIE extends past end of __eh_frame section";
    const pint_t cieContentEnd = pint_t(end64);
    if (as.get32(p) != 0)
        return "CIE ID is not zero";
    p += 4;
    const uint8_t version = as.get8(p);
    if ((version != 1) && (version != 3))
        return "CIE version is not 1 or 3";
    ++p;
    const pint_t augmentation = p;
    // The string ends inside the CIE; one that runs into its end makes the
    // next read refuse the CIE.
    while ((p < cieContentEnd) && (as.get8(p) != 0))
        ++p;
    ++p;
    cieInfo->codeAlignmentFactor = uint32_t(as.getULEB128(p, cieContentEnd));
    cieInfo->dataAlignmentFactor = int32_t(as.getSLEB128(p, cieContentEnd));
    as.getULEB128(p, cieContentEnd); // return address register
    if (as.get8(augmentation) == 'z') {
        as.getULEB128(p, cieContentEnd); // augmentation data length
        for (pint_t s = augmentation; as.get8(s) != '\0'; ++s) {
            switch (as.get8(s)) {
            case 'z':
                cieInfo->hasAugmentationData = true;
                break;
            case 'P': {
                cieInfo->personalityEncoding = as.get8(p);
                ++p;
                cieInfo->personalityOffset = uint32_t(p - cie);
                cieInfo->personality = as.getEncodedP(p, cieContentEnd, cieInfo->personalityEncoding);
                break;
            }
            case 'L':
                cieInfo->lsdaEncoding = as.get8(p);
                ++p;
                break;
            case 'R':
                cieInfo->pointerEncoding = as.get8(p);
                ++p;
                break;
            case 'S':
                cieInfo->signalFrame = true;
                break;
            default:
                break;
            }
        }
    }
    cieInfo->length = cieContentEnd - cieInfo->start;
    cieInfo->instructions = p;
    return NULL;
}

template <typename A>
bool CFI_Parser<A>::parseFDEInstructions(A& as, const FDE_Info& fdeInfo, const CIE_Info& cieInfo, pint_t upToPC,
                                         PrologInfo* results, EpilogueWatch* watch) {
    std::memset(static_cast<void*>(results), 0, sizeof(PrologInfo));
    // The remember stack is shared by the CIE's run and the FDE's; entries
    // left on it (or on it when a reader throws) are released here.
    struct Stack {
        PrologInfoStackEntry* top = NULL;
        ~Stack() {
            while (top != NULL) {
                PrologInfoStackEntry* next = top->next;
                delete top;
                top = next;
            }
        }
    } stack;
    if (!parseInstructions(as, cieInfo.instructions, cieInfo.start + cieInfo.length, cieInfo, pint_t(~pint_t(0)),
                           stack.top, results))
        return false;
    return parseInstructions(as, fdeInfo.instructions, fdeInfo.start + fdeInfo.length, cieInfo,
                             pint_t(upToPC - fdeInfo.pcStart), stack.top, results, watch);
}

template <typename A>
bool CFI_Parser<A>::regTooBig(uint64_t reg, const char* message) {
    if (reg < kMaxRegisterNumber)
        return false;
    std::fwrite(message, std::strlen(message), 1, stderr);
    return true;
}

// Skips an expression block: its ULEB128 length, then that many bytes. A
// block that reaches past `end` ends the run; one whose length would carry the
// position around the address space fails it.
template <typename A>
bool CFI_Parser<A>::skipBlock(A& as, pint_t& p, pint_t end) {
    const uint64_t length = as.getULEB128(p, end);
    if (length > uint64_t(pint_t(~pint_t(0))) - uint64_t(p))
        return false;
    p = pint_t(p + length);
    return true;
}

template <typename A>
bool CFI_Parser<A>::parseInstructions(A& as, pint_t instructions, pint_t instructionsEnd, const CIE_Info& cieInfo,
                                      pint_t pcoffset, PrologInfoStackEntry*& rememberStack, PrologInfo* results,
                                      EpilogueWatch* watch) {
    const bool boundAllOnes = (pcoffset == pint_t(~pint_t(0)));
    pint_t p = instructions;
    uint32_t codeOffset = 0;
    const PrologInfo initialState = *results;
    while ((p < instructionsEnd) && (uint64_t(codeOffset) < uint64_t(pcoffset))) {
        uint64_t reg, reg2, length;
        int64_t offset;
        const uint8_t opcode = as.get8(p);
        ++p;
        switch (opcode) {
        case 0x00: // DW_CFA_nop
            break;
        case 0x01: // DW_CFA_set_loc
            codeOffset = uint32_t(as.getEncodedP(p, instructionsEnd, cieInfo.pointerEncoding));
            break;
        case 0x02: // DW_CFA_advance_loc1
            codeOffset += as.get8(p) * cieInfo.codeAlignmentFactor;
            p += 1;
            break;
        case 0x03: // DW_CFA_advance_loc2
            codeOffset += as.get16(p) * cieInfo.codeAlignmentFactor;
            p += 2;
            break;
        case 0x04: // DW_CFA_advance_loc4
            codeOffset += as.get32(p) * cieInfo.codeAlignmentFactor;
            p += 4;
            break;
        case 0x05: // DW_CFA_offset_extended
        case 0x11: // DW_CFA_offset_extended_sf
        case 0x2F: // DW_CFA_GNU_negative_offset_extended
            reg = as.getULEB128(p, instructionsEnd);
            if (opcode == 0x11)
                offset = scaled(uint64_t(as.getSLEB128(p, instructionsEnd)), cieInfo.dataAlignmentFactor);
            else
                offset = scaled(as.getULEB128(p, instructionsEnd), cieInfo.dataAlignmentFactor);
            if (regTooBig(reg, opcode == 0x05   ? "malformed DW_CFA_offset_extended dwarf unwind, reg too big\n"
                               : opcode == 0x11 ? "malformed DW_CFA_offset_extended_sf dwarf unwind, reg too big\n"
                                                : "malformed DW_CFA_GNU_negative_offset_extended dwarf unwind, reg "
                                                  "too big\n"))
                return false;
            if (opcode == 0x2F)
                offset = int64_t(0 - uint64_t(offset));
            watchSave(watch, reg, ruleOffset, offset);
            if (results->savedRegisters[reg].rule != ruleUnused)
                results->registerSavedAgain = true;
            results->savedRegisters[reg].rule = ruleOffset;
            results->savedRegisters[reg].value = offset;
            break;
        case 0x06: // DW_CFA_restore_extended
            reg = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_restore_extended dwarf unwind, reg too big\n"))
                return false;
            watchRestore(watch, *results, reg, initialState.savedRegisters[reg]);
            results->savedRegisters[reg] = initialState.savedRegisters[reg];
            break;
        case 0x07: // DW_CFA_undefined
            reg = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_undefined dwarf unwind, reg too big\n"))
                return false;
            results->savedRegisters[reg].rule = ruleUnused;
            break;
        case 0x08: // DW_CFA_same_value
            reg = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_same_value dwarf unwind, reg too big\n"))
                return false;
            results->savedRegisters[reg].rule = ruleUnused;
            results->sameValueUsed = true;
            break;
        case 0x09: // DW_CFA_register
            reg = as.getULEB128(p, instructionsEnd);
            reg2 = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_register dwarf unwind, reg too big\n"))
                return false;
            if (regTooBig(reg2, "malformed DW_CFA_register dwarf unwind, reg2 too big\n"))
                return false;
            watchSave(watch, reg, ruleRegister, int64_t(reg2));
            results->savedRegisters[reg].rule = ruleRegister;
            results->savedRegisters[reg].value = int64_t(reg2);
            results->registerInRegister = true;
            break;
        case 0x0A: { // DW_CFA_remember_state
            PrologInfoStackEntry* entry = new (std::nothrow) PrologInfoStackEntry(rememberStack, *results);
            if (entry == NULL)
                return false;
            rememberStack = entry;
            break;
        }
        case 0x0B: { // DW_CFA_restore_state
            if (rememberStack == NULL)
                return false;
            PrologInfoStackEntry* top = rememberStack;
            watchRestoreState(watch, *results, top->info);
            *results = top->info;
            rememberStack = top->next;
            delete top;
            break;
        }
        case 0x0C: // DW_CFA_def_cfa
            reg = as.getULEB128(p, instructionsEnd);
            length = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_def_cfa dwarf unwind, reg too big\n"))
                return false;
            watchCFA(watch, *results, uint32_t(reg), int32_t(length));
            results->cfaRegister = uint32_t(reg);
            results->cfaOffset = int32_t(length);
            if (length > 0x80000000)
                results->negativeCfaOffset = true;
            break;
        case 0x0D: // DW_CFA_def_cfa_register
            reg = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, "malformed DW_CFA_def_cfa_register dwarf unwind, reg too big\n"))
                return false;
            watchCFA(watch, *results, uint32_t(reg), results->cfaOffset);
            results->cfaRegister = uint32_t(reg);
            break;
        case 0x0E: { // DW_CFA_def_cfa_offset
            const int32_t cfaOffset = int32_t(as.getULEB128(p, instructionsEnd));
            watchCFA(watch, *results, results->cfaRegister, cfaOffset);
            results->cfaOffset = cfaOffset;
            results->stackDecrementOffset = codeOffset;
            break;
        }
        case 0x0F: // DW_CFA_def_cfa_expression
            watchCFA(watch, *results, 0, results->cfaOffset);
            results->cfaRegister = 0;
            results->cfaExpression = int64_t(p);
            if (!skipBlock(as, p, instructionsEnd))
                return false;
            break;
        case 0x10: // DW_CFA_expression
        case 0x16: // DW_CFA_val_expression
            reg = as.getULEB128(p, instructionsEnd);
            if (regTooBig(reg, opcode == 0x10 ? "malformed DW_CFA_expression dwarf unwind, reg too big\n"
                                              : "malformed DW_CFA_val_expression dwarf unwind, reg too big\n"))
                return false;
            watchSave(watch, reg, (opcode == 0x10) ? ruleExpression : ruleValExpression, int64_t(p));
            results->savedRegisters[reg].rule = (opcode == 0x10) ? ruleExpression : ruleValExpression;
            results->savedRegisters[reg].value = int64_t(p);
            if (!skipBlock(as, p, instructionsEnd))
                return false;
            break;
        case 0x12: // DW_CFA_def_cfa_sf
            reg = as.getULEB128(p, instructionsEnd);
            offset = scaled(uint64_t(as.getSLEB128(p, instructionsEnd)), cieInfo.dataAlignmentFactor);
            if (regTooBig(reg, "malformed DW_CFA_def_cfa_sf dwarf unwind, reg too big\n"))
                return false;
            watchCFA(watch, *results, uint32_t(reg), int32_t(offset));
            results->cfaRegister = uint32_t(reg);
            results->cfaOffset = int32_t(offset);
            break;
        case 0x13: { // DW_CFA_def_cfa_offset_sf
            const int32_t cfaOffset =
                int32_t(scaled(uint64_t(as.getSLEB128(p, instructionsEnd)), cieInfo.dataAlignmentFactor));
            watchCFA(watch, *results, results->cfaRegister, cfaOffset);
            results->cfaOffset = cfaOffset;
            results->stackDecrementOffset = codeOffset;
            break;
        }
        case 0x14: // DW_CFA_val_offset
        case 0x15: // DW_CFA_val_offset_sf
            reg = as.getULEB128(p, instructionsEnd);
            if (opcode == 0x14)
                offset = scaled(as.getULEB128(p, instructionsEnd), cieInfo.dataAlignmentFactor);
            else
                offset = scaled(uint64_t(as.getSLEB128(p, instructionsEnd)), cieInfo.dataAlignmentFactor);
            if (regTooBig(reg, opcode == 0x14 ? "malformed DW_CFA_val_offset dwarf unwind, reg too big\n"
                                              : "malformed DW_CFA_val_offset_sf dwarf unwind, reg too big\n"))
                return false;
            watchSave(watch, reg, ruleValOffset, offset);
            results->savedRegisters[reg].rule = ruleValOffset;
            results->savedRegisters[reg].value = offset;
            break;
        case 0x2E: // DW_CFA_GNU_args_size
            results->argsSize = uint32_t(as.getULEB128(p, instructionsEnd));
            break;
        default:
            switch (opcode & 0xC0) {
            case 0x40: // DW_CFA_advance_loc
                codeOffset += (opcode & 0x3F) * cieInfo.codeAlignmentFactor;
                break;
            case 0x80: { // DW_CFA_offset
                reg = opcode & 0x3F;
                offset = scaled(as.getULEB128(p, instructionsEnd), cieInfo.dataAlignmentFactor);
                watchSave(watch, reg, ruleOffset, offset);
                SavedRegister& saved = results->savedRegisters[reg];
                if (saved.rule != ruleUnused) {
                    if (boundAllOnes && (saved.rule == ruleOffset) && (saved.value == offset))
                        results->restatedRegisterInCIE = uint8_t(reg);
                    else
                        results->registerSavedAgain = true;
                }
                saved.rule = ruleOffset;
                saved.value = offset;
                break;
            }
            case 0xC0: // DW_CFA_restore
                reg = opcode & 0x3F;
                watchRestore(watch, *results, reg, initialState.savedRegisters[reg]);
                results->savedRegisters[reg] = initialState.savedRegisters[reg];
                break;
            default: // 0x17-0x2D, 0x30-0x3F
                return false;
            }
        }
    }
    return true;
}

} // namespace kestra

#endif
