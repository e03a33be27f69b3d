#ifndef KA_PASSES_BRANCH_ISLAND_H
#define KA_PASSES_BRANCH_ISLAND_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace branch_island {

void doPass(const Options& opts, ka::Internal& state);

} // namespace branch_island
} // namespace passes
} // namespace ka

#endif
