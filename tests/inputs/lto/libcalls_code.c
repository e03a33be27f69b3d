/* Built as bitcode: its struct copies, its zeroed struct and its block move
 * become calls to memcpy, memset and memmove only when code is generated,
 * so the bitcode itself names none of them (libcalls_lib.c defines them). */
struct record {
    unsigned v[96];
};

static struct record saved;

__attribute__((noinline)) static void fill(struct record* out, unsigned seed) {
    struct record r = {{0}};
    for (unsigned i = 0; i < seed % 7 * 13; i += 2)
        r.v[i] = seed * 31u + i;
    *out = r;
}

/* Inserts `value` at `at` in the first `count` slots, moving the rest up. */
__attribute__((noinline)) static void insert_at(unsigned* slots, unsigned count, unsigned at, unsigned value) {
    __builtin_memmove(slots + at + 1, slots + at, (count - at) * sizeof *slots);
    slots[at] = value;
}

unsigned libcalls_run(unsigned seed) {
    struct record r;
    fill(&r, seed);
    saved = r;
    insert_at(saved.v, 90, seed % 8, 1000u + seed);
    unsigned sum = 0;
    for (unsigned i = 0; i < 96; ++i)
        sum = sum * 33u + saved.v[i];
    return sum;
}
