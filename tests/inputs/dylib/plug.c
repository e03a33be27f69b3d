// A plug-in that calls, and keeps a pointer to, a function of the executable
// that loads it.
int exported_from_main(void);

int (*plug_pointer)(void) = exported_from_main;

int plug(void) { return exported_from_main() + 1; }
