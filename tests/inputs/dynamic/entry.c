// libentry: a dylib that defines the program's main.
#include "libc.h"

#include "dyn.h"

int main(int argc, char** argv) {
    int n = argc + 2;
    struct item* items = top_make(n);
    top_sort(items, n, 1);
    top_print(items, n);
    free(items);
    printf("main of libentry: %s total=%ld\n", argv[argc - 1], top_total());
    return argc + 10;
}
