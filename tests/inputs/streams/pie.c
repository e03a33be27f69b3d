/* Internal pointers in __DATA of a position-independent executable: each
   needs one rebase entry. */
int a = 1, b = 2;
static int c;
int *ptrs[] = {&a, &b, &a, 0, &b};
int *pc = &c;
int main(void) { return *ptrs[1] + *pc; }
