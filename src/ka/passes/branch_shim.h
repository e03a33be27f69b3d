#ifndef KA_PASSES_BRANCH_SHIM_H
#define KA_PASSES_BRANCH_SHIM_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace branch_shim {

void doPass(const Options& opts, ka::Internal& state);

} // namespace branch_shim
} // namespace passes
} // namespace ka

#endif
