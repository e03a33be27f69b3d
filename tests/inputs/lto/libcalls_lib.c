/* The program's own small C library: the copies and fills that code
 * generation calls for struct copies and block moves. Nothing in the
 * program's source calls them by name (see libcalls_code.c).
 * Built with LIBCALLS_CALLS_BITCODE, memset and libcalls_unused call
 * functions of bitcode (libcalls_hooks.c) that nothing else calls; the
 * program computes the same. */
typedef __SIZE_TYPE__ size_t;

#ifdef LIBCALLS_CALLS_BITCODE
unsigned char libcalls_fill_byte(int c);
int libcalls_unused_hook(int x);
#endif

/* Called only from memmove. */
__attribute__((noinline)) void libcalls_copy_down(unsigned char* d, const unsigned char* s, size_t n) {
    while (n != 0) {
        --n;
        d[n] = s[n];
    }
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    if (d <= s) {
        while (n--)
            *d++ = *s++;
    } else {
        libcalls_copy_down(d, s, n);
    }
    return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    unsigned char* d = dst;
#ifdef LIBCALLS_CALLS_BITCODE
    c = libcalls_fill_byte(c);
#endif
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

/* Reached by nothing: dead stripping removes it (and what it calls). */
int libcalls_unused(int x) {
#ifdef LIBCALLS_CALLS_BITCODE
    return libcalls_unused_hook(x) * 7;
#else
    return x * 7;
#endif
}
