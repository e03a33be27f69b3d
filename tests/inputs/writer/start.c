// The entry of a freestanding program linked statically by the writer's
// tests: calls into another object, reads its data, keeps zero-fill state.
extern int counter;
extern const char* message(void);

static int scratch[16];
int total;

int sum(int n) {
    for (int i = 0; i < n; ++i)
        scratch[i & 15] += i;
    return scratch[3] + counter;
}

void start(void) {
    total = sum(10) + message()[0];
    for (;;) {
    }
}
