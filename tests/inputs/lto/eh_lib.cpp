// The bitcode half of the program: its own copy of checked(), never thrown
// through.
#include "eh_inline.h"

int doubled(int x) { return checked(x) + 1; }
