/* An ordinary object that defines the weak function w, which the bitcode of
 * weak_twin_bc.c defines too: this definition is the one the link keeps. */
__attribute__((weak)) int w(int x) { return x * 3 + 1; }
int g(int x);

int main(int argc, char** argv) {
    (void)argv;
    return w(argc) + g(argc);
}
