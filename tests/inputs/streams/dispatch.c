/* A switch that compiles to a jump table inside the code at -O2, and the
   functions it calls. */
extern int e0(int), e1(int), e2(int), e3(int), e4(int), e5(int);
int dispatch(int x, int y) {
    switch (x) {
    case 0: return e0(y) + 1;
    case 1: return e1(y) * 3;
    case 2: return e2(y) - 7;
    case 3: return e3(y) ^ 5;
    case 4: return e4(y) + 11;
    case 5: return e5(y) * 13;
    case 6: return y * 17;
    default: return 0;
    }
}
