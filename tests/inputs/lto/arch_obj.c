/* Object unit of the i386 and ARM bitcode links. */
int compute(int);
extern int value;
int helper(int x) { return x + value; }
void start(void) {
    compute(3);
    for (;;) {
    }
}
