/* Entry point, output and exit of the slide test program, through raw
 * system calls of this machine. */
#include "slide.h"

/* The process starts with rsp pointing at argc, then the argv pointers. */
__asm__(".text\n"
        ".globl start\n"
        "start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call _c_start\n"
        "  hlt\n");

static void sys_write(const char* buf, unsigned long n) {
    long ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(1L), "D"(1L), "S"(buf), "d"(n) : "rcx", "r11", "memory");
}

static void sys_exit(int code) {
    __asm__ volatile("syscall" : : "a"(231L), "D"((long)code) : "rcx", "r11", "memory");
}

void c_start(long* sp) {
    sys_exit(program_main((int)sp[0], (char**)(sp + 1)));
    for (;;) {
    }
}

void put_str(const char* s) {
    unsigned long n = 0;
    while (s[n] != '\0')
        ++n;
    sys_write(s, n);
}

void put_int(long v) {
    char buf[24];
    int i = sizeof(buf);
    unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
    buf[--i] = '\0';
    do {
        buf[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0)
        buf[--i] = '-';
    put_str(&buf[i]);
}
