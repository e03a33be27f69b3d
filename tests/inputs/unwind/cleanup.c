// C code built with -fexceptions: functions whose locals carry a cleanup
// attribute get an LSDA and the C personality routine; the others only call
// frames.
#include <stdio.h>

static int released;

static void release(int* slot) { released += *slot; }

// Calls through a pointer the compiler cannot see through, so each may throw.
static void quiet(int n) { (void)n; }
void (*volatile hook)(int) = quiet;
#define step(n) hook(n)

int cleanup_one(int n) {
    int slot __attribute__((cleanup(release))) = n;
    step(n);
    return slot;
}

int cleanup_two(int a, int b) {
    int first __attribute__((cleanup(release))) = a;
    step(a);
    int second __attribute__((cleanup(release))) = b;
    step(b);
    return first + second;
}

int cleanup_nested(int n) {
    int outer __attribute__((cleanup(release))) = n;
    for (int i = 0; i < n; ++i) {
        int inner __attribute__((cleanup(release))) = i;
        step(inner);
    }
    return outer;
}

int plain_leaf(int n) { return n * 3 + 1; }

int plain_caller(int n) {
    step(n);
    return plain_leaf(n) + 2;
}

long plain_big_frame(int n) {
    volatile char buffer[4096];
    buffer[n & 4095] = (char)n;
    step(buffer[0]);
    return buffer[n & 4095];
}

int plain_saves(int a, int b, int c, int d) {
    step(a);
    step(b);
    step(c);
    step(d);
    return a + b + c + d;
}

void report(int n) {
    if (n < 0)
        printf("negative %d\n", n);
}

int released_total(void) { return released; }
