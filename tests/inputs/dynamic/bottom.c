// libbottom: string formatting, a data table the program reads through its
// GOT, an -init routine and a resolver function.
#include "libc.h"

#include "dyn.h"

int bottom_counter = 7;
int bottom_table[4] = {10, 20, 30, 40};
static int ready;

// Named by -init when this dylib is linked.
void bottom_init(void) {
    ready = 42;
    bottom_counter += 100;
}

int bottom_ready(void) { return ready; }

int bottom_format(char* buf, int size, const char* name, double value) {
    bottom_counter++;
    return snprintf(buf, (size_t)size, "[%s=%.3f]", name, value);
}

static unsigned hash_djb(const char* s) {
    unsigned h = 5381;
    while (*s)
        h = h * 33 + (unsigned char)*s++;
    return h;
}

typedef unsigned (*hash_fn)(const char*);
hash_fn choose_hash(void) { return hash_djb; }

// fast_hash is a resolver function: its first call runs choose_hash, whose
// answer is the implementation.
#ifdef __ELF__
unsigned fast_hash(const char*) __attribute__((ifunc("choose_hash")));
#elif defined(__thumb__)
__asm__(".text\n.globl _fast_hash\n.symbol_resolver _fast_hash\n.thumb_func _fast_hash\n_fast_hash:\n\tb.w _choose_hash\n");
#elif defined(__arm__)
__asm__(".text\n.globl _fast_hash\n.symbol_resolver _fast_hash\n_fast_hash:\n\tb _choose_hash\n");
#else
__asm__(".text\n.globl _fast_hash\n.symbol_resolver _fast_hash\n_fast_hash:\n\tjmp _choose_hash\n");
#endif
