/* Repeats the string and the factor 3.25 under different function names. */
const char *stringB(void) { return "shared string"; }
double scaleB(double x) { return x * 3.25; }
