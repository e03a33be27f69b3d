// Fixups as text, for tests that compare an atom's fixup clusters with a
// table: "offset kind binding target", where target is the bound name, the
// bound atom's name and address, or the addend of kinds that carry one.
#ifndef KA_TEST_FIXUP_TEXT_H
#define KA_TEST_FIXUP_TEXT_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ka.h"

namespace katest {
namespace fixuptext {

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

inline std::string describe(const ka::Fixup& f) {
    std::ostringstream out;
    out << "0x" << std::hex << f.offsetInAtom << std::dec << " " << unsigned(f.kind) << " " << bindingName(f.binding);
    if (f.binding == ka::Fixup::bindingByNameUnbound)
        out << " " << f.u.name;
    else if (f.binding == ka::Fixup::bindingDirectlyBound || f.binding == ka::Fixup::bindingByContentBound)
        out << " " << (f.u.target->name() ? f.u.target->name() : "(unnamed)") << "@0x" << std::hex
            << f.u.target->objectAddress();
    else if (f.kind == ka::Fixup::kindAddAddend || f.kind == ka::Fixup::kindSubtractAddend)
        out << " " << int64_t(f.u.addend);
    if (f.weakImport)
        out << " weak";
    return out.str();
}

inline std::vector<std::string> fixupsOf(const ka::Atom* atom) {
    std::vector<std::string> result;
    if (atom == nullptr)
        return result;
    for (const ka::Fixup* f = atom->fixupsBegin(); f != atom->fixupsEnd(); ++f)
        result.push_back(describe(*f));
    return result;
}

// The kinds by number, as the tables spell them.
enum : unsigned {
    kFollowOn = 1,
    kGroupFDE = 3,
    kGroupLSDA = 4,
    kGroupPersonality = 5,
    kSetTarget = 6,
    kSubTarget = 7,
    kAddAddend = 8,
    kSubAddend = 9,
    kLE16 = 14,
    kLE32 = 16,
    kLE64 = 17,
    kBranchPCRel8 = 22,
    kBranchPCRel32 = 23,
    kPCRel8 = 24,
    kPCRel16 = 25,
    kPCRel32 = 26,
    kPCRel32_1 = 27,
    kPCRel32_2 = 28,
    kPCRel32_4 = 29,
    kGOT = 32,
    kARMBranch24 = 37,
    kThumbBranch22 = 38,
    kARMLow16 = 40,
    kARMHigh16 = 41,
    kThumbLow16 = 42,
    kThumbHigh16 = 43,
    kDtraceProbe = 44,
    kProbeSite = 45,
    kIsEnabledSite = 46,
    kARMProbeSite = 47,
    kARMIsEnabledSite = 48,
    kThumbProbeSite = 49,
    kThumbIsEnabledSite = 50,
    kDicStartJT32 = 56,
    kDicEnd = 58,
    kTALE32 = 59,
    kTALE64 = 60,
    kTAPCRel32 = 65,
    kTABranch = 66,
    kTAGOTLoad = 67,
    kTATLVLoad = 69,
    kTAAbs32TLVLoad = 71,
    kTAARMBranch24 = 73,
    kTAThumbBranch22 = 74,
};

inline std::string fx(unsigned offset, unsigned kind, const char* binding, const std::string& target = "") {
    std::ostringstream out;
    out << "0x" << std::hex << offset << std::dec << " " << kind << " " << binding;
    if (!target.empty())
        out << " " << target;
    return out.str();
}

} // namespace fixuptext
} // namespace katest

#endif
