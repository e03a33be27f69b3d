/* An archive member that nothing loads: main.c defines dup_fn itself. */
int dup_fn(int x) { return x + 7; }
