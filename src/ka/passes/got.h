#ifndef KA_PASSES_GOT_H
#define KA_PASSES_GOT_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace got {

void doPass(const Options& opts, ka::Internal& state);

} // namespace got
} // namespace passes
} // namespace ka

#endif
