/* Returns its argument plus one and touches no other state. */
int bitcode_fn(int x) { return x + 1; }
