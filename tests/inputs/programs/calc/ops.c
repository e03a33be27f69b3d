/* Arithmetic, a switch over many cases, the weak definitions and the
 * second tentative definition of the "calc" program. */
#include "rt.h"

extern int counter;
int tally;

long add(long a, long b) { return a + b; }
long sub(long a, long b) { return a - b; }
long mul(long a, long b) { return a * b; }
long divide(long a, long b) { return b == 0 ? 0 : a / b; }

void bump(void) {
    tally += 1;
    counter += 10;
}

/* Both this file and data.c define pick weakly; the first in link order stays. */
__attribute__((weak)) int pick(void) { return 2; }
/* table.c defines mode strongly, which wins over this weak one. */
__attribute__((weak)) int mode(void) { return 10; }

double scaled(double x) { return x * 2.5 + 0.125; }

const char* shared_text(void) { return "shared text"; }

__attribute__((noinline)) static long twist(long v) { return (v << 3) ^ 0x55; }
__attribute__((noinline)) static long fold(long v) { return v * v - counter; }

long classify(int x) {
    switch (x) {
    case 0:
        return add(x, 100);
    case 1:
        return twist(x) + tally;
    case 2:
        return fold(x);
    case 3:
        return mul(x, counter);
    case 4:
        return sub(counter, x);
    case 5:
        return divide(1000, x);
    case 6:
        return twist(fold(x));
    case 7:
        return -x;
    default:
        return 999;
    }
}

const char* day_name(int d) {
    switch (d) {
    case 0: return "sun";
    case 1: return "mon";
    case 2: return "tue";
    case 3: return "wed";
    case 4: return "thu";
    case 5: return "fri";
    default: return "sat";
    }
}
