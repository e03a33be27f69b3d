/* Defines a global integer and a function that reads its current value. */
int bar = 3;
int foo(void) { return bar; }
