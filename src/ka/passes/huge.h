#ifndef KA_PASSES_HUGE_H
#define KA_PASSES_HUGE_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace huge {

void doPass(const Options& opts, ka::Internal& state);

} // namespace huge
} // namespace passes
} // namespace ka

#endif
