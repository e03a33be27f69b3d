// Instantiates both the long and the int version: useC(3) is 6 + 6 = 12.
template <class T> __attribute__((noinline)) T twice(T x) { return x + x; }
long useC(long v) { return twice(v) + twice(int(v)); }
