// The main program: stdio, allocation and sorting through the two dylibs, a
// global constructor, a weak definition called through its stub, weak
// imports from an absent dylib, data imported through the GOT, a pointer
// into a dylib's data, a call to a resolver function, and doubles passed to
// and returned from the C library.
#include "libc.h"

#include "dyn.h"

int twice(int);

static int early;
__attribute__((constructor)) static void setup(void) { early = bottom_ready() + 1; }

__attribute__((weak, noinline)) int hook(int x) { return x * 3; }

int (*compare)(const char*, const char*) = strcmp;
int* third = &bottom_table[2];

int main(int argc, char** argv) {
    // The first call through each stub takes a double and a string.
    printf("%.2f %s early=%d counter=%d argc=%d\n", 2.5, "start", early, bottom_counter, argc);
    int n = 5 + argc;
    struct item* items = top_make(n);
    top_sort(items, n, 0);
    top_print(items, n);
    top_sort(items, n, 1);
    top_print(items, n);
    free(items);
    printf("absent=%s/%s hook=%d twice=%d counter=%d\n", absent_function ? "present" : "missing",
           &absent_data ? "present" : "missing", hook(5), twice(4), bottom_counter);
    if (absent_function)
        printf("absent says %d\n", absent_function(9));
    printf("third=%d compare=%d\n", *third, compare("abc", "abd") < 0);
    for (int i = 1; i < argc; ++i)
        printf("hash(%s)=%u\n", argv[i], fast_hash(argv[i]));
    // Doubles through a C library function and a math function.
    printf("pow=%.4f strtod=%.3f\n", pow(1.5, argc + 1), strtod("12.625", 0) * argc);
    fprintf(stdout, "top_total=%ld\n", top_total());
    return 3;
}
