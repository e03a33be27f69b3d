// Virtual calls through vtables made in several units, and templates
// instantiated in several units: the main file of the "shapes" program.
#include "../rt.h"
#include "shapes.h"

extern "C" int program_main(int argc, char** argv) {
    Square sq(argc + 3);
    Triangle tri(6, 5);
    Shape plain(2);
    const Shape* all[] = {&sq, &tri, &plain};
    long total = 0;
    for (const Shape* s : all) {
        total += describe_a(*s);
        total += describe_b(*s);
    }
    Box<long> lb(7);
    Box<double> db(1.5);
    put_str("total ");
    put_int(total);
    put_str(" boxes ");
    put_int(box_sum_a(lb));
    put_str(" ");
    put_fixed(box_sum_b(db, lb), 3);
    put_str(" ");
    put_int(twice(21L));
    put_nl();
    total += local_square(4) + local_box(9);
    put_str("total ");
    put_int(total);
    put_nl();
    return int(total % 64);
}
