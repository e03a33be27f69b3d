// References _maybe as a normal import.
int maybe(void);
int main(void) { return maybe(); }
