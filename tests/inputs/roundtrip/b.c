// At -O2 clang turns the switch into a table of offsets to the literals
// (pairs of a subtraction and a section-based address on x86_64).
const char *name(int i) {
    switch (i) {
    case 0: return "alpha";
    case 1: return "beta";
    case 2: return "gamma";
    case 3: return "delta";
    default: return "omega";
    }
}
