// What the system library provides that the host's C library of the
// runner's width lacks by the same name: the compiler's run-time helpers
// (64-bit division on the 32-bit architectures; on armv7 also 32-bit
// division and the soft-float arithmetic that armv7 code calls), and on
// armv7 the floating-point functions of the C library in the base calling
// convention, which passes doubles in core registers as armv7 images do.
#ifndef KARUNNER_HELPERS_H
#define KARUNNER_HELPERS_H

#include <string>

namespace karunner {

// The runner's own definition of the system-library name `name` (with its
// leading underscore), or null when the host library answers for it.
const void* runtimeHelper(const std::string& name);

} // namespace karunner

#endif
