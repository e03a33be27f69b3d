// A dylib function that calls the hidden inline function of its own image.
#include "hidden_weak.h"

extern "C" int lib_value(int x) { return twice(x) * 10; }
