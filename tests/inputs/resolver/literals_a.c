/* Uses a string and a double constant that another unit repeats with equal values. */
const char *stringA(void) { return "shared string"; }
double scaleA(double x) { return x * 3.25; }
int main(void) { return 0; }
