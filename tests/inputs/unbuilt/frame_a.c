// A compiled function: its object carries call-frame information in __eh_frame.
int twice(int x) { return 2 * x; }
