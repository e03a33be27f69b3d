// Classes whose virtual functions are all inline, and templates: every unit
// that uses them instantiates the vtables and functions, which the link
// coalesces to one copy each.
#ifndef PROGRAMS_SHAPES_H
#define PROGRAMS_SHAPES_H

struct Shape {
    explicit Shape(long s) : side(s) {}
    virtual long area() const { return 0; }
    virtual const char* name() const { return "shape"; }
    long side;
};

struct Square : Shape {
    explicit Square(long s) : Shape(s) {}
    long area() const override { return side * side; }
    const char* name() const override { return "square"; }
};

struct Triangle : Shape {
    Triangle(long b, long h) : Shape(b), height(h) {}
    long area() const override { return side * height / 2; }
    const char* name() const override { return "triangle"; }
    long height;
};

template <typename T>
struct Box {
    explicit Box(T v) : value(v) {}
    virtual T get() const { return value; }
    virtual T scaled(T by) const { return value * by; }
    T value;
};

template <typename T>
T twice(T v) {
    return v + v;
}

// Defined in a.cpp and b.cpp; each uses the shared instantiations.
long describe_a(const Shape& s);
long describe_b(const Shape& s);
long box_sum_a(const Box<long>& b);
double box_sum_b(const Box<double>& d, const Box<long>& l);
// Each makes objects of its own, so its unit holds the vtables too.
long local_square(long s);
long local_box(long v);

#endif
