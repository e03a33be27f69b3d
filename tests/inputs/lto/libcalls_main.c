/* The static program of libcalls_code.c, on the programs' runtime (rt.c). */
#include "rt.h"

unsigned libcalls_run(unsigned seed);

int program_main(int argc, char** argv) {
    (void)argv;
    put_str("libcalls ");
    put_int((long)libcalls_run((unsigned)argc));
    put_nl();
    return 0;
}
