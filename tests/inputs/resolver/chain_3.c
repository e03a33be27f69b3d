/* Ends the chain of calls with a constant and needs no further symbol. */
int three(void) { return 3; }
