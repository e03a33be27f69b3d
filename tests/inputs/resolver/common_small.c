/* Defines g tentatively as one int; main returns 0 if nothing initialises it. */
int g;
int main(void) { return g; }
