// First user of the shared classes and templates.
#include "../rt.h"
#include "shapes.h"

// Prints the area but returns its double: a square of side 4 prints 16 and returns 32.
long describe_a(const Shape& s) {
    put_str("a: ");
    put_str(s.name());
    put_str(" ");
    put_int(s.area());
    put_nl();
    return twice(s.area());
}

// For a box holding 7 this is 7 + 21 + 14 = 42.
long box_sum_a(const Box<long>& b) { return b.get() + b.scaled(3) + twice(b.get()); }

long local_square(long s) {
    Square sq(s);
    Triangle tri(s, 2);
    return describe_b(sq) + describe_b(tri);
}
