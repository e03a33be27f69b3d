// libtop: allocation, sorting through function pointers, and calls into libbottom.
#include "libc.h"

#include "dyn.h"

static int by_value(const void* a, const void* b) {
    const struct item* x = a;
    const struct item* y = b;
    // Two comparisons give 1, 0 or -1; returning the difference as an int would make 0.25 and 0
    // compare equal.
    return (x->value > y->value) - (x->value < y->value);
}

static int by_name(const void* a, const void* b) {
    const struct item* x = a;
    const struct item* y = b;
    return strcmp(x->name, y->name);
}

struct item* top_make(int n) {
    struct item* items = malloc(sizeof(struct item) * (size_t)n);
    for (int i = 0; i < n; ++i) {
        items[i].value = (double)((i * 37) % 11) / 4.0;
        // The names are a permutation of n0 to n(n-1) unless n is a multiple of 7: with n = 7
        // every name is n0.
        snprintf(items[i].name, sizeof items[i].name, "n%d", (i * 7) % n);
    }
    // The caller owns the array and releases it with free.
    return items;
}

void top_sort(struct item* items, int n, int byName) {
    qsort(items, (size_t)n, sizeof *items, byName ? by_name : by_value);
}

void top_print(const struct item* items, int n) {
    char buf[64];
    for (int i = 0; i < n; ++i) {
        bottom_format(buf, sizeof buf, items[i].name, items[i].value);
        printf("%s%s", buf, i + 1 == n ? "\n" : " ");
    }
}

// A global constructor of a dylib; it runs after libbottom's -init routine.
static long total;
// Needs bottom_init to have run: 40 + 42 makes 82, but only 40 if ready were still 0.
__attribute__((constructor)) static void top_setup(void) { total = bottom_table[3] + bottom_ready(); }

long top_total(void) { return total; }
