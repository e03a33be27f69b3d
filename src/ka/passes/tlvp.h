#ifndef KA_PASSES_TLVP_H
#define KA_PASSES_TLVP_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace tlvp {

void doPass(const Options& opts, ka::Internal& state);

} // namespace tlvp
} // namespace passes
} // namespace ka

#endif
