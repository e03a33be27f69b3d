#ifndef KA_PASSES_ORDER_H
#define KA_PASSES_ORDER_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace order {

void doPass(const Options& opts, ka::Internal& state);

} // namespace order
} // namespace passes
} // namespace ka

#endif
