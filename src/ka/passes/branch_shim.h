#ifndef KA_PASSES_BRANCH_SHIM_H
#define KA_PASSES_BRANCH_SHIM_H

#include "ka.h"

class Options;

namespace ka {
namespace passes {
namespace branch_shim {

// The atom a branch fixup is bound to; fails for a fixup without a target.
void extractTarget(const ka::Fixup& fixup, const ka::Internal& state, const ka::Atom** target);

void doPass(const Options& opts, ka::Internal& state);

} // namespace branch_shim
} // namespace passes
} // namespace ka

#endif
