#include "FixupKinds.h"
#include "ka.h"

namespace ka {

unsigned Fixup::storeWidth(Kind k) { return fixupKind(k).width; }

namespace {

// The first rule of the cluster check that an atom of `size` bytes with the
// fixups from `begin` to `end` breaks, as the text the check fails with; NULL
// when it keeps them all. Clusters are well formed, every fixup lies inside
// the atom (markers may sit at its end) and every store fits in it.
const char* clusterFault(const Fixup* begin, const Fixup* end, uint64_t size) {
    bool lastWasClusterEnd = true;
    uint32_t curClusterOffsetInAtom = 0;
    for (const Fixup* fit = begin; fit != end; ++fit) {
        if ((fit->offsetInAtom > size) && (fit->offsetInAtom != 0))
            return "(fit->offsetInAtom <= atom.size()) || (fit->offsetInAtom == 0)";
        const unsigned width = Fixup::storeWidth(fit->kind);
        if ((width != 0) && (uint64_t(fit->offsetInAtom) + width > size))
            return "uint64_t(fit->offsetInAtom) + width <= size";
        if (fit->firstInCluster()) {
            if (!lastWasClusterEnd)
                return "lastWasClusterEnd";
            curClusterOffsetInAtom = fit->offsetInAtom;
            lastWasClusterEnd = (fit->clusterSize == Fixup::cluster1of1);
        } else {
            if (lastWasClusterEnd)
                return "!lastWasClusterEnd";
            if (fit->offsetInAtom != curClusterOffsetInAtom)
                return "fit->offsetInAtom == curClusterOffsetInAtom";
            lastWasClusterEnd = fit->lastInCluster();
        }
        if ((fit->binding == Fixup::bindingDirectlyBound) && (fit->u.target == NULL))
            return "fit->u.target != NULL";
    }
    if ((begin != end) && !(end - 1)->lastInCluster())
        return "last fixup was not end of cluster";
    return NULL;
}

} // namespace

void checkFixupClusters(const Atom& atom) {
    // The atom's size is asked only when it has fixups: a link-edit atom
    // has none, and no size until its content is encoded.
    const Fixup* const begin = atom.fixupsBegin();
    const Fixup* const end = atom.fixupsEnd();
    if (const char* fault = clusterFault(begin, end, (begin != end) ? atom.size() : 0))
        __assert_rtn(__func__, __FILE__, __LINE__, fault);
}

bool fixupClustersValid(const Fixup* begin, const Fixup* end, uint64_t size) {
    return clusterFault(begin, end, size) == NULL;
}

} // namespace ka
