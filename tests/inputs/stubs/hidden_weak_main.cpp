// A program that calls the hidden inline function of its own image and the
// dylib's function that calls the dylib's copy.
#include "hidden_weak.h"

int main(int argc, char** argv) {
    (void)argv;
    printf("twice=%d lib=%d\n", twice(argc + 20), lib_value(argc));
    return 0;
}
