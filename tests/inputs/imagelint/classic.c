// Data pointers (and on x86_64 an initializer) only, so that an image for an
// old minimum OS version holds classic relocations: local ones (to
// definitions of this image) and three external ones (to three names of the
// system library).
extern int puts(const char*);
extern void* malloc(__SIZE_TYPE__);
extern void free(void*);

int counter = 1;
int* pcounter = &counter;
void* calls[] = {(void*)&puts, (void*)&malloc, (void*)&free};

#ifdef __x86_64__
// An initializer, slid by a local relocation.
static void setup(void) __attribute__((constructor));
static void setup(void) {}
#endif
