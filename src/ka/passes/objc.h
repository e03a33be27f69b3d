#ifndef KA_PASSES_OBJC_H
#define KA_PASSES_OBJC_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace objc {

void doPass(const Options& opts, ka::Internal& state);

} // namespace objc
} // namespace passes
} // namespace ka

#endif
