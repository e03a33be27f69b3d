/* Takes the address of a section-start symbol whose name gives a segment but no section. */
extern char bad __asm("section$start$__DATA");
char *get(void) { return &bad; }
int main(void) { return 0; }
