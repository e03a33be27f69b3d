/* Defines f strongly, with a return value that identifies this copy. */
int f(void) { return 'a'; }
