// What each fixup kind is, in one table: how many bytes it stores, whether it
// names the target whose address its cluster stores, whether it is measured
// from the place, which passes and link-edit tables care about it, what the
// passes rewrite it into, and how AtomPrint lists it. The writer, the
// resolver, the symbol table, the passes and AtomPrint read these properties
// here instead of listing kinds of their own; applying a kind's bytes stays
// with the writer. Each kind's name, for messages and test listings, is in a
// second table below.
#ifndef KA_FIXUP_KINDS_H
#define KA_FIXUP_KINDS_H

#include <cstdint>

#include "ka.h"

namespace ka {

struct FixupKindProperties {
    enum Flag : uint32_t {
        // The fixup names the target whose address its cluster stores (the
        // loader or a relocation may have to complete that address).
        kSetsTarget = 1u << 0,
        // A DTrace site: names its target only in relocatable output, where a
        // relocation keeps the call.
        kSetsTargetInObjectFile = 1u << 1,
        // Stores a displacement from the place.
        kPcRelative = 1u << 2,
        // A call that a kernel extension binds through an external relocation
        // at the call site: not pc-relative there.
        kKextCallSite = 1u << 3,
        // A branch that the stubs pass may send through a stub.
        kStubbableBranch = 1u << 4,
        // Dead stripping follows it to its target.
        kFollowedByDeadStripping = 1u << 5,
        // Stores a whole absolute address (a pointer for classic relocations).
        kAbsolutePointer = 1u << 6,
        // Its target lives and dies with the atom (call-frame entry, LSDA).
        kGroupSubordinate = 1u << 7,
        // Marks a data-in-code range.
        kDataInCode = 1u << 8,
        // A DTrace site or its provider information.
        kDtrace = 1u << 9,
        // A thread-local variable access that the thread-local pass turns into
        // an address computation or sends through a pointer.
        kTlvLoad = 1u << 10,
        // Ends a cluster's computation: the last such fixup of a cluster is
        // the one whose kind decides the relocation or loader record.
        kStoring = 1u << 11,
    };

    // When a store from __TEXT to another segment gives a split-segment entry.
    enum SplitSeg : uint8_t {
        kSplitSegNone = 0,
        kSplitSegAlways = 1,
        kSplitSegHigh16 = 2,          // with bits 12-15 of the value
        kSplitSegAfterDifference = 3, // only after a difference step in the atom
    };

    // What the GOT pass makes of the kind.
    enum GotUse : uint8_t {
        kGotNone = 0,
        kGotLoad = 1,   // a load that becomes an address computation when the target allows
        kGotAccess = 2, // always through a GOT entry
    };

    // What AtomPrint prints after the text.
    enum ListingOperand : uint8_t {
        kListNothing = 0,
        kListTarget = 1, // the target text, "%s"
        kListAddend = 2, // the addend, "%llX"
    };

    // Whether the branch island pass may send the branch through an island,
    // and in which instruction set: a Thumb branch reaches less far.
    enum IslandBranch : uint8_t {
        kIslandNone = 0,
        kIslandArm = 1,
        kIslandThumb = 2,
    };

    // What location a split-segment entry of the kind is, which decides its
    // group: 32-bit pointers and 32-bit pc-relative fields go into group 1,
    // 64-bit pointers into group 2, Thumb and ARM low-16 moves into groups 5
    // and 6, their high-16 moves into groups 0x10 and 0x20 plus the entry's
    // extra value. Each architecture takes some of them (its
    // `splitSegLocations`); an entry it does not take is warned about and
    // left out.
    enum SplitSegLocation : uint8_t {
        kSplitSegNoLocation = 0,
        kSplitSegPointer32 = 1,
        kSplitSegPcRel32 = 2,
        kSplitSegPointer64 = 3,
        kSplitSegThumbLow16 = 4,
        kSplitSegArmLow16 = 5,
        kSplitSegThumbHigh16 = 6,
        kSplitSegArmHigh16 = 7,
    };

    Fixup::Kind kind;
    // Bytes written at the place, 0 for the kinds that compute, mark or relate.
    uint8_t width;
    uint32_t flags;
    SplitSeg splitSeg;
    GotUse gotUse;
    // The address-computation form the GOT or thread-local pass rewrites a
    // load into; kindNone when there is none.
    Fixup::Kind addressForm;
    // The template-offset form of a thread-local descriptor's reference;
    // kindNone when there is none.
    Fixup::Kind templateOffsetForm;
    const char* listing;
    ListingOperand listingOperand;
    IslandBranch islandBranch = kIslandNone;
    SplitSegLocation splitSegLocation = kSplitSegNoLocation;

    constexpr bool has(Flag flag) const { return (flags & flag) != 0; }
};

namespace fixup_kinds {

typedef FixupKindProperties P;
typedef Fixup F;

constexpr uint32_t kTarget = P::kSetsTarget | P::kFollowedByDeadStripping;
constexpr uint32_t kStore = P::kStoring;
constexpr uint32_t kPcStore = P::kStoring | P::kPcRelative;
constexpr uint32_t kPointer = P::kStoring | P::kAbsolutePointer;
constexpr uint32_t kSite = P::kStoring | P::kDtrace | P::kSetsTargetInObjectFile;
constexpr uint32_t kMarker = P::kStoring | P::kDataInCode;

// One row per kind, in kind order.
inline constexpr FixupKindProperties kTable[] = {
    {F::kindNone, 0, P::kFollowedByDeadStripping, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone, "none",
     P::kListNothing},
    {F::kindFollowOn, 0, P::kFollowedByDeadStripping, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "followed by %s", P::kListTarget},
    {F::kindGroupSubordinate, 0, P::kFollowedByDeadStripping | P::kGroupSubordinate, P::kSplitSegNone, P::kGotNone,
     F::kindNone, F::kindNone, "group subordinate %s", P::kListTarget},
    {F::kindGroupSubordinateFDE, 0, P::kFollowedByDeadStripping | P::kGroupSubordinate, P::kSplitSegNone,
     P::kGotNone, F::kindNone, F::kindNone, "group subordinate FDE %s", P::kListTarget},
    {F::kindGroupSubordinateLSDA, 0, P::kFollowedByDeadStripping | P::kGroupSubordinate, P::kSplitSegNone,
     P::kGotNone, F::kindNone, F::kindNone, "group subordinate LSDA %s", P::kListTarget},
    // A personality routine is reached through a GOT entry and neither kept
    // alive nor taken along by its function.
    {F::kindGroupSubordinatePersonality, 0, 0, P::kSplitSegNone, P::kGotAccess, F::kindNone, F::kindNone,
     "group subordinate personality %s", P::kListTarget},
    {F::kindSetTargetAddress, 0, kTarget, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindSetTargetTLVTemplateOffset, "%s", P::kListTarget},
    {F::kindSubtractTargetAddress, 0, P::kFollowedByDeadStripping, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, " - %s", P::kListTarget},
    {F::kindAddAddend, 0, 0, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone, " + 0x%llX", P::kListAddend},
    {F::kindSubtractAddend, 0, 0, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone, " - 0x%llX",
     P::kListAddend},
    {F::kindSetTargetImageOffset, 0, 0, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "imageOffset(%s)", P::kListTarget},
    {F::kindSetTargetSectionOffset, 0, 0, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "sectionOffset(%s)", P::kListTarget},
    {F::kindSetTargetTLVTemplateOffset, 0, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "tlv template offset of %s", P::kListTarget},
    {F::kindStore8, 1, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone, ", then store byte",
     P::kListNothing},
    {F::kindStoreLittleEndian16, 2, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 16-bit little endian", P::kListNothing},
    {F::kindStoreLittleEndianLow24of32, 4, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store low 24-bit little endian", P::kListNothing},
    {F::kindStoreLittleEndian32, 4, kPointer, P::kSplitSegAfterDifference, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 32-bit little endian", P::kListNothing, P::kIslandNone, P::kSplitSegPointer32},
    {F::kindStoreLittleEndian64, 8, kPointer, P::kSplitSegAfterDifference, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 64-bit little endian", P::kListNothing, P::kIslandNone, P::kSplitSegPointer64},
    {F::kindStoreBigEndian16, 2, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 16-bit big endian", P::kListNothing},
    {F::kindStoreBigEndianLow24of32, 4, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store low 24-bit big endian", P::kListNothing},
    {F::kindStoreBigEndian32, 4, kPointer, P::kSplitSegAfterDifference, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 32-bit big endian", P::kListNothing},
    {F::kindStoreBigEndian64, 8, kPointer, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store 64-bit big endian", P::kListNothing},
    {F::kindStoreX86BranchPCRel8, 1, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 8-bit pcrel branch", P::kListNothing},
    {F::kindStoreX86BranchPCRel32, 4, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel branch", P::kListNothing},
    {F::kindStoreX86PCRel8, 1, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 8-bit pcrel", P::kListNothing},
    {F::kindStoreX86PCRel16, 2, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 16-bit pcrel", P::kListNothing},
    {F::kindStoreX86PCRel32, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32_1, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel from +1", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32_2, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel from +2", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32_4, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel from +4", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    // Only the combined form of a GOT load is a GOT use for the GOT pass.
    {F::kindStoreX86PCRel32GOTLoad, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindStoreX86PCRel32GOTLoadToLEA,
     F::kindNone, ", then store as x86 32-bit pcrel GOT load", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32GOTLoadToLEA, 4, kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel GOT load -> LEA", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32GOT, 4, kPcStore, P::kSplitSegAlways, P::kGotAccess, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel GOT access", P::kListNothing, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreX86PCRel32TLVLoad, 4, kPcStore | P::kTlvLoad, P::kSplitSegNone, P::kGotNone,
     F::kindStoreX86PCRel32TLVLoadToLEA, F::kindNone, ", then store as x86 32-bit pcrel TLV load", P::kListNothing},
    {F::kindStoreX86PCRel32TLVLoadToLEA, 4, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit pcrel TLV load", P::kListNothing},
    {F::kindStoreX86Abs32TLVLoad, 4, kStore | P::kTlvLoad, P::kSplitSegNone, P::kGotNone,
     F::kindStoreX86Abs32TLVLoadToLEA, F::kindNone, ", then store as x86 32-bit absolute TLV load", P::kListNothing},
    {F::kindStoreX86Abs32TLVLoadToLEA, 4, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as x86 32-bit absolute TLV load -> LEA", P::kListNothing},
    {F::kindStoreARMBranch24, 4, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as ARM 24-bit pcrel branch", P::kListNothing, P::kIslandArm},
    {F::kindStoreThumbBranch22, 4, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as Thumb 22-bit pcrel branch", P::kListNothing, P::kIslandThumb},
    {F::kindStoreARMLoad12, 4, kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     ", then store as ARM 12-bit pcrel load", P::kListNothing},
    {F::kindStoreARMLow16, 4, kStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store low-16 in ARM movw", P::kListNothing, P::kIslandNone, P::kSplitSegArmLow16},
    {F::kindStoreARMHigh16, 4, kStore, P::kSplitSegHigh16, P::kGotNone, F::kindNone, F::kindNone,
     ", then store high-16 in ARM movt", P::kListNothing, P::kIslandNone, P::kSplitSegArmHigh16},
    {F::kindStoreThumbLow16, 4, kStore, P::kSplitSegAlways, P::kGotNone, F::kindNone, F::kindNone,
     ", then store low-16 in Thumb movw", P::kListNothing, P::kIslandNone, P::kSplitSegThumbLow16},
    {F::kindStoreThumbHigh16, 4, kStore, P::kSplitSegHigh16, P::kGotNone, F::kindNone, F::kindNone,
     ", then store high-16 in Thumb movt", P::kListNothing, P::kIslandNone, P::kSplitSegThumbHigh16},
    {F::kindDtraceExtraInfo, 0, kStore | P::kDtrace, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "dtrace static probe extra info", P::kListNothing},
    {F::kindStoreX86DtraceProbeSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "x86 dtrace static probe site", P::kListNothing},
    {F::kindStoreX86DtraceIsEnabledSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "x86 dtrace static is-enabled site", P::kListNothing},
    {F::kindStoreARMDtraceProbeSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "ARM dtrace static probe site", P::kListNothing},
    {F::kindStoreARMDtraceIsEnabledSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "ARM dtrace static is-enabled site", P::kListNothing},
    {F::kindStoreThumbDtraceProbeSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "Thumb dtrace static probe site", P::kListNothing},
    {F::kindStoreThumbDtraceIsEnabledSite, 4, kSite, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "Thumb dtrace static is-enabled site", P::kListNothing},
    {F::kindLazyTarget, 0, kStore | P::kSetsTarget, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "lazy reference to external symbol %s", P::kListTarget},
    {F::kindSetLazyOffset, 0, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "offset of lazy binding info for %s", P::kListTarget},
    {F::kindDataInCodeStartData, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "start of data in code", P::kListNothing},
    {F::kindDataInCodeStartJT8, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "start of jump table 8 data in code", P::kListNothing},
    {F::kindDataInCodeStartJT16, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "start of jump table 16 data in code", P::kListNothing},
    {F::kindDataInCodeStartJT32, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "start of jump table 32 data in code", P::kListNothing},
    {F::kindDataInCodeStartJTA32, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "start of jump table absolute 32 data in code", P::kListNothing},
    {F::kindDataInCodeEnd, 0, kMarker, P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone,
     "end of data in code", P::kListNothing},
    {F::kindStoreTargetAddressLittleEndian32, 4, kTarget | kPointer, P::kSplitSegAfterDifference, P::kGotNone,
     F::kindNone, F::kindStoreTargetTLVTemplateOffsetLittleEndian32, "store 32-bit little endian address of %s",
     P::kListTarget, P::kIslandNone, P::kSplitSegPointer32},
    {F::kindStoreTargetAddressLittleEndian64, 8, kTarget | kPointer, P::kSplitSegAfterDifference, P::kGotNone,
     F::kindNone, F::kindStoreTargetTLVTemplateOffsetLittleEndian64, "store 64-bit little endian address of %s",
     P::kListTarget, P::kIslandNone, P::kSplitSegPointer64},
    {F::kindStoreTargetAddressBigEndian32, 4, kTarget | kPointer, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "store 32-bit big endian address of %s", P::kListTarget},
    {F::kindStoreTargetAddressBigEndian64, 8, kTarget | kPointer, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "store 64-bit big endian address of %s", P::kListTarget},
    // Offsets into the thread-local template: no address to complete.
    {F::kindStoreTargetTLVTemplateOffsetLittleEndian32, 4, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "tlv template offset of %s", P::kListTarget},
    {F::kindStoreTargetTLVTemplateOffsetLittleEndian64, 8, kStore, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "tlv template offset of %s", P::kListTarget},
    {F::kindStoreTargetAddressX86PCRel32, 4, kTarget | kPcStore, P::kSplitSegAlways, P::kGotNone, F::kindNone,
     F::kindNone, "x86 store 32-bit pc-rel address of %s", P::kListTarget, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreTargetAddressX86BranchPCRel32, 4, kTarget | kPcStore | P::kKextCallSite | P::kStubbableBranch,
     P::kSplitSegNone, P::kGotNone, F::kindNone, F::kindNone, "x86 store 32-bit pc-rel branch to %s",
     P::kListTarget},
    {F::kindStoreTargetAddressX86PCRel32GOTLoad, 4, kTarget | kPcStore, P::kSplitSegAlways, P::kGotLoad,
     F::kindStoreTargetAddressX86PCRel32GOTLoadToLEA, F::kindNone, "x86 store 32-bit pc-rel GOT load of %s",
     P::kListTarget, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreTargetAddressX86PCRel32GOTLoadToLEA, 4, kTarget | kPcStore, P::kSplitSegAlways, P::kGotNone,
     F::kindNone, F::kindNone, "x86 store 32-bit pc-rel lea of %s", P::kListTarget, P::kIslandNone, P::kSplitSegPcRel32},
    {F::kindStoreTargetAddressX86PCRel32TLVLoad, 4, kTarget | kPcStore | P::kTlvLoad, P::kSplitSegNone, P::kGotNone,
     F::kindStoreTargetAddressX86PCRel32TLVLoadToLEA, F::kindNone, "x86 store 32-bit pc-rel TLV load of %s",
     P::kListTarget},
    {F::kindStoreTargetAddressX86PCRel32TLVLoadToLEA, 4, kTarget | kPcStore, P::kSplitSegNone, P::kGotNone,
     F::kindNone, F::kindNone, "x86 store 32-bit pc-rel TLV lea of %s", P::kListTarget},
    {F::kindStoreTargetAddressX86Abs32TLVLoad, 4, kTarget | kStore | P::kTlvLoad, P::kSplitSegNone, P::kGotNone,
     F::kindStoreTargetAddressX86Abs32TLVLoadToLEA, F::kindNone, "x86 store 32-bit absolute TLV load of %s",
     P::kListTarget},
    // The immediate the load becomes is the variable's absolute address: a
    // slidable image must rebase it, as it does the two-fixup form.
    {F::kindStoreTargetAddressX86Abs32TLVLoadToLEA, 4, kTarget | kStore, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "x86 store 32-bit absolute TLV lea of %s", P::kListTarget},
    {F::kindStoreTargetAddressARMBranch24, 4, kTarget | kPcStore | P::kStubbableBranch, P::kSplitSegNone,
     P::kGotNone, F::kindNone, F::kindNone, "ARM store 24-bit pc-rel branch to %s", P::kListTarget, P::kIslandArm},
    {F::kindStoreTargetAddressThumbBranch22, 4, kTarget | kPcStore | P::kStubbableBranch, P::kSplitSegNone,
     P::kGotNone, F::kindNone, F::kindNone, "Thumb store 22-bit pc-rel branch to %s", P::kListTarget,
     P::kIslandThumb},
    // The one-instruction stub's load of its lazy pointer: dead stripping
    // does not follow it.
    {F::kindStoreTargetAddressARMLoad12, 4, P::kSetsTarget | kPcStore, P::kSplitSegNone, P::kGotNone, F::kindNone,
     F::kindNone, "ARM store 12-bit pc-rel branch to %s", P::kListTarget},
};

static_assert(sizeof(kTable) / sizeof(kTable[0]) == Fixup::kindCount, "one row per fixup kind");

constexpr bool rowsInKindOrder() {
    for (unsigned i = 0; i < Fixup::kindCount; ++i)
        if (kTable[i].kind != i)
            return false;
    return true;
}
static_assert(rowsInKindOrder(), "the rows follow the kind values");

// Every kind after the offset steps ends a cluster's computation.
constexpr bool storingAfterOffsetSteps() {
    for (unsigned i = 0; i < Fixup::kindCount; ++i)
        if (kTable[i].has(P::kStoring) != (i > F::kindSetTargetSectionOffset))
            return false;
    return true;
}
static_assert(storingAfterOffsetSteps(), "the storing kinds are those after the offset steps");

// A kind with a split-segment location is one that gives entries.
constexpr bool splitSegLocationsGiveEntries() {
    for (unsigned i = 0; i < Fixup::kindCount; ++i)
        if (kTable[i].splitSegLocation != P::kSplitSegNoLocation && kTable[i].splitSeg == P::kSplitSegNone)
            return false;
    return true;
}
static_assert(splitSegLocationsGiveEntries(), "every split-segment location gives entries");

// Each kind's name, its enumerator's without "kind", in kind order: for
// messages and test listings.
struct FixupKindName {
    Fixup::Kind kind;
    const char* name;
};

#define KA_KIND_NAME(name) {F::kind##name, #name}
inline constexpr FixupKindName kNames[] = {
    KA_KIND_NAME(None), KA_KIND_NAME(FollowOn), KA_KIND_NAME(GroupSubordinate), KA_KIND_NAME(GroupSubordinateFDE),
    KA_KIND_NAME(GroupSubordinateLSDA), KA_KIND_NAME(GroupSubordinatePersonality), KA_KIND_NAME(SetTargetAddress),
    KA_KIND_NAME(SubtractTargetAddress), KA_KIND_NAME(AddAddend), KA_KIND_NAME(SubtractAddend),
    KA_KIND_NAME(SetTargetImageOffset), KA_KIND_NAME(SetTargetSectionOffset),
    KA_KIND_NAME(SetTargetTLVTemplateOffset), KA_KIND_NAME(Store8), KA_KIND_NAME(StoreLittleEndian16),
    KA_KIND_NAME(StoreLittleEndianLow24of32), KA_KIND_NAME(StoreLittleEndian32), KA_KIND_NAME(StoreLittleEndian64),
    KA_KIND_NAME(StoreBigEndian16), KA_KIND_NAME(StoreBigEndianLow24of32), KA_KIND_NAME(StoreBigEndian32),
    KA_KIND_NAME(StoreBigEndian64), KA_KIND_NAME(StoreX86BranchPCRel8), KA_KIND_NAME(StoreX86BranchPCRel32),
    KA_KIND_NAME(StoreX86PCRel8), KA_KIND_NAME(StoreX86PCRel16), KA_KIND_NAME(StoreX86PCRel32),
    KA_KIND_NAME(StoreX86PCRel32_1), KA_KIND_NAME(StoreX86PCRel32_2), KA_KIND_NAME(StoreX86PCRel32_4),
    KA_KIND_NAME(StoreX86PCRel32GOTLoad), KA_KIND_NAME(StoreX86PCRel32GOTLoadToLEA), KA_KIND_NAME(StoreX86PCRel32GOT),
    KA_KIND_NAME(StoreX86PCRel32TLVLoad), KA_KIND_NAME(StoreX86PCRel32TLVLoadToLEA),
    KA_KIND_NAME(StoreX86Abs32TLVLoad), KA_KIND_NAME(StoreX86Abs32TLVLoadToLEA), KA_KIND_NAME(StoreARMBranch24),
    KA_KIND_NAME(StoreThumbBranch22), KA_KIND_NAME(StoreARMLoad12), KA_KIND_NAME(StoreARMLow16),
    KA_KIND_NAME(StoreARMHigh16), KA_KIND_NAME(StoreThumbLow16), KA_KIND_NAME(StoreThumbHigh16),
    KA_KIND_NAME(DtraceExtraInfo), KA_KIND_NAME(StoreX86DtraceProbeSite), KA_KIND_NAME(StoreX86DtraceIsEnabledSite),
    KA_KIND_NAME(StoreARMDtraceProbeSite), KA_KIND_NAME(StoreARMDtraceIsEnabledSite),
    KA_KIND_NAME(StoreThumbDtraceProbeSite), KA_KIND_NAME(StoreThumbDtraceIsEnabledSite), KA_KIND_NAME(LazyTarget),
    KA_KIND_NAME(SetLazyOffset), KA_KIND_NAME(DataInCodeStartData), KA_KIND_NAME(DataInCodeStartJT8),
    KA_KIND_NAME(DataInCodeStartJT16), KA_KIND_NAME(DataInCodeStartJT32), KA_KIND_NAME(DataInCodeStartJTA32),
    KA_KIND_NAME(DataInCodeEnd), KA_KIND_NAME(StoreTargetAddressLittleEndian32),
    KA_KIND_NAME(StoreTargetAddressLittleEndian64), KA_KIND_NAME(StoreTargetAddressBigEndian32),
    KA_KIND_NAME(StoreTargetAddressBigEndian64), KA_KIND_NAME(StoreTargetTLVTemplateOffsetLittleEndian32),
    KA_KIND_NAME(StoreTargetTLVTemplateOffsetLittleEndian64), KA_KIND_NAME(StoreTargetAddressX86PCRel32),
    KA_KIND_NAME(StoreTargetAddressX86BranchPCRel32), KA_KIND_NAME(StoreTargetAddressX86PCRel32GOTLoad),
    KA_KIND_NAME(StoreTargetAddressX86PCRel32GOTLoadToLEA), KA_KIND_NAME(StoreTargetAddressX86PCRel32TLVLoad),
    KA_KIND_NAME(StoreTargetAddressX86PCRel32TLVLoadToLEA), KA_KIND_NAME(StoreTargetAddressX86Abs32TLVLoad),
    KA_KIND_NAME(StoreTargetAddressX86Abs32TLVLoadToLEA), KA_KIND_NAME(StoreTargetAddressARMBranch24),
    KA_KIND_NAME(StoreTargetAddressThumbBranch22), KA_KIND_NAME(StoreTargetAddressARMLoad12),
};
#undef KA_KIND_NAME

static_assert(sizeof(kNames) / sizeof(kNames[0]) == Fixup::kindCount, "one name per fixup kind");

constexpr bool namesInKindOrder() {
    for (unsigned i = 0; i < Fixup::kindCount; ++i)
        if (kNames[i].kind != i)
            return false;
    return true;
}
static_assert(namesInKindOrder(), "the names follow the kind values");

// A kind value outside the enumeration (only a damaged fixup has one) has no
// properties and no text.
inline constexpr FixupKindProperties kUnknown = {F::kindNone, 0, 0, P::kSplitSegNone, P::kGotNone, F::kindNone,
                                                 F::kindNone, "", P::kListNothing};

} // namespace fixup_kinds

inline const FixupKindProperties& fixupKind(Fixup::Kind kind) {
    return kind < Fixup::kindCount ? fixup_kinds::kTable[kind] : fixup_kinds::kUnknown;
}

inline bool fixupKindHas(Fixup::Kind kind, FixupKindProperties::Flag flag) { return fixupKind(kind).has(flag); }

// The branches the branch island pass handles, and their instruction set.
inline FixupKindProperties::IslandBranch islandBranch(Fixup::Kind kind) { return fixupKind(kind).islandBranch; }

// The kind's name ("StoreX86PCRel32"), or NULL for a value outside the enumeration.
inline const char* fixupKindName(Fixup::Kind kind) {
    return kind < Fixup::kindCount ? fixup_kinds::kNames[kind].name : nullptr;
}

// The split-segment location of a store of `kind` on an architecture that
// takes the locations in `accepted` (bit 1 << location each, the
// architecture's `splitSegLocations`); kSplitSegNoLocation when it takes none
// there.
inline FixupKindProperties::SplitSegLocation splitSegLocation(Fixup::Kind kind, uint32_t accepted) {
    const FixupKindProperties::SplitSegLocation location = fixupKind(kind).splitSegLocation;
    return (accepted & (1u << location)) != 0 ? location : FixupKindProperties::kSplitSegNoLocation;
}

// Whether a fixup of `kind` names the target of its cluster, in relocatable
// output (`objectFile`) or in a final image.
inline bool fixupSetsTarget(Fixup::Kind kind, bool objectFile) {
    const FixupKindProperties& k = fixupKind(kind);
    if (k.has(FixupKindProperties::kSetsTargetInObjectFile))
        return objectFile;
    return k.has(FixupKindProperties::kSetsTarget);
}

// What an addend step adds to a cluster's accumulator (0 for other kinds).
inline int64_t addendStep(const Fixup& fixup) {
    if (fixup.kind == Fixup::kindAddAddend)
        return int64_t(fixup.u.addend);
    if (fixup.kind == Fixup::kindSubtractAddend)
        return int64_t(0 - fixup.u.addend);
    return 0;
}

} // namespace ka

#endif
