// The whole program of the per-architecture header test: an entry point
// that stores to a data word and spins.
int counter;

void start(void) {
    counter = 1;
    for (;;) {
    }
}
