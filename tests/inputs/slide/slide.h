/* The slide test program: a table of pointers to names, functions and data
 * spread over several objects, so that its image carries local relocations. */
#ifndef SLIDE_H
#define SLIDE_H

struct entry {
    const char* name;
    long (*fn)(long);
    const long* value;
};

extern const struct entry entries[];
extern const int entry_count;
extern const long* const* const chain;
extern const long base_value;
extern long counter;

long twice(long x);
long square(long x);
long negate(long x);

void put_str(const char* s);
void put_int(long v);
void c_start(long* sp) __attribute__((noreturn));
int program_main(int argc, char** argv);

#endif
