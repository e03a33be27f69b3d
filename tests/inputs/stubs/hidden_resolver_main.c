// A program that prints what the dylib's function returns.
int printf(const char*, ...);
int lib_value(int x);

int main(int argc, char** argv) {
    (void)argv;
    printf("lib=%d\n", lib_value(argc + 20));
    return 0;
}
