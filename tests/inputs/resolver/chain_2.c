/* Adds 1 to the result of three, so it needs a definition in turn. */
int three(void); int two(void) { return three() + 1; }
