#ifndef KA_PASSES_BRANCH_ISLAND_H
#define KA_PASSES_BRANCH_ISLAND_H

#include <cstdint>

#include "ka.h"

class Options;

namespace ka {
namespace passes {
namespace branch_island {

// A branch's final destination: the atom and the branch's addend.
struct TargetAndOffset {
    const ka::Atom* atom;
    uint32_t offset;
};

struct TargetAndOffsetComparor {
    bool operator()(const TargetAndOffset& l, const TargetAndOffset& r) const;
};

extern ka::Section _s_text_section;

// The code size from which islands are considered, and the greatest distance
// between two islands; both shrink when the code has Thumb branches.
uint64_t textSizeWhenMightNeedBranchIslands(const Options& opts, bool seenThumbBranch);
uint64_t maxDistanceBetweenIslands(const Options& opts, bool seenThumbBranch);

// A new island for region `islandRegion` that branches to `nextTarget` on its
// way to `finalTarget`.
ka::Atom* makeBranchIsland(const Options& opts, ka::Fixup::Kind kind, int islandRegion, const ka::Atom* nextTarget,
                           TargetAndOffset finalTarget);

void doPass(const Options& opts, ka::Internal& state);

} // namespace branch_island
} // namespace passes
} // namespace ka

#endif
