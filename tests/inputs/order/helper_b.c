// A file-local helper whose name another object uses too.
__attribute__((noinline)) static int helper(int x) { return x * 5; }
int use_b(int x) { return helper(x) + 2; }
