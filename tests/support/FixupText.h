// Fixups as text, for tests that compare an atom's fixup clusters with a
// table: "offset kind binding target", where kind is the kind's name, and
// target is the bound name, the bound atom's name and address, or the addend
// of kinds that carry one. Test failures print a kind by its name too.
#ifndef KA_TEST_FIXUP_TEXT_H
#define KA_TEST_FIXUP_TEXT_H

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FixupKinds.h"
#include "ka.h"

namespace ka {
// How GoogleTest prints a kind: by name, by number when it has none.
inline void PrintTo(Fixup::Kind kind, std::ostream* out) {
    if (const char* name = fixupKindName(kind))
        *out << name;
    else
        *out << "kind " << unsigned(kind);
}
} // namespace ka

namespace katest {
namespace fixuptext {

// A kind without a name still gives text here, "kind " and its number, because PrintTo handles the
// null name. describe and fx both take their kind text from this one place, so a table and the
// atom under test spell a kind alike.
inline std::string kindText(ka::Fixup::Kind kind) {
    std::ostringstream out;
    ka::PrintTo(kind, &out);
    return out.str();
}

// These words are the ones a table passes to fx as its binding argument. Bindings without a case
// of their own share "slot", so the text cannot tell two of them apart.
inline const char* bindingName(ka::Fixup::TargetBinding b) {
    switch (b) {
    case ka::Fixup::bindingNone:
        return "none";
    case ka::Fixup::bindingByNameUnbound:
        return "name";
    case ka::Fixup::bindingDirectlyBound:
        return "direct";
    case ka::Fixup::bindingByContentBound:
        return "content";
    default:
        return "slot";
    }
}

// The result is compared as a whole string with what fx builds, so the separators, number bases
// and field order must stay the same in both functions. A change to one needs the same change to
// the other.
inline std::string describe(const ka::Fixup& f) {
    std::ostringstream out;
    // std::hex stays in force on a stream until it is reset. Without std::dec, an addend of -4
    // printed further down would come out as fffffffffffffffc.
    out << "0x" << std::hex << f.offsetInAtom << std::dec << " " << kindText(f.kind) << " " << bindingName(f.binding);
    // The binding is tested before the kind, and it decides which member of u is read. An addend
    // kind that is bound by name therefore prints the name, and its addend appears only when none
    // of the three target bindings applies.
    if (f.binding == ka::Fixup::bindingByNameUnbound)
        out << " " << f.u.name;
    else if (f.binding == ka::Fixup::bindingDirectlyBound || f.binding == ka::Fixup::bindingByContentBound)
        out << " " << (f.u.target->name() ? f.u.target->name() : "(unnamed)") << "@0x" << std::hex
            << f.u.target->objectAddress();
    else if (f.kind == ka::Fixup::kindAddAddend || f.kind == ka::Fixup::kindSubtractAddend)
        out << " " << int64_t(f.u.addend);
    // fx has no parameter for this, so a table puts the word into the target text: a target of
    // "_foo weak" matches a weak import of _foo.
    if (f.weakImport)
        out << " weak";
    return out.str();
}

// A null atom gives the same empty list as an atom without fixups, so a test that expects no
// fixups has to check the atom separately.
inline std::vector<std::string> fixupsOf(const ka::Atom* atom) {
    std::vector<std::string> result;
    if (atom == nullptr)
        return result;
    // The end pointer is exclusive. ImageAtom returns null for both ends when it has no fixups,
    // and the loop then does not run.
    for (const ka::Fixup* f = atom->fixupsBegin(); f != atom->fixupsEnd(); ++f)
        result.push_back(describe(*f));
    return result;
}

// Short names of the kinds the tables use.
constexpr ka::Fixup::Kind kFollowOn = ka::Fixup::kindFollowOn;
constexpr ka::Fixup::Kind kGroupFDE = ka::Fixup::kindGroupSubordinateFDE;
constexpr ka::Fixup::Kind kGroupLSDA = ka::Fixup::kindGroupSubordinateLSDA;
constexpr ka::Fixup::Kind kGroupPersonality = ka::Fixup::kindGroupSubordinatePersonality;
constexpr ka::Fixup::Kind kSetTarget = ka::Fixup::kindSetTargetAddress;
constexpr ka::Fixup::Kind kSubTarget = ka::Fixup::kindSubtractTargetAddress;
// For this kind and kSubAddend, describe prints the addend as a signed decimal, so a table writes
// "-4" and not a hexadecimal value.
constexpr ka::Fixup::Kind kAddAddend = ka::Fixup::kindAddAddend;
constexpr ka::Fixup::Kind kSubAddend = ka::Fixup::kindSubtractAddend;
constexpr ka::Fixup::Kind kLE16 = ka::Fixup::kindStoreLittleEndian16;
constexpr ka::Fixup::Kind kLE32 = ka::Fixup::kindStoreLittleEndian32;
constexpr ka::Fixup::Kind kLE64 = ka::Fixup::kindStoreLittleEndian64;
constexpr ka::Fixup::Kind kBranchPCRel8 = ka::Fixup::kindStoreX86BranchPCRel8;
constexpr ka::Fixup::Kind kBranchPCRel32 = ka::Fixup::kindStoreX86BranchPCRel32;
constexpr ka::Fixup::Kind kPCRel8 = ka::Fixup::kindStoreX86PCRel8;
constexpr ka::Fixup::Kind kPCRel16 = ka::Fixup::kindStoreX86PCRel16;
constexpr ka::Fixup::Kind kPCRel32 = ka::Fixup::kindStoreX86PCRel32;
constexpr ka::Fixup::Kind kPCRel32_1 = ka::Fixup::kindStoreX86PCRel32_1;
constexpr ka::Fixup::Kind kPCRel32_2 = ka::Fixup::kindStoreX86PCRel32_2;
constexpr ka::Fixup::Kind kPCRel32_4 = ka::Fixup::kindStoreX86PCRel32_4;
constexpr ka::Fixup::Kind kGOT = ka::Fixup::kindStoreX86PCRel32GOT;
constexpr ka::Fixup::Kind kARMBranch24 = ka::Fixup::kindStoreARMBranch24;
constexpr ka::Fixup::Kind kThumbBranch22 = ka::Fixup::kindStoreThumbBranch22;
constexpr ka::Fixup::Kind kARMLow16 = ka::Fixup::kindStoreARMLow16;
constexpr ka::Fixup::Kind kARMHigh16 = ka::Fixup::kindStoreARMHigh16;
constexpr ka::Fixup::Kind kThumbLow16 = ka::Fixup::kindStoreThumbLow16;
constexpr ka::Fixup::Kind kThumbHigh16 = ka::Fixup::kindStoreThumbHigh16;
// This short name does not follow the enumerator's: a failing comparison shows the text for
// kindDtraceExtraInfo.
constexpr ka::Fixup::Kind kDtraceProbe = ka::Fixup::kindDtraceExtraInfo;
// The probe-site names without a prefix are the x86 kinds; the ARM and Thumb ones below carry
// theirs.
constexpr ka::Fixup::Kind kProbeSite = ka::Fixup::kindStoreX86DtraceProbeSite;
constexpr ka::Fixup::Kind kIsEnabledSite = ka::Fixup::kindStoreX86DtraceIsEnabledSite;
constexpr ka::Fixup::Kind kARMProbeSite = ka::Fixup::kindStoreARMDtraceProbeSite;
constexpr ka::Fixup::Kind kARMIsEnabledSite = ka::Fixup::kindStoreARMDtraceIsEnabledSite;
constexpr ka::Fixup::Kind kThumbProbeSite = ka::Fixup::kindStoreThumbDtraceProbeSite;
constexpr ka::Fixup::Kind kThumbIsEnabledSite = ka::Fixup::kindStoreThumbDtraceIsEnabledSite;
constexpr ka::Fixup::Kind kDicStartJT32 = ka::Fixup::kindDataInCodeStartJT32;
constexpr ka::Fixup::Kind kDicEnd = ka::Fixup::kindDataInCodeEnd;
// The kTA prefix stands for kindStoreTargetAddress. These are other enumerators than the plain
// store kinds above, so kTALE32 and kLE32 cannot replace each other in a table.
constexpr ka::Fixup::Kind kTALE32 = ka::Fixup::kindStoreTargetAddressLittleEndian32;
constexpr ka::Fixup::Kind kTALE64 = ka::Fixup::kindStoreTargetAddressLittleEndian64;
constexpr ka::Fixup::Kind kTAPCRel32 = ka::Fixup::kindStoreTargetAddressX86PCRel32;
constexpr ka::Fixup::Kind kTABranch = ka::Fixup::kindStoreTargetAddressX86BranchPCRel32;
constexpr ka::Fixup::Kind kTAGOTLoad = ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad;
constexpr ka::Fixup::Kind kTATLVLoad = ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoad;
constexpr ka::Fixup::Kind kTAAbs32TLVLoad = ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoad;
constexpr ka::Fixup::Kind kTAARMBranch24 = ka::Fixup::kindStoreTargetAddressARMBranch24;
constexpr ka::Fixup::Kind kTAThumbBranch22 = ka::Fixup::kindStoreTargetAddressThumbBranch22;

// Builds one expected line in describe's layout: fx(16, kAddAddend, "none", "-4") starts with 0x10
// and ends with "none -4". The binding is plain text, so a misspelled one compiles and shows up
// only as a failed comparison.
inline std::string fx(unsigned offset, ka::Fixup::Kind kind, const char* binding, const std::string& target = "") {
    std::ostringstream out;
    out << "0x" << std::hex << offset << std::dec << " " << kindText(kind) << " " << binding;
    // An empty target adds no trailing space, which matches what describe gives for a fixup that
    // prints no target.
    if (!target.empty())
        out << " " << target;
    return out.str();
}

} // namespace fixuptext
} // namespace katest

#endif
