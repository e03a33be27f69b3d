/* The table: every field is an absolute pointer into another object. */
#include "slide.h"

const struct entry entries[] = {
    {"twice", twice, &base_value},
    {"square", square, &base_value},
    {"negate", negate, (const long*)&counter},
};
const int entry_count = sizeof(entries) / sizeof(entries[0]);
