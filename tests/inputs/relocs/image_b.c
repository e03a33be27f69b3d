/* The second object of the linked test images. */
extern int a_global;
int b_data[4] = {1, 2, 3, 4};
int *b_ptr = &a_global;
__attribute__((noinline)) int b_two(int x) { return x * b_data[x & 3] + *b_ptr; }
__attribute__((noinline)) int b_one(int x) { return b_two(x) + 1; }
