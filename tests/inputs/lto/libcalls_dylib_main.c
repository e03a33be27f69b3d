/* A main executable that calls libcalls_run in a dylib; it prints what
 * libcalls_main.c prints. */
int printf(const char*, ...);
unsigned libcalls_run(unsigned seed);

int main(int argc, char** argv) {
    (void)argv;
    printf("libcalls %u\n", libcalls_run((unsigned)argc));
    return 0;
}
