// One string literal, equal to one of b.c's: when this unit comes first in a
// link, its copy is the one that stays.
const char *a(void) { return "beta"; }
