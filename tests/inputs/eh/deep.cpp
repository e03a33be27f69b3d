// The main executable's recursion: each level holds a traced local whose
// destructor runs whether the level returns or an exception passes it.
#include "eh.h"

namespace {

struct Tracer {
    Tracer(const char* n, int d) : name(n), depth(d) { std::printf("enter %s %d\n", name, depth); }
    ~Tracer() { std::printf("leave %s %d\n", name, depth); }
    const char* name;
    int depth;
};

// Called back from libeh: throws itself for 7, else through libeh.
void step(int what) {
    Tracer t("step", what);
    if (what == 7)
        throw IoError(70);
    failWith(what);
}

} // namespace

void deep(int depth, int what) {
    Tracer t("deep", depth);
    if (depth == 0) {
        const int handled = guarded(step, what);
        if (handled != 0)
            std::printf("deep: guarded handled %d\n", handled);
        return;
    }
    deep(depth - 1, what);
}
