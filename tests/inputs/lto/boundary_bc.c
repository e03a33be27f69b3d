/* The bitcode half of a program whose names cross between bitcode and an
 * ordinary object (lto_boundary_obj.c). */
#include "rt.h"

int only_from_bitcode(int x);  /* defined in the object, used only here */
int weak_overridden(void);

/* Small and static: optimised away into its caller. */
static int bitcode_static_helper(int x) { return x * 3 + 1; }

/* Called only from the object. */
int called_from_object(int x) { return bitcode_static_helper(x) + 2; }

/* Referenced by nobody: vanishes unless exported. */
int unreferenced_global(int x) { return x ^ 0x5a5a; }
int exported_global(int x) { return x ^ 0x1234; }

/* The object's strong definition wins over this one. */
__attribute__((weak)) int weak_overridden(void) { return 1; }

int program_main(int argc, char** argv) {
    (void)argv;
    put_str("from object ");
    put_int(only_from_bitcode(argc));
    put_str(" weak ");
    put_int(weak_overridden());
    put_nl();
    return 0;
}
