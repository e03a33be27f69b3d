/* Only used and counter are reached from main; kept has no caller but carries the used attribute. */
int counter;
__attribute__((noinline)) int used(void) { return ++counter; }
int unused(void) { return 2; }
int root_by_u(void) { return 3; }
__attribute__((used)) static int kept(void) { return 4; }
int main(void) { return used(); }
