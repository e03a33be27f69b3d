// The executable whose main is in libentry: a global constructor that reads
// libbottom's data.
#include "libc.h"

#include "dyn.h"

__attribute__((constructor)) static void app_setup(void) { printf("app constructor, counter=%d\n", bottom_counter); }
