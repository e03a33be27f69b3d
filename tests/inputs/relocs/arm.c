/* ARM and Thumb code as clang writes it: calls within and out of the file,
   movw/movt pairs and differences for data, and pointers to functions. */
extern int ext_data;
extern int ext_fn(int);
int global_data = 3;
static int local_data[4] = {1, 2, 3, 4};
int *ptrs[] = {&ext_data, &global_data, &local_data[2]};
int (*fptr)(int) = ext_fn;

void set_local(int i, int v) { local_data[i & 3] = v; }

__attribute__((noinline)) static int helper(int x) { return x * 3 + local_data[x & 3]; }

int caller(int x) { return ext_fn(x) + helper(x) + global_data + ext_data + local_data[1]; }
