/* Walks the table and the pointer chain, and names its first argument. */
#include "slide.h"

static const char* const greeting = "slid or not";

int program_main(int argc, char** argv) {
    int i;
    long sum = 0;
    put_str(greeting);
    put_str("\n");
    for (i = 0; i < entry_count; ++i) {
        long r = entries[i].fn(*entries[i].value);
        sum += r;
        put_str(entries[i].name);
        put_str(" ");
        put_int(r);
        put_str("\n");
    }
    put_str("chain ");
    put_int(**chain);
    put_str("\n");
    put_str(argc > 1 ? argv[1] : "no argument");
    put_str("\n");
    return (int)(sum & 0x3f);
}
