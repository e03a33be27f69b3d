/* Returns the result of f, so the exit status shows which definition was linked. */
int f(void);
int main(void) { return f(); }
