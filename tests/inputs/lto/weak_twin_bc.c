/* The bitcode half of weak_twin_obj.c: its own copy of the weak w, which
 * loses to the object's, and a function that calls it. */
__attribute__((weak)) int w(int x) { return x * 3 + 1; }

int g(int x) { return w(x) * 2; }
