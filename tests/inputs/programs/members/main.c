/* A program whose bitcode archive (prog_members_bc.a) holds a member that
 * defines a function this object defines too (dup.c): the member is never
 * loaded, so its definition takes no part, also under -ObjC, which reads
 * every member. */
#include "rt.h"

int used_fn(int x);

int dup_fn(int x) { return x + 1000; }

int program_main(int argc, char** argv) {
    (void)argv;
    put_str("used_fn ");
    put_int(used_fn(argc));
    put_nl();
    return 0;
}
