/* Adds 1 to the result of two, so linking it needs a definition of two. */
int two(void); int one(void) { return two() + 1; }
