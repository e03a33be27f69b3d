#include "ka.h"

namespace ka {

unsigned Fixup::storeWidth(Kind k) {
    switch (k) {
    case kindStore8:
    case kindStoreX86BranchPCRel8:
    case kindStoreX86PCRel8:
        return 1;
    case kindStoreLittleEndian16:
    case kindStoreBigEndian16:
    case kindStoreX86PCRel16:
        return 2;
    case kindStoreLittleEndianLow24of32:
    case kindStoreLittleEndian32:
    case kindStoreBigEndianLow24of32:
    case kindStoreBigEndian32:
    case kindStoreX86BranchPCRel32:
    case kindStoreX86PCRel32:
    case kindStoreX86PCRel32_1:
    case kindStoreX86PCRel32_2:
    case kindStoreX86PCRel32_4:
    case kindStoreX86PCRel32GOTLoad:
    case kindStoreX86PCRel32GOTLoadToLEA:
    case kindStoreX86PCRel32GOT:
    case kindStoreX86PCRel32TLVLoad:
    case kindStoreX86PCRel32TLVLoadToLEA:
    case kindStoreX86Abs32TLVLoad:
    case kindStoreX86Abs32TLVLoadToLEA:
    case kindStoreARMBranch24:
    case kindStoreThumbBranch22:
    case kindStoreARMLoad12:
    case kindStoreARMLow16:
    case kindStoreARMHigh16:
    case kindStoreThumbLow16:
    case kindStoreThumbHigh16:
    case kindStoreX86DtraceProbeSite:
    case kindStoreX86DtraceIsEnabledSite:
    case kindStoreARMDtraceProbeSite:
    case kindStoreARMDtraceIsEnabledSite:
    case kindStoreThumbDtraceProbeSite:
    case kindStoreThumbDtraceIsEnabledSite:
    case kindStoreTargetAddressLittleEndian32:
    case kindStoreTargetAddressBigEndian32:
    case kindStoreTargetTLVTemplateOffsetLittleEndian32:
    case kindStoreTargetAddressX86PCRel32:
    case kindStoreTargetAddressX86BranchPCRel32:
    case kindStoreTargetAddressX86PCRel32GOTLoad:
    case kindStoreTargetAddressX86PCRel32GOTLoadToLEA:
    case kindStoreTargetAddressX86PCRel32TLVLoad:
    case kindStoreTargetAddressX86PCRel32TLVLoadToLEA:
    case kindStoreTargetAddressX86Abs32TLVLoad:
    case kindStoreTargetAddressX86Abs32TLVLoadToLEA:
    case kindStoreTargetAddressARMBranch24:
    case kindStoreTargetAddressThumbBranch22:
    case kindStoreTargetAddressARMLoad12:
        return 4;
    case kindStoreLittleEndian64:
    case kindStoreBigEndian64:
    case kindStoreTargetAddressLittleEndian64:
    case kindStoreTargetAddressBigEndian64:
    case kindStoreTargetTLVTemplateOffsetLittleEndian64:
        return 8;
    default:
        return 0;
    }
}

void checkFixupClusters(const Atom& atom) {
    bool lastWasClusterEnd = true;
    uint32_t curClusterOffsetInAtom = 0;
    Fixup* last = NULL;
    // The atom's size is asked only when it has fixups: a link-edit atom
    // has none, and no size until its content is encoded.
    Fixup* const begin = atom.fixupsBegin();
    Fixup* const end = atom.fixupsEnd();
    const uint64_t size = (begin != end) ? atom.size() : 0;
    for (Fixup* fit = begin; fit != end; ++fit) {
        KA_ASSERT((fit->offsetInAtom <= atom.size()) || (fit->offsetInAtom == 0));
        // A store must fit inside its atom; markers may sit at its end.
        if (unsigned width = Fixup::storeWidth(fit->kind))
            KA_ASSERT(uint64_t(fit->offsetInAtom) + width <= size);
        if (fit->firstInCluster()) {
            KA_ASSERT(lastWasClusterEnd);
            curClusterOffsetInAtom = fit->offsetInAtom;
            lastWasClusterEnd = (fit->clusterSize == Fixup::cluster1of1);
        } else {
            KA_ASSERT(!lastWasClusterEnd);
            KA_ASSERT(fit->offsetInAtom == curClusterOffsetInAtom);
            lastWasClusterEnd = fit->lastInCluster();
        }
        if (fit->binding == Fixup::bindingDirectlyBound)
            KA_ASSERT(fit->u.target != NULL);
        last = fit;
    }
    if (last != NULL)
        KA_ASSERT_MSG(last->lastInCluster(), "last fixup was not end of cluster");
}

} // namespace ka
