/* The functions the dispatcher calls, a table of pointers to them, and a
   main that uses both. */
int dispatch(int, int);
int e0(int y) { return y; }
int e1(int y) { return y + 1; }
int e2(int y) { return y + 2; }
int e3(int y) { return y + 3; }
int e4(int y) { return y + 4; }
int e5(int y) { return y + 5; }
int (*table[])(int) = {e0, e1, e2};
int main(void) { return dispatch(1, 2) + table[1](3); }
