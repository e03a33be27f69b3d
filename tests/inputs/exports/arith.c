/* Exports without references between them, for a dylib of each architecture. */
int add1(int x) { return x + 1; }
int twice(int x) { return 2 * x; }
const int answer = 42;
__attribute__((weak)) int weak_def(void) { return 5; }
