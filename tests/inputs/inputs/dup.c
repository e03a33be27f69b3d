/* Defines two constant functions; foo clashes with another strong foo in one link. */
int foo(void) { return 4; }
int other(void) { return 5; }
