// A file-local helper whose name another object uses too.
__attribute__((noinline)) static int helper(int x) { return x * 3; }
int use_a(int x) { return helper(x) + 1; }
