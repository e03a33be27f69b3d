#ifndef KA_PASSES_COMPACT_UNWIND_H
#define KA_PASSES_COMPACT_UNWIND_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace compact_unwind {

void doPass(const Options& opts, ka::Internal& state);

} // namespace compact_unwind
} // namespace passes
} // namespace ka

#endif
