// A dynamic program: a constructor, a data pointer the loader slides,
// zero-fill data and a call into the system library.
extern int puts(const char*);

int counter = 1;
int* pcounter = &counter;
static int zeroed[64];

static void setup(void) __attribute__((constructor));
static void setup(void) { counter = 2; }

int main(void) {
    puts("hi");
    zeroed[0] = *pcounter;
    return zeroed[0];
}
