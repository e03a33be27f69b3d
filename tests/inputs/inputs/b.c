/* Returns the constant 2 and refers to no other symbol. */
int baz(void) { return 2; }
