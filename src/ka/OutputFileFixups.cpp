// Fixup application: each atom's fixups, cluster by cluster, computed in one
// accumulator and stored into the atom's bytes in the output image, with the
// range checks of every narrow store.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Architectures.h"
#include "Architectures.hpp"
#include "FixupKinds.h"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {
namespace {

// A fixup cluster acts as a small program over one atom: a set step loads an address into a 64-bit
// accumulator, further steps subtract an address or add a constant, and a store step encodes the
// result as plain bytes or inside an instruction. Some kinds do the set and the store in one step.
// OutputFile::applyFixUps makes a FixupWalk for the atom, and its run method takes the fixups in
// list order, so the accumulator, the Thumb flag and the last named target carry over between
// them. Addresses come from the slot table where it has an answer and otherwise from the bound
// atom, so layout must be finished first.
void set16LE(uint8_t* loc, uint16_t value) { LittleEndian::set16(loc, value); }
uint32_t get32LE(const uint8_t* loc) { return LittleEndian::get32(loc); }
void set32LE(uint8_t* loc, uint32_t value) { LittleEndian::set32(loc, value); }
void set64LE(uint8_t* loc, uint64_t value) { LittleEndian::set64(loc, value); }
void set16BE(uint8_t* loc, uint16_t value) { BigEndian::set16(loc, value); }
uint32_t get32BE(const uint8_t* loc) { return BigEndian::get32(loc); }
void set32BE(uint8_t* loc, uint32_t value) { BigEndian::set32(loc, value); }
void set64BE(uint8_t* loc, uint64_t value) { BigEndian::set64(loc, value); }

// Everything one walk over an atom's fixups needs.
class FixupWalk {
public:
    // Only the vector's data pointer and size are kept, so slotTargets must stay alive and must
    // not be resized during the walk. buffer is the atom's own first byte, because stores index it
    // by offsetInAtom.
    FixupWalk(OutputFile& writer, const Options& options, ka::Internal& state,
              const std::vector<SlotTarget>& slotTargets, uint64_t mhAddress, const ka::Atom* atom, uint8_t* buffer)
        : _writer(writer), _options(options), _state(state), _slotTargets(slotTargets.data()),
          _slotTargetCount(slotTargets.size()), _mhAddress(mhAddress), _atom(atom), _buffer(buffer) {}

    void run();

    // Writes the resolved atom through target, except when it returns 0 early for addend-only
    // content, where the caller's pointer keeps its old value.
    uint64_t addressOf(const ka::Fixup* fixup, const ka::Atom** target) const;

private:
    // The slot's entry in the writer's copy of the binding table, or NULL
    // when the fixup binds no slot or the atom must be asked.
    const SlotTarget* slotTarget(const ka::Fixup* fixup) const {
        // The binding is tested before u.bindingIndex is read. An empty table fails the bound test
        // for each index, which sends the lookup to the atom.
        if (fixup->binding != ka::Fixup::bindingsIndirectlyBound || fixup->u.bindingIndex >= _slotTargetCount)
            return NULL;
        const SlotTarget* slot = &_slotTargets[fixup->u.bindingIndex];
        return slot->address != SlotTarget::kAskTheAtom ? slot : NULL;
    }
    uint64_t sectionOffsetOf(const ka::Fixup* fixup) const;
    uint64_t tlvTemplateOffsetOf(const ka::Fixup* fixup) const;
    bool targetIsThumb(const ka::Fixup* fixup) const;

    void rangeCheck8(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheck16(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheckBranch32(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheckRIP32(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheckAbsolute32(int64_t value, const ka::Fixup* fixup) const;
    void rangeCheckARMBranch24(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheckThumbBranch22(int64_t displacement, const ka::Fixup* fixup) const;
    void rangeCheckARM12(int64_t displacement, const ka::Fixup* fixup) const;
    // Returning from a range check therefore means that the store may go ahead.
    [[noreturn]] void rangeFailure(const char* format, int64_t value, const ka::Fixup* fixup) const;
    const ka::Fixup* fixupNamingTarget(const ka::Fixup* fixup) const;

    bool thumb2() const { return _options.preferSubArchitecture() && _options.archSupportsThumb2(); }
    // The opcode byte `back` bytes before the place, when it lies inside the atom.
    bool opcodeBefore(const ka::Fixup* fixup, unsigned back, uint8_t expected) const {
        // The offset is compared first: with offset 1 and back 2 the result is false and nothing
        // in front of _buffer is read.
        return fixup->offsetInAtom >= back && _buffer[fixup->offsetInAtom - back] == expected;
    }

    OutputFile& _writer;
    const Options& _options;
    ka::Internal& _state;
    const SlotTarget* const _slotTargets;
    const size_t _slotTargetCount;
    const uint64_t _mhAddress;
    const ka::Atom* const _atom;
    uint8_t* const _buffer;
    // The cluster's most recent fixup that names a target, for range messages
    // whose storing fixup names none.
    const ka::Fixup* _clusterTargetFixup = NULL;
};

uint64_t FixupWalk::addressOf(const ka::Fixup* fixup, const ka::Atom** target) const {
    // This exit leaves *target untouched. sectionOffsetOf and tlvTemplateOffsetOf start from NULL
    // and assert a target afterwards, so they need fixups that do not take it.
    if (!_options.makeCompressedVornInfo() && fixup->contentAddendOnly)
        return 0;
    switch (fixup->binding) {
    case ka::Fixup::bindingNone:
        throw "unexpected bindingNone";
    case ka::Fixup::bindingByNameUnbound:
        throw "unexpected bindingByNameUnbound";
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        *target = fixup->u.target;
        return (*target)->finalAddress();
    case ka::Fixup::bindingsIndirectlyBound: {
        // A usable slot already holds both the address and the atom, so the test for an assigned
        // address below is needed only on the slower route.
        if (const SlotTarget* slot = slotTarget(fixup)) {
            *target = slot->atom;
            return slot->address;
        }
        *target = boundAtom(_state, fixup);
        KA_ASSERT(*target != NULL);
        // Checked here so that an indirectly bound symbol left out of the layout is reported by
        // name.
        if (!(*target)->hasFinalAddress())
            throwf("reference to symbol (which has not been assigned an address) %s", (*target)->name());
        return (*target)->finalAddress();
    }
    default:
        throw "unexpected binding";
    }
}

// Finds the section by address rather than asking the atom, so sections must already have their
// final addresses and sizes.
uint64_t FixupWalk::sectionOffsetOf(const ka::Fixup* fixup) const {
    const ka::Atom* target = NULL;
    // This relies on the enum order: the bindings that addressOf knows come no later than
    // bindingsIndirectlyBound.
    KA_ASSERT(fixup->binding <= ka::Fixup::bindingsIndirectlyBound);
    const uint64_t targetAddress = addressOf(fixup, &target);
    KA_ASSERT(target != NULL);
    for (const ka::Internal::FinalSection* sect : _state.sections) {
        // The end is exclusive. With a section at 0x2000 of size 0x100, target 0x2040 gives 0x40,
        // while 0x2100 belongs to whatever follows. A section of size 0 matches nothing.
        if (sect->address <= targetAddress && targetAddress < sect->address + sect->size)
            return targetAddress - sect->address;
    }
    throw "section not found for section offset";
}

// Measures from the first thread-local section in list order, not from the one that holds the
// target, so initialized and zero-fill variables share one base. With such sections at 0x3000 and
// 0x3040, a target at 0x3048 yields 0x48.
uint64_t FixupWalk::tlvTemplateOffsetOf(const ka::Fixup* fixup) const {
    const ka::Atom* target = NULL;
    KA_ASSERT(fixup->binding <= ka::Fixup::bindingsIndirectlyBound);
    const uint64_t targetAddress = addressOf(fixup, &target);
    KA_ASSERT(target != NULL);
    for (const ka::Internal::FinalSection* sect : _state.sections) {
        if (sect->type() == ka::Section::typeTLVZeroFill || sect->type() == ka::Section::typeTLVInitialValues)
            return targetAddress - sect->address;
    }
    throw "section not found for tlvTemplateOffsetOf";
}

// Asks the bound atom even when the slot table supplied the address, since the mode is taken from
// the atom alone.
bool FixupWalk::targetIsThumb(const ka::Fixup* fixup) const {
    switch (fixup->binding) {
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
    case ka::Fixup::bindingsIndirectlyBound:
        return boundAtom(_state, fixup)->isThumb();
    default:
        throw "unexpected binding";
    }
}

const ka::Fixup* FixupWalk::fixupNamingTarget(const ka::Fixup* fixup) const {
    // A store step often has no binding of its own, so the message borrows the target its cluster
    // named earlier. If the cluster named none, the fixup itself comes back and callers must still
    // expect bindingNone.
    if (fixup->binding != ka::Fixup::bindingNone || _clusterTargetFixup == NULL)
        return fixup;
    return _clusterTargetFixup;
}

// Each format passed in must take its arguments in this order: the value, the atom's name and
// address, then the target's name and address.
void FixupWalk::rangeFailure(const char* format, int64_t value, const ka::Fixup* fixup) const {
    _writer.printSectionLayout(_state);
    const ka::Fixup* named = fixupNamingTarget(fixup);
    const ka::Atom* target = NULL;
    uint64_t targetAddress = 0;
    // addressOf throws on bindingNone, which would replace the range message with another one. The
    // target address is then shown as 0.
    if (named->binding != ka::Fixup::bindingNone)
        targetAddress = addressOf(named, &target);
    throwf(format, (long long)value, _atom->name(), (unsigned long long)_atom->finalAddress(),
           referenceTargetAtomName(_state, named), (unsigned long long)targetAddress);
}

// Accepts the whole range of a signed byte: -128 and 127 pass, 128 fails.
void FixupWalk::rangeCheck8(int64_t displacement, const ka::Fixup* fixup) const {
    if (displacement > 127 || displacement < -128)
        rangeFailure("8-bit reference out of range (%lld max is +/-127B): from %s (0x%08llX) to %s (0x%08llX)",
                     displacement, fixup);
}

// The bounds are symmetric: 32767 and -32767 pass, and -32768 does not.
void FixupWalk::rangeCheck16(int64_t displacement, const ka::Fixup* fixup) const {
    const int64_t sixteenKLimit = 0x00007FFF;
    if (displacement > sixteenKLimit || displacement < -sixteenKLimit)
        rangeFailure("16-bit reference out of range (%lld max is +/-32KB): from %s (0x%08llX) to %s (0x%08llX)",
                     displacement, fixup);
}

// A displacement that passes keeps its value when cut to 32 bits, because the processor
// sign-extends the field.
void FixupWalk::rangeCheckBranch32(int64_t displacement, const ka::Fixup* fixup) const {
    const int64_t twoGigLimit = 0x7FFFFFFF;
    if (displacement > twoGigLimit || displacement < -twoGigLimit)
        rangeFailure("32-bit branch out of range (%lld max is +/-2GB): from %s (0x%08llX) to %s (0x%08llX)",
                     displacement, fixup);
}

void FixupWalk::rangeCheckRIP32(int64_t displacement, const ka::Fixup* fixup) const {
    const int64_t twoGigLimit = 0x7FFFFFFF;
    if (displacement > twoGigLimit || displacement < -twoGigLimit)
        rangeFailure(
            "32-bit RIP relative reference out of range (%lld max is +/-4GB): from %s (0x%08llX) to %s (0x%08llX)",
            displacement, fixup);
}

// Unlike the displacement checks, this one can return after finding a value too large, in which
// case the caller stores the low 32 bits.
void FixupWalk::rangeCheckAbsolute32(int64_t value, const ka::Fixup* fixup) const {
    const int64_t fourGigLimit = 0xFFFFFFFF;
    // The comparison is signed, so an accumulator that wrapped below zero passes:
    // 0xFFFFFFFFFFFFFFF0 reads as -16 and is stored as 0xFFFFFFF0.
    if (value <= fourGigLimit)
        return;
    const ArchitectureInfo* arch = archInfoForCpuType(_options.architecture());
    // An unknown architecture (NULL) takes the strict route below, as one with wider pointers
    // does.
    if (arch != NULL && arch->pointerSize == 4) {
        // 32-bit images wrap around; that is expected of static and preload images.
        if (_options.outputKind() == Options::kPreload || _options.outputKind() == Options::kStaticExecutable)
            return;
        warning("32-bit absolute address out of range (0x%08llX max is 4GB): from %s + 0x%08X (0x%08llX) to 0x%08llX",
                (unsigned long long)value, _atom->name(), fixup->offsetInAtom,
                (unsigned long long)_atom->finalAddress(), (unsigned long long)value);
        return;
    }
    _writer.printSectionLayout(_state);
    // addressOf would throw on a fixup without a binding, so this message gives the value in place
    // of a target name.
    if (fixup->binding == ka::Fixup::bindingNone) {
        throwf("32-bit absolute address out of range (0x%08llX max is 4GB): from %s + 0x%08X (0x%08llX) to 0x%08llX",
               (unsigned long long)value, _atom->name(), fixup->offsetInAtom,
               (unsigned long long)_atom->finalAddress(), (unsigned long long)value);
    }
    const ka::Atom* target = NULL;
    const uint64_t targetAddress = addressOf(fixup, &target);
    throwf("32-bit absolute address out of range (0x%08llX max is 4GB): from %s + 0x%08X (0x%08llX) to %s (0x%08llX)",
           (unsigned long long)value, _atom->name(), fixup->offsetInAtom, (unsigned long long)_atom->finalAddress(),
           referenceTargetAtomName(_state, fixup), (unsigned long long)targetAddress);
}

void FixupWalk::rangeCheckARMBranch24(int64_t displacement, const ka::Fixup* fixup) const {
    const int64_t bl_eightMegLimit = 0x00FFFFFF;
    // The bounds are those of a signed 24-bit count of 4-byte words: 0x7FFFFF * 4 = 0x1FFFFFC
    // forward and 0x800000 * 4 = 0x2000000 backward. The expressions come to exactly these values.
    if (displacement > 2 * bl_eightMegLimit - 2 || displacement < -2 * bl_eightMegLimit - 2)
        rangeFailure("b/bl/blx ARM branch out of range (%lld max is +/-32MB): from %s (0x%08llX) to %s (0x%08llX)",
                     displacement, fixup);
}

void FixupWalk::rangeCheckThumbBranch22(int64_t displacement, const ka::Fixup* fixup) const {
    // The same test picks the encoding in run, so the permitted reach matches the number of
    // displacement bits written there: 25 signed bits with Thumb-2, 23 without, both counting the
    // zero low bit.
    if (thumb2()) {
        if (displacement > 0xFFFFFE || displacement < -0x1000000)
            rangeFailure(
                "b/bl/blx thumb2 branch out of range (%lld max is +/-16MB): from %s (0x%08llX) to %s (0x%08llX)",
                displacement, fixup);
    } else {
        if (displacement > 0x3FFFFE || displacement < -0x400000)
            rangeFailure(
                "b/bl/blx thumb1 branch out of range (%lld max is +/-4MB): from %s (0x%08llX) to %s (0x%08llX)",
                displacement, fixup);
    }
}

// The instruction holds a 12-bit magnitude and keeps the sign in a separate bit, hence equal
// limits on both sides.
void FixupWalk::rangeCheckARM12(int64_t displacement, const ka::Fixup* fixup) const {
    if (displacement > 4092 || displacement < -4092)
        rangeFailure(
            "ARM ldr 12-bit displacement out of range (%lld max is +/-4096B): from %s (0x%08llX) to %s (0x%08llX)",
            displacement, fixup);
}

// A set step has to come before the store that uses it. Only _clusterTargetFixup is cleared at the
// start of a cluster; the accumulator, toTarget and thumbTarget keep their values until a step
// assigns them.
void FixupWalk::run() {
    // Address arithmetic is done in unsigned 64 bits and wraps, as the
    // hardware's does: an addend near either end of the 64-bit range is an
    // input's choice. Displacements are then read as signed for the range
    // checks.
    uint64_t accumulator = 0;
    const ka::Atom* toTarget = NULL;
    const ka::Atom* minusTarget = NULL;
    bool thumbTarget = false;
    const uint64_t atomAddress = _atom->finalAddress();
    for (ka::Fixup* fit = _atom->fixupsBegin(), *end = _atom->fixupsEnd(); fit != end; ++fit) {
        // The common clusters: one fixup that stores the 32-bit pc-relative
        // displacement to its target (calls and accesses in code), or its
        // 64-bit address. The same steps as the general path below, without
        // its dispatch.
        const ka::Fixup::Kind kind = fit->kind;
        const bool pcRel32 = kind == ka::Fixup::kindStoreTargetAddressX86BranchPCRel32 ||
                             kind == ka::Fixup::kindStoreTargetAddressX86PCRel32 ||
                             kind == ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad;
        // A single-fixup cluster has no later step that could change the accumulator. The two
        // content flags alter what is stored, so fixups carrying them take the general path.
        if ((pcRel32 || kind == ka::Fixup::kindStoreTargetAddressLittleEndian64) &&
            fit->clusterSize == ka::Fixup::cluster1of1 && !fit->contentAddendOnly &&
            !fit->contentDeltaToAddendOnly) {
            const SlotTarget* slot = slotTarget(fit);
            const ka::Atom* target = slot != NULL ? slot->atom : boundAtom(_state, fit);
            // A target without an address is left to the switch, where addressOf reports it if it
            // is indirectly bound.
            if (slot != NULL || (target != NULL && target->hasFinalAddress())) {
                // These assignments leave the walk's state as the general path would leave it for
                // the same fixup.
                _clusterTargetFixup = fit;
                toTarget = target;
                accumulator = slot != NULL ? slot->address : target->finalAddress();
                if (pcRel32) {
                    const uint64_t place = atomAddress + fit->offsetInAtom;
                    // An x86 displacement counts from the end of its 4-byte field. With the atom
                    // at 0x1000, offset 0x10 and target 0x2000, the place is 0x1010 and delta is
                    // 0x2000 - 0x1014 = 0xFEC.
                    const int64_t delta = int64_t(accumulator - (place + 4));
                    rangeCheckRIP32(delta, fit);
                    set32LE(&_buffer[fit->offsetInAtom], uint32_t(delta));
                } else {
                    set64LE(&_buffer[fit->offsetInAtom], accumulator);
                }
                continue;
            }
        }
        // The clearing has to precede the next test, because the first fixup of a cluster may
        // itself name the target.
        if (fit->firstInCluster())
            _clusterTargetFixup = NULL;
        if (fit->binding != ka::Fixup::bindingNone)
            _clusterTargetFixup = fit;
        uint8_t* const loc = &_buffer[fit->offsetInAtom];
        const uint64_t place = atomAddress + fit->offsetInAtom;
        const bool addendOnly = fit->contentAddendOnly;
        const bool deltaOnly = fit->contentDeltaToAddendOnly;
        // Declared without initializers ahead of the switch, since C++ forbids jumping to a case
        // label past an initialized variable. Cases with initialized locals have their own braces
        // for the same reason.
        int64_t delta;
        uint32_t instruction;
        uint32_t newInstruction;
        // There is no default, so a kind not listed leaves both the accumulator and the bytes as
        // they are.
        switch (fit->kind) {
        // These kinds carry information that needs no bytes changed here. They have still passed
        // through the target bookkeeping above.
        case ka::Fixup::kindNone:
        case ka::Fixup::kindFollowOn:
        case ka::Fixup::kindGroupSubordinate:
        case ka::Fixup::kindGroupSubordinateFDE:
        case ka::Fixup::kindGroupSubordinateLSDA:
        case ka::Fixup::kindGroupSubordinatePersonality:
        case ka::Fixup::kindDtraceExtraInfo:
        case ka::Fixup::kindLazyTarget:
        case ka::Fixup::kindDataInCodeStartData:
        case ka::Fixup::kindDataInCodeStartJT8:
        case ka::Fixup::kindDataInCodeStartJT16:
        case ka::Fixup::kindDataInCodeStartJT32:
        case ka::Fixup::kindDataInCodeStartJTA32:
        case ka::Fixup::kindDataInCodeEnd:
            break;

        // Accumulator steps.
        case ka::Fixup::kindSetTargetAddress:
            accumulator = addressOf(fit, &toTarget);
            thumbTarget = targetIsThumb(fit);
            // Bit 0 of a code address selects Thumb mode on an interworking branch, so a pointer
            // to Thumb code must carry it.
            if (thumbTarget)
                accumulator |= 1;
            // Zeroing comes last so that toTarget and thumbTarget are still recorded for later
            // steps. A following addend of 8 then leaves just 8 in the accumulator.
            if (addendOnly || deltaOnly)
                accumulator = 0;
            break;
        case ka::Fixup::kindSubtractTargetAddress: {
            // Resolved even when the result is not used, so a bad binding still throws. No Thumb
            // bit is added to this address, so a difference keeps the bit of the first address.
            const uint64_t minusAddress = addressOf(fit, &minusTarget);
            if (!addendOnly)
                accumulator -= minusAddress;
            break;
        }
        // For a Thumb atom at 0x4000 that refers to itself, the set step gives 0x4001. An addend
        // of 0x10 first clears bit 0 and ends at 0x4010, not 0x4011.
        case ka::Fixup::kindAddAddend:
            // A positive offset from a Thumb function's own start points at
            // data or code inside it, which carries no Thumb bit.
            if (thumbTarget && toTarget == _atom && int32_t(fit->u.addend) > 0)
                accumulator &= ~uint64_t(1);
            [[fallthrough]];
        case ka::Fixup::kindSubtractAddend:
            // Both kinds add the result of addendStep, which gets the whole fixup. A negative step
            // works through wraparound: adding -4 adds 0xFFFFFFFFFFFFFFFC.
            accumulator += uint64_t(addendStep(*fit));
            break;
        case ka::Fixup::kindSetTargetImageOffset:
            // With _mhAddress at 0x100000000, a target at 0x100003F00 gives 0x3F00. No Thumb bit
            // is added.
            accumulator = addressOf(fit, &toTarget) - _mhAddress;
            break;
        case ka::Fixup::kindSetTargetSectionOffset:
            // The target is resolved into a local of the helper, so toTarget does not change here.
            accumulator = sectionOffsetOf(fit);
            break;
        case ka::Fixup::kindSetTargetTLVTemplateOffset:
            accumulator = tlvTemplateOffsetOf(fit);
            break;
        case ka::Fixup::kindSetLazyOffset:
            // The next line reads u.target directly, which holds an atom only for a fixup that is
            // already bound to one.
            KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
            accumulator = _writer.lazyBindingInfoOffsetForLazyPointerAddress(fit->u.target->finalAddress());
            break;

        // Plain stores.
        case ka::Fixup::kindStore8:
            *loc += uint8_t(accumulator);
            // The 8-bit store adds to the byte already there, so a second run over the same buffer
            // would add again. A byte of 0x10 with accumulator 5 becomes 0x15.
            break;
        case ka::Fixup::kindStoreLittleEndian16:
            // Keeps the low 16 bits without a range check.
            set16LE(loc, uint16_t(accumulator));
            break;
        case ka::Fixup::kindStoreLittleEndianLow24of32:
            // The top byte of the word survives: 0xEA000000 with accumulator 0x12345678 becomes
            // 0xEA345678. In this byte order it is the last of the four bytes, loc[3].
            set32LE(loc, (get32LE(loc) & 0xFF000000) | (uint32_t(accumulator) & 0x00FFFFFF));
            break;
        case ka::Fixup::kindStoreLittleEndian32:
            // Must run before the store, since it throws on most overflows; where it only warns or
            // stays silent, the low 32 bits are written.
            rangeCheckAbsolute32(int64_t(accumulator), fit);
            set32LE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreLittleEndian64:
            set64LE(loc, accumulator);
            break;
        case ka::Fixup::kindStoreBigEndian16:
            set16BE(loc, uint16_t(accumulator));
            break;
        case ka::Fixup::kindStoreBigEndianLow24of32:
            // In big-endian order the byte kept is the first one, loc[0].
            set32BE(loc, (get32BE(loc) & 0xFF000000) | (uint32_t(accumulator) & 0x00FFFFFF));
            break;
        case ka::Fixup::kindStoreBigEndian32:
            rangeCheckAbsolute32(int64_t(accumulator), fit);
            set32BE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreBigEndian64:
            set64BE(loc, accumulator);
            break;
        case ka::Fixup::kindStoreX86Abs32TLVLoad:
            set32LE(loc, uint32_t(accumulator));
            break;
        // Set and store in one step. Of the combined plain stores this is the one that adds the
        // Thumb bit; the 64-bit and big-endian ones store the address as resolved.
        case ka::Fixup::kindStoreTargetAddressLittleEndian32:
            accumulator = addressOf(fit, &toTarget);
            thumbTarget = targetIsThumb(fit);
            if (thumbTarget)
                accumulator |= 1;
            // Clears the Thumb bit together with the address, so the place receives plain zero.
            if (addendOnly)
                accumulator = 0;
            rangeCheckAbsolute32(int64_t(accumulator), fit);
            set32LE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreTargetAddressLittleEndian64:
            accumulator = addressOf(fit, &toTarget);
            if (addendOnly)
                accumulator = 0;
            set64LE(loc, accumulator);
            break;
        case ka::Fixup::kindStoreTargetAddressBigEndian32:
            accumulator = addressOf(fit, &toTarget);
            if (addendOnly)
                accumulator = 0;
            set32BE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreTargetAddressBigEndian64:
            accumulator = addressOf(fit, &toTarget);
            if (addendOnly)
                accumulator = 0;
            set64BE(loc, accumulator);
            break;
        case ka::Fixup::kindStoreTargetTLVTemplateOffsetLittleEndian32:
            accumulator = tlvTemplateOffsetOf(fit);
            // The offset is cut to 32 bits with no range check.
            set32LE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreTargetTLVTemplateOffsetLittleEndian64:
            accumulator = tlvTemplateOffsetOf(fit);
            set64LE(loc, accumulator);
            break;
        case ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoad:
            accumulator = addressOf(fit, &toTarget);
            if (addendOnly)
                accumulator = 0;
            set32LE(loc, uint32_t(accumulator));
            break;

        // x86 pc-relative stores; with addend-only content the relocation
        // supplies the target and the place keeps only the addend.
        case ka::Fixup::kindStoreX86BranchPCRel8:
        case ka::Fixup::kindStoreX86PCRel8:
            // The field is one byte long, so the next instruction starts at place + 1: place
            // 0x1010 and target 0x1020 give 0x1020 - 0x1011 = 0xF.
            delta = int64_t(addendOnly ? accumulator : accumulator - (place + 1));
            rangeCheck8(delta, fit);
            *loc = uint8_t(delta);
            break;
        case ka::Fixup::kindStoreX86BranchPCRel32:
            delta = int64_t(addendOnly ? accumulator : accumulator - (place + 4));
            rangeCheckBranch32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreX86PCRel16:
            // A two-byte field ends at place + 2.
            delta = int64_t(addendOnly ? accumulator : accumulator - (place + 2));
            rangeCheck16(delta, fit);
            set16LE(loc, uint16_t(delta));
            break;
        case ka::Fixup::kindStoreX86PCRel32:
        case ka::Fixup::kindStoreX86PCRel32GOTLoad:
        case ka::Fixup::kindStoreX86PCRel32GOT:
        case ka::Fixup::kindStoreX86PCRel32TLVLoad:
            delta = int64_t(addendOnly ? accumulator : accumulator - (place + 4));
            rangeCheckRIP32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreX86PCRel32_1:
            // One more instruction byte follows the field, so the pc is 5 past the place.
            // Addend-only content subtracts that byte as well: an addend of 8 is stored as 7.
            delta = int64_t(addendOnly ? accumulator - 1 : accumulator - (place + 5));
            rangeCheckRIP32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreX86PCRel32_2:
            // Two bytes follow the field, giving 4 + 2 = 6.
            delta = int64_t(addendOnly ? accumulator - 2 : accumulator - (place + 6));
            rangeCheckRIP32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreX86PCRel32_4:
            // Four bytes follow the field: place 0x1010 and accumulator 0x2000 give 0x2000 -
            // 0x1018 = 0xFE8.
            delta = int64_t(addendOnly ? accumulator - 4 : accumulator - (place + 8));
            rangeCheckRIP32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreTargetAddressX86PCRel32:
        case ka::Fixup::kindStoreTargetAddressX86BranchPCRel32:
        case ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad:
        case ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoad:
            accumulator = addressOf(fit, &toTarget);
            // Only the target is dropped here; the place is still subtracted below. A place of
            // 0x10 then stores -0x14.
            if (deltaOnly)
                accumulator = 0;
            // Addend-only content takes precedence over the zeroed target: with both flags set,
            // the place receives 0.
            delta = int64_t(addendOnly ? 0 : accumulator - (place + 4));
            rangeCheckRIP32(delta, fit);
            set32LE(loc, uint32_t(delta));
            break;

        // x86 loads rewritten into address computations.
        case ka::Fixup::kindStoreX86PCRel32GOTLoadToLEA:
        case ka::Fixup::kindStoreX86PCRel32TLVLoadToLEA:
            // Addend-only content is not considered in this case, which computes a final
            // displacement and so excludes object files.
            KA_ASSERT(_options.outputKind() != Options::kObjectFile);
            // The opcode sits two bytes back because a ModRM byte lies between it and the
            // displacement. Testing it before any write leaves the instruction intact when this
            // throws.
            if (!opcodeBefore(fit, 2, 0x8B)) {
                if (fit->kind == ka::Fixup::kindStoreX86PCRel32GOTLoadToLEA)
                    throw "GOT load reloc does not point to a movq instruction";
                throw "TLV load reloc does not point to a movq instruction";
            }
            delta = int64_t(accumulator - (place + 4));
            rangeCheckRIP32(delta, fit);
            // Load and lea share their operand encoding and length, so changing the opcode is
            // enough: the register receives the address itself instead of the memory found there.
            loc[-2] = 0x8D;
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreX86Abs32TLVLoadToLEA:
            KA_ASSERT(_options.outputKind() != Options::kObjectFile);
            // This short form loads eax from an absolute address and has no ModRM byte, so its
            // opcode is directly before the field.
            if (!opcodeBefore(fit, 1, 0xA1))
                throw "TLV load reloc does not point to a movl instruction";
            // Becomes a move of a 32-bit constant into eax. Both forms are five bytes long, and
            // the operand is absolute, so no place is subtracted.
            loc[-1] = 0xB8;
            set32LE(loc, uint32_t(accumulator));
            break;
        case ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA:
        case ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoadToLEA:
            accumulator = addressOf(fit, &toTarget);
            // From here on the steps match the LEA case above; only the source of the accumulator
            // differs.
            if (!opcodeBefore(fit, 2, 0x8B)) {
                if (fit->kind == ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA)
                    throw "GOT load reloc does not point to a movq instruction";
                throw "TLV load reloc does not point to a movq instruction";
            }
            delta = int64_t(accumulator - (place + 4));
            rangeCheckRIP32(delta, fit);
            loc[-2] = 0x8D;
            set32LE(loc, uint32_t(delta));
            break;
        case ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoadToLEA:
            accumulator = addressOf(fit, &toTarget);
            if (!opcodeBefore(fit, 1, 0xA1))
                throw "TLV load reloc does not point to a movl <abs-address>,<reg> instruction";
            loc[-1] = 0xB8;
            set32LE(loc, uint32_t(accumulator));
            break;

        // DTrace sites become no-ops; relocatable output keeps the call.
        case ka::Fixup::kindStoreX86DtraceProbeSite:
            if (_options.outputKind() != Options::kObjectFile) {
                // The call opcode lies one byte before the place, so at offset 0 the write to
                // loc[-1] would land outside the atom.
                if (fit->offsetInAtom < 1)
                    throw "DTrace probe site is not a call instruction";
                // The two nops fill exactly the five bytes of the call, so the instructions after
                // it keep their positions.
                loc[-1] = 0x90; // one-byte nop
                loc[0] = 0x0F;  // four-byte nop
                loc[1] = 0x1F;
                loc[2] = 0x40;
                loc[3] = 0x00;
            }
            break;
        case ka::Fixup::kindStoreX86DtraceIsEnabledSite:
            if (_options.outputKind() != Options::kObjectFile) {
                if (fit->offsetInAtom < 1)
                    throw "DTrace probe site is not a call instruction";
                // The call would have returned its answer in eax, so zeroing that register makes
                // the caller see the probe as disabled. Two bytes of xor and three nops again make
                // five.
                loc[-1] = 0x33; // xorl %eax,%eax
                loc[0] = 0xC0;
                loc[1] = 0x90; // nops
                loc[2] = 0x90;
                loc[3] = 0x90;
            }
            break;
        case ka::Fixup::kindStoreARMDtraceProbeSite:
            // The word written is mov r0, r0, which changes nothing.
            if (_options.outputKind() != Options::kObjectFile)
                set32LE(loc, 0xE1A00000);
            break;
        case ka::Fixup::kindStoreARMDtraceIsEnabledSite:
            // The word written is eor r0, r0, r0, so the site yields 0 as the x86 version does.
            if (_options.outputKind() != Options::kObjectFile)
                set32LE(loc, 0xE0200000);
            break;
        case ka::Fixup::kindStoreThumbDtraceProbeSite:
            // Two 16-bit mov r8, r8 instructions take the place of one 32-bit call.
            if (_options.outputKind() != Options::kObjectFile)
                set32LE(loc, 0x46C046C0);
            break;
        case ka::Fixup::kindStoreThumbDtraceIsEnabledSite:
            // Little-endian storage puts the low half first, so eors r0, r0 runs before the filler
            // mov r8, r8.
            if (_options.outputKind() != Options::kObjectFile)
                set32LE(loc, 0x46C04040);
            break;

        // ARM and Thumb 16-bit halves of an address.
        case ka::Fixup::kindStoreARMLow16:
        case ka::Fixup::kindStoreARMHigh16: {
            uint32_t value = uint32_t(accumulator);
            if (fit->kind == ka::Fixup::kindStoreARMHigh16)
                value >>= 16;
            instruction = get32LE(loc);
            // The 16-bit value is split: its low 12 bits go to bits 0-11 and its top 4 to bits
            // 16-19. For the high half of 0x12345678 the value is 0x1234, which adds 0x00010234.
            // The masks discard bits above 15, so the low half needs no truncation first.
            newInstruction = (instruction & 0xFFF0F000) | (value & 0x0FFF) | ((value << 4) & 0x000F0000);
            set32LE(loc, newInstruction);
            break;
        }
        case ka::Fixup::kindStoreThumbLow16:
        case ka::Fixup::kindStoreThumbHigh16: {
            uint32_t value = uint32_t(accumulator);
            if (fit->kind == ka::Fixup::kindStoreThumbHigh16)
                value >>= 16;
            // Thumb scatters the value over four fields in the order imm4, i, imm3, imm8. 0x1234
            // splits into 1, 0, 2 and 0x34.
            const uint32_t imm4 = (value & 0xF000) >> 12;
            const uint32_t i = (value & 0x0800) >> 11;
            const uint32_t imm3 = (value & 0x0700) >> 8;
            const uint32_t imm8 = value & 0x00FF;
            instruction = get32LE(loc);
            // The first halfword is in the low 16 bits of the word read, so imm4 and i go there,
            // and imm3 and imm8 go to the upper half. The mask clears just these fields; 0x1234
            // adds 0x20340001.
            newInstruction = (instruction & 0x8F00FBF0) | imm4 | (i << 10) | (imm3 << 28) | (imm8 << 16);
            set32LE(loc, newInstruction);
            break;
        }

        // ARM 12-bit load displacement.
        case ka::Fixup::kindStoreTargetAddressARMLoad12:
        case ka::Fixup::kindStoreARMLoad12:
            if (fit->kind == ka::Fixup::kindStoreTargetAddressARMLoad12)
                accumulator = addressOf(fit, &toTarget);
            // In ARM mode the pc reads as the instruction's address plus 8.
            delta = int64_t(accumulator - (place + 8));
            rangeCheckARM12(delta, fit);
            instruction = get32LE(loc);
            // A negative displacement is stored as its magnitude with bit 23 cleared, which tells
            // the processor to subtract: -16 puts 0x010 in the field.
            if (delta >= 0)
                newInstruction = (instruction & 0xFFFFF000) | uint32_t(delta);
            else
                newInstruction = (instruction & 0xFF7FF000) | (uint32_t(-delta) & 0x00000FFF);
            set32LE(loc, newInstruction);
            break;

        // ARM 24-bit branches, switched between BL and BLX by the target's mode.
        case ka::Fixup::kindStoreTargetAddressARMBranch24:
        case ka::Fixup::kindStoreARMBranch24: {
            if (fit->kind == ka::Fixup::kindStoreTargetAddressARMBranch24) {
                accumulator = addressOf(fit, &toTarget);
                thumbTarget = targetIsThumb(fit);
                if (thumbTarget)
                    accumulator |= 1;
                // The mode was read before the zeroing, so it still decides the form of the
                // instruction while the displacement becomes -(place + 8).
                if (deltaOnly)
                    accumulator = 0;
            }
            delta = int64_t(accumulator - (place + 8));
            rangeCheckARMBranch24(delta, fit);
            instruction = get32LE(loc);
            // The field counts words, so the two low bits, including the Thumb bit, fall away:
            // place 0x8000 and target 0x9000 give delta 0xFF8 and imm24 0x3FE.
            const uint32_t imm24 = uint32_t(delta >> 2) & 0x00FFFFFF;
            // Matches only the unconditional call. A conditional one is none of the three forms,
            // and since blx with an immediate has no condition field, it throws below when the
            // target is Thumb.
            const bool isBL = (instruction & 0xFF000000) == 0xEB000000;
            const bool isBLX = (instruction & 0xFE000000) == 0xFA000000;
            // The blx pattern also has 0xA in these four bits, so it must be excluded first.
            const bool isB = !isBLX && ((instruction & 0x0F000000) == 0x0A000000);
            if ((isBL || isBLX) && thumbTarget) {
                // A call into Thumb code is a blx whatever was found: its H
                // bit carries bit 1 of the displacement.
                const uint32_t h = uint32_t((delta >> 1) & 1) << 24;
                // For delta 0x1003, that is 0x1002 plus the Thumb bit, h is 0x01000000 and imm24
                // is 0x400, giving 0xFB000400.
                newInstruction = 0xFA000000 | h | imm24;
            } else if (isBLX && !thumbTarget) {
                newInstruction = 0xEB000000 | imm24;
            } else if (isB && thumbTarget) {
                // A plain branch cannot change mode. With delta-only content the instruction keeps
                // its form and just takes the displacement.
                if (!deltaOnly)
                    throwf("no pc-rel bx arm instruction. Can't fix up branch to %s in %s",
                           referenceTargetAtomName(_state, fit), _atom->name());
                newInstruction = (instruction & 0xFF000000) | imm24;
            } else if (!isBL && !isBLX && !isB && thumbTarget) {
                throwf("don't know how to convert instruction %x referencing %s to thumb", instruction,
                       referenceTargetAtomName(_state, fit));
            } else {
                // The top byte holds the condition and the opcode, so a conditional branch stays
                // conditional.
                newInstruction = (instruction & 0xFF000000) | imm24;
            }
            set32LE(loc, newInstruction);
            break;
        }

        // Thumb 22-bit branches.
        case ka::Fixup::kindStoreTargetAddressThumbBranch22:
        case ka::Fixup::kindStoreThumbBranch22: {
            if (fit->kind == ka::Fixup::kindStoreTargetAddressThumbBranch22) {
                accumulator = addressOf(fit, &toTarget);
                thumbTarget = targetIsThumb(fit);
                if (thumbTarget)
                    accumulator |= 1;
                if (deltaOnly)
                    accumulator = 0;
            }
            instruction = get32LE(loc);
            // The mask leaves out bits 13 and 11 of the second halfword, which belong to the
            // displacement. Otherwise the same kind of branch would be recognized or not depending
            // on its distance.
            const uint32_t form = instruction & 0xD000F800;
            const bool isBL = form == 0xD000F000;
            const bool isBLX = form == 0xC000F000;
            const bool isBranch = form == 0x9000F000;
            // A branch to ARM code is measured from the word-aligned pc. A
            // call left to a relocation is too: the blx it becomes must keep
            // bit 1 of its displacement clear to be a valid instruction.
            if (!thumbTarget && (!deltaOnly || isBL || isBLX))
                accumulator = (accumulator & ~uint64_t(2)) | (place & 2);
            // Thumb's pc reads 4 ahead. For place 0x1002 and ARM target 0x2000 the line above
            // makes the accumulator 0x2002, and 0x2002 - 0x1006 = 0xFFC, the same as 0x2000 minus
            // the aligned pc 0x1004.
            delta = int64_t(accumulator - (place + 4));
            rangeCheckThumbBranch22(delta, fit);
            uint32_t opcode;
            if (thumb2()) {
                if (isBL || isBLX) {
                    // A call can be switched freely, so the target's mode alone picks bl or blx,
                    // whatever was found.
                    opcode = thumbTarget ? 0xD000F000 : 0xC000F000;
                } else if (isBranch) {
                    // A plain branch has no form that changes mode, so ARM targets are refused
                    // unless the content is delta-only.
                    if (!thumbTarget && !deltaOnly)
                        throwf("armv7 has no pc-rel bx thumb instruction. Can't fix up branch to %s in %s",
                               referenceTargetAtomName(_state, fit), _atom->name());
                    opcode = 0x9000F000;
                } else {
                    if (!thumbTarget)
                        throwf("don't know how to convert branch instruction %x referencing %s to bx", instruction,
                               referenceTargetAtomName(_state, fit));
                    opcode = 0x9000F000;
                }
                const uint32_t s = uint32_t(delta >> 24) & 1;
                // Bits 23 and 22 are stored relative to the sign: each J bit is 1 when its
                // displacement bit equals s. A short branch in either direction thus has both J
                // bits set.
                const uint32_t j1 = ((uint32_t(delta >> 23) & 1) == s) ? 1 : 0;
                const uint32_t j2 = ((uint32_t(delta >> 22) & 1) == s) ? 1 : 0;
                const uint32_t imm10 = uint32_t(delta >> 12) & 0x3FF;
                const uint32_t imm11 = uint32_t(delta >> 1) & 0x7FF;
                const uint32_t firstDisp = (s << 10) | imm10;
                const uint32_t secondDisp = (j1 << 13) | (j2 << 11) | imm11;
                // For a bl with delta 0xFFC, s and imm10 are 0, both J bits are 1 and imm11 is
                // 0x7FE, so the word is 0xFFFEF000. Its low half is the first halfword in memory.
                newInstruction = opcode | firstDisp | (secondDisp << 16);
            } else {
                // Without Thumb-2 the call opcode is replaced only when the mode has to change.
                if (isBL && !thumbTarget) {
                    opcode = 0xE800F000;
                } else if (isBLX && thumbTarget) {
                    opcode = 0xF800F000;
                } else if (isBranch) {
                    if (!thumbTarget && !deltaOnly)
                        throwf("armv6 has no pc-rel bx thumb instruction. Can't fix up branch to %s in %s",
                               referenceTargetAtomName(_state, fit), _atom->name());
                    opcode = 0x9000F000;
                } else {
                    // Forms that need no conversion, such as a bl to Thumb code, keep the top five
                    // bits of each halfword.
                    opcode = instruction & 0xF800F800;
                }
                // The displacement is split into two 11-bit parts: delta 0x12344 gives 0x12 and
                // 0x1A2, and 0x12000 + (0x1A2 << 1) restores it.
                const uint32_t firstDisp = uint32_t(delta >> 12) & 0x7FF;
                const uint32_t secondDisp = uint32_t(delta >> 1) & 0x7FF;
                newInstruction = opcode | firstDisp | (secondDisp << 16);
            }
            set32LE(loc, newInstruction);
            break;
        }
        }
    }
}

} // namespace

// The buffer must already hold the atom's content, because many stores merge with the bytes they
// find. Each call starts a new walk, so no accumulator or target passes from one atom to the next.
void OutputFile::applyFixUps(ka::Internal& state, uint64_t mhAddress, const ka::Atom* atom, uint8_t* buffer) {
    FixupWalk(*this, _options, state, _slotTargets, mhAddress, atom, buffer).run();
}

} // namespace tool
} // namespace ka
