/* Entry point, output and exit for the test programs (see rt.h). */
#include "rt.h"

#ifdef __ELF__
#define ENTRY "_start"
#define CSYM(name) #name
#else /* Mach-O: C names carry a leading underscore; the entry is "start" */
#define ENTRY "start"
#define CSYM(name) "_" #name
#endif

/* The process starts with rsp pointing at argc, then the argv pointers. */
__asm__(".text\n"
        ".globl " ENTRY "\n" ENTRY ":\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call " CSYM(c_start) "\n"
        "  hlt\n");

/* Gives back the kernel's raw result, which is negative on failure; rcx and r11 are listed because
   the syscall instruction overwrites them. */
static long sys_write(int fd, const void* buf, unsigned long n) {
    long ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(1L), "D"((long)fd), "S"(buf), "d"(n) : "rcx", "r11", "memory");
    return ret;
}

void sys_exit(int code) {
    __asm__ volatile("syscall" : : "a"(231L), "D"((long)code) : "rcx", "r11", "memory");
    /* Keeps the function from returning, as its noreturn declaration promises. */
    for (;;) {
    }
}

void c_start(long* sp) {
    int argc = (int)sp[0];
    char** argv = (char**)(sp + 1);
    sys_exit(program_main(argc, argv));
}

/* Output gathers here until the buffer fills or put_nl runs; sys_exit does not flush, so a program
   must end its output with put_nl. */
static char out_buffer[4096];
static unsigned long out_used;

static void flush_out(void) {
    unsigned long done = 0;
    while (done < out_used) {
        long n = sys_write(1, out_buffer + done, out_used - done);
        /* A failed or empty write ends the loop, and the unwritten rest is dropped when out_used
           is reset. */
        if (n <= 0)
            break;
        done += (unsigned long)n;
    }
    out_used = 0;
}

static void put_char(char c) {
    /* Testing before the store keeps the index at 4095 or below. */
    if (out_used == sizeof(out_buffer))
        flush_out();
    out_buffer[out_used++] = c;
}

void put_str(const char* s) {
    while (*s)
        put_char(*s++);
}

void put_int(long v) {
    char digits[24];
    int n = 0;
    /* Negating as unsigned avoids signed overflow for the smallest long. */
    unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
    if (v < 0)
        put_char('-');
    /* Runs at least once so that 0 prints a digit; digits come out lowest first, hence the
       backward loop after it. */
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n > 0)
        put_char(digits[--n]);
}

void put_hex(unsigned long v) {
    static const char hex[] = "0123456789abcdef";
    int shift;
    put_str("0x");
    /* Skips leading zero digits but stops at shift 0, so 0 prints as 0x0. */
    for (shift = 60; shift > 0 && (v >> shift) == 0; shift -= 4) {
    }
    for (; shift >= 0; shift -= 4)
        put_char(hex[(v >> shift) & 0xF]);
}

/* The magnitude of v must fit in a long, and digits may be at most 18 or scale overflows. */
void put_fixed(double v, int digits) {
    long scale = 1;
    long whole, frac;
    int i;
    if (v < 0) {
        put_char('-');
        v = -v;
    }
    for (i = 0; i < digits; ++i)
        scale *= 10;
    whole = (long)v;
    frac = (long)((v - (double)whole) * (double)scale + 0.5);
    /* Rounding can carry into the whole part: 1.996 with 2 digits gives frac 100, which becomes
       2.00. */
    if (frac >= scale) {
        whole += 1;
        frac -= scale;
    }
    put_int(whole);
    if (digits > 0) {
        char buf[24];
        put_char('.');
        /* Filling from the end keeps leading zeros: frac 5 with 3 digits prints 005. */
        for (i = digits - 1; i >= 0; --i) {
            buf[i] = (char)('0' + frac % 10);
            frac /= 10;
        }
        for (i = 0; i < digits; ++i)
            put_char(buf[i]);
    }
}

void put_nl(void) {
    put_char('\n');
    flush_out();
}
