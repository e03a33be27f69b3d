// Second user of the shared classes and templates.
#include "../rt.h"
#include "shapes.h"

// Prints the doubled area but returns the area plus 1: area 16 prints 32 and returns 17.
long describe_b(const Shape& s) {
    put_str("b: ");
    put_str(s.name());
    put_str(" ");
    put_int(twice(s.area()));
    put_nl();
    return s.area() + 1;
}

// With 1.5 and 7 this is 1.5 + 0.75 + 7 + 2.5 = 11.75.
double box_sum_b(const Box<double>& d, const Box<long>& l) {
    return d.get() + d.scaled(0.5) + double(l.get()) + twice(1.25);
}

long local_box(long v) {
    Box<long> b(v);
    Square sq(v);
    return box_sum_a(b) + describe_a(sq);
}
