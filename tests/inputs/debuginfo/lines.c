/*
 * Adds up twice(i) + scaled(i), which is 5i once main sets hidden, so sum_up(4) gives 30.
 */
#include "helper.h"

int counter = 3;
static int hidden;

int twice(int x) {
    int y = x * 2;
    return y + hidden;
}

int sum_up(int a) {
    int s = 0;
    for (int i = 0; i < a; ++i)
        s += twice(i) + scaled(i);
    counter = s;
    return s;
}

int main(void) {
    hidden = 1;
    return sum_up(4) == 0;
}
