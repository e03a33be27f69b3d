/* i386 code as clang writes it: absolute references to data, calls within
   and out of the file, a table of function pointers and a jump table. */
extern int ext_data;
extern int ext_fn(int);
int global_data = 3;
static int local_data[4] = {1, 2, 3, 4};
static const char *const names[] = {"zero", "one"};
int (*handlers[])(int) = {ext_fn, 0};

void set_local(int i, int v) { local_data[i & 3] = v; }

__attribute__((noinline)) static int helper(int x) { return x * 3 + local_data[x & 3]; }

int dispatch(int x) {
    switch (x) {
    case 0: return ext_fn(1);
    case 1: return helper(2);
    case 2: return global_data;
    case 3: return ext_data;
    case 4: return names[x & 1][0];
    default: return local_data[1];
    }
}
