/* Defines the same strong f as its siblings, told apart by returning 'b'. */
int f(void) { return 'b'; }
