// Calls into the system library, a weak import and a weak definition of the image.
int puts(const char*);
void* malloc(__SIZE_TYPE__);
void free(void*);
int maybe(void) __attribute__((weak_import));

__attribute__((weak, noinline)) int overridable(int x) { return x + 1; }

static void* volatile kept;

int main(void) {
    kept = malloc(16);
    puts("calls");
    free(kept);
    if (maybe)
        maybe();
    return overridable(41);
}
