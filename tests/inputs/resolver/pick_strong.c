/* Defines pick strongly, so it takes precedence over a weak definition. */
int pick(void) { return 2; }
