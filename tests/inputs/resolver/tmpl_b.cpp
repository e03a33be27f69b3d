// Instantiates the same int version again, giving the link a duplicate to coalesce.
template <class T> __attribute__((noinline)) T twice(T x) { return x + x; }
int useB(int v) { return twice(v) + 1; }
