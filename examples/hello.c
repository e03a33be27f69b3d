// The bundled example: a small program with a local call, a global variable
// and a string, compiled for x86_64 and linked by ka.
static int counter = 3;
const char* greeting = "hello from ka";

static int twice(int x) { return 2 * x; }

int compute(void) {
    return twice(counter) + (int)greeting[0];
}

int main(void) {
    return compute() & 0x7f;
}
