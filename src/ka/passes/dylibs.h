#ifndef KA_PASSES_DYLIBS_H
#define KA_PASSES_DYLIBS_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace dylibs {

void doPass(const Options& opts, ka::Internal& state);

} // namespace dylibs
} // namespace passes
} // namespace ka

#endif
