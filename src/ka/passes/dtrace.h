#ifndef KA_PASSES_DTRACE_H
#define KA_PASSES_DTRACE_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace dtrace {

void doPass(const Options& opts, ka::Internal& state);

} // namespace dtrace
} // namespace passes
} // namespace ka

#endif
