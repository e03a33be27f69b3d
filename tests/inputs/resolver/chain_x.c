/* Defines a function that no unit of the chain calls. */
int unrelated(void) { return 9; }
