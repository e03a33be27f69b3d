/* Bitcode of a dynamic main executable: printf comes from the system library. */
int printf(const char*, ...);

static int square(int x) { return x * x; }

int main(int argc, char** argv) {
    printf("square %d of %s\n", square(argc + 2), argv[1] ? argv[1] : "nothing");
    return 3;
}
