/* The archive member that the program's reference loads. */
int dup_fn(int x);

int used_fn(int x) { return dup_fn(x) * 2; }
