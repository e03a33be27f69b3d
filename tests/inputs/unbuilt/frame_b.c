// A second object with its own __eh_frame.
int twice(int x);

int main(void) { return twice(3); }
