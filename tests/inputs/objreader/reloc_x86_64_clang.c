/* Combines external calls and data, a static pointer, a dense switch and the difference between a
   local and an external function address. */
extern int ext_data; extern int ext_fn(int);
static const char *msg = "hello";
/* Case 5 reads msg[5], the terminator of "hello", so it returns 0. */
int table(int x) { switch (x) { case 0: return ext_fn(1); case 1: return 7; case 2: return ext_data; case 3: return 9; case 4: return 13; case 5: return msg[x]; default: return 0; } }
long diff(void) { return (long)&table - (long)&ext_fn; }
