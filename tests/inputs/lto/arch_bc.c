/* Bitcode unit of the i386 and ARM links; arch_obj.c is the object unit.
 * Freestanding: nothing beyond what is declared here. */
int helper(int);
int value = 7;
static int twice(int x) { return x * 2; }
int compute(int x) { return helper(twice(x)) + value; }
