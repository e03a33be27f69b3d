/* Measures distances between section and segment bounds, using symbols that the linker makes from
   their special names. */
extern char data_start __asm("section$start$__DATA$__data");
extern char data_end __asm("section$end$__DATA$__data");
extern char text_start __asm("segment$start$__TEXT");
int value = 3;
long span(void) { return &data_end - &data_start + (&text_start - &data_start); }
int main(void) { return (int)span(); }
