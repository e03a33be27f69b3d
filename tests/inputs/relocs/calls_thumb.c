/* Compiled as Thumb code: a 2-byte function first, so that thumb_inc lies at
   2 mod 4. */
void thumb_pad(void) {}
int thumb_inc(int x) { return x + 1; }
