// Linked into a test program whose own leaks are counted: the programs it
// runs (the linker, imagelint) keep what they make until they exit, by
// design, so they are started without the leak check. The sanitizer runtime
// has read this process's options before this runs.
#include <cstdlib>

namespace {
struct ChildrenWithoutLeakCheck {
    ChildrenWithoutLeakCheck() { ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1); }
} childrenWithoutLeakCheck;
} // namespace
