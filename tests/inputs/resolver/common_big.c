/* Defines g tentatively as four ints, larger than the single int that main reads. */
int g[4];
int *big(void) { return g; }
