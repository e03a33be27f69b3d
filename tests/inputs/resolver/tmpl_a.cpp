// Instantiates the template for int out of line; main returns 2.
template <class T> __attribute__((noinline)) T twice(T x) { return x + x; }
int useA(int v) { return twice(v); }
int main() { return useA(1); }
