/* Defines common_name as a function returning 6, not as data. */
int common_name(void) { return 6; }
