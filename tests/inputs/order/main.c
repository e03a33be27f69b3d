// Functions, initialised data, small and large tentative definitions and a
// zero-filled array, all named by the order files of the tests.
int d_first = 1;
int d_second = 2;
int d_third = 3;
int c_small[4];
int c_big[256];
int z_fill[2] = {0};

void f_alpha(void) { __asm__ volatile("nop"); }
void f_beta(void) { __asm__ volatile("nop; nop"); }
void f_gamma(void) { __asm__ volatile("nop; nop; nop"); }

int main(void) {
    f_alpha();
    f_beta();
    f_gamma();
    return d_first + d_second + d_third + c_small[1] + c_big[2] + z_fill[1];
}
