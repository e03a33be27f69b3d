#ifndef KA_PASSES_STUBS_H
#define KA_PASSES_STUBS_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace stubs {

void doPass(const Options& opts, ka::Internal& state);

} // namespace stubs
} // namespace passes
} // namespace ka

#endif
