// A static program with a data pointer.
int counter = 1;
int* pcounter = &counter;

void start(void) {
    for (;;)
        *pcounter += 1;
}
