#ifndef KA_PASSES_DTRACE_H
#define KA_PASSES_DTRACE_H

class Options;
namespace ka { class Internal; }

namespace ka {
namespace passes {
namespace dtrace {

// Gives every DTrace provider of the image a DOF section built by the DTrace
// library, and records in it where the provider's probe sites are.
void doPass(const Options& opts, ka::Internal& state);

// The path of the DTrace library the pass opens: a build setting
// (KA_DTRACE_LIBRARY), defined alone in dtrace_library.cpp so that a program
// may link its own definition in place of the default one.
const char* libraryPath();

} // namespace dtrace
} // namespace passes
} // namespace ka

#endif
