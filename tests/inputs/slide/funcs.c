/* Functions and data the table points at. */
#include "slide.h"

const long base_value = 7;
long counter = 100;
static const long eleven = 11;
static const long* const eleven_ptr = &eleven;
const long* const* const chain = &eleven_ptr;

long twice(long x) { return 2 * x + counter; }
long square(long x) { return x * x; }
long negate(long x) { return -x; }
