/* The first object of the linked test images: calls into the second object
   and into itself, data read from both, and tables of data and function
   pointers. */
extern int b_data[4];
extern int b_one(int);
extern int b_two(int);
static int a_local[4] = {5, 6, 7, 8};
int a_global = 9;
int *a_ptrs[] = {&b_data[1], &a_global, &a_local[2]};
int (*a_fns[])(int) = {b_one, b_two};

void a_set(int i, int v) { a_local[i & 3] = v; }

__attribute__((noinline)) static int a_helper(int x) { return x + a_local[x & 3]; }

int main(void) { return b_one(1) + b_two(2) + a_helper(3) + b_data[2] + a_global + a_fns[0](4) + *a_ptrs[1]; }
