#ifndef KA_PASSES_GOT_H
#define KA_PASSES_GOT_H

class Options;
namespace ka {
class Atom;
class Internal;
struct Fixup;
} // namespace ka

namespace ka {
namespace passes {
namespace got {

void doPass(const Options& opts, ka::Internal& state);

// Whether `fixup` uses the global offset table for `targetOfGOT` (the target of
// its cluster, or NULL), and whether that use can do without a pointer.
bool gotFixup(const Options& opts, ka::Internal& state, const ka::Atom* targetOfGOT, const ka::Fixup* fixup,
              bool* optimizable);

} // namespace got
} // namespace passes
} // namespace ka

#endif
