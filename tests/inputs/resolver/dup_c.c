/* A third strong definition of f, recognisable by its result 'c'. */
int f(void) { return 'c'; }
