/* The ordinary-object half of the program of lto_boundary_bc.c. */
#include "rt.h"

int called_from_object(int x);

int only_from_bitcode(int x) { return called_from_object(x) + 40; }
int weak_overridden(void) { return 2; }
