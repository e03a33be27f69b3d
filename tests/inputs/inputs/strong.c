/* Gives weak_both a strong definition, which returns the constant 1. */
int weak_both(void) { return 1; }
