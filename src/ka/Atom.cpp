#include "FixupKinds.h"
#include "ka.h"

namespace ka {

unsigned Fixup::storeWidth(Kind k) { return fixupKind(k).width; }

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
        KA_ASSERT_MSG((fit->offsetInAtom <= size) || (fit->offsetInAtom == 0),
                      "(fit->offsetInAtom <= atom.size()) || (fit->offsetInAtom == 0)");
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

bool fixupClustersValid(const Fixup* begin, const Fixup* end, uint64_t size) {
    bool lastWasClusterEnd = true;
    uint32_t curClusterOffsetInAtom = 0;
    for (const Fixup* fit = begin; fit != end; ++fit) {
        if ((fit->offsetInAtom > size) && (fit->offsetInAtom != 0))
            return false;
        const unsigned width = Fixup::storeWidth(fit->kind);
        if ((width != 0) && (uint64_t(fit->offsetInAtom) + width > size))
            return false;
        if (fit->firstInCluster()) {
            if (!lastWasClusterEnd)
                return false;
            curClusterOffsetInAtom = fit->offsetInAtom;
            lastWasClusterEnd = (fit->clusterSize == Fixup::cluster1of1);
        } else {
            if (lastWasClusterEnd || (fit->offsetInAtom != curClusterOffsetInAtom))
                return false;
            lastWasClusterEnd = fit->lastInCluster();
        }
        if ((fit->binding == Fixup::bindingDirectlyBound) && (fit->u.target == NULL))
            return false;
    }
    return (begin == end) || (end - 1)->lastInCluster();
}

} // namespace ka
