// Prints every string that a.c and b.c return.
int printf(const char *, ...);
const char *a(void);
const char *name(int i);

int main(void) {
    printf("a: %s\n", a());
    for (int i = 0; i < 6; i++)
        printf("name(%d): %s\n", i, name(i));
    return 0;
}
