// The native build's counterpart of hidden_resolver.s: an indirect function
// hidden in its library, whose resolver picks 2x + 1.
typedef int (*pick_fn)(int);
static int impl(int x) { return 2 * x + 1; }
static pick_fn choose_pick(void) { return impl; }
__attribute__((visibility("hidden"))) int pick(int) __attribute__((ifunc("choose_pick")));
