/*
 * Answers lookups of system-library names from a constant table of name and code address pairs,
 * chosen by the architecture the runner is built for. The 32-bit builds get 64-bit division, and
 * the ARM build adds soft-float arithmetic and C library wrappers. On x86_64 the table holds just
 * its terminator, so every lookup returns null. The small functions above the table are reached
 * through their addresses alone, and they keep no state.
 */
#include "helpers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace karunner {

namespace {

struct Helper {
    // Compared whole, leading underscores included; a null name marks the end of the table.
    const char* name;
    const void* address;
};

// Erases the signature so that functions of different types fit one table. A caller has to call
// the address with the original signature and calling convention, since nothing in the table
// records them.
template <class F>
const void* code(F* f) {
    return reinterpret_cast<const void*>(f);
}

#if defined(__i386__) || defined(__arm__)
// 64-bit division: each is compiled to a call of the host's own helper.
int64_t divdi3(int64_t a, int64_t b) { return a / b; }
// The remainder takes the sign of the dividend: -7 and 2 give -1, matching a quotient of -3.
int64_t moddi3(int64_t a, int64_t b) { return a % b; }
// The unsigned forms are needed because the same bits divide differently: all ones divided by 2 is
// 0x7fffffffffffffff here, but 0 in divdi3.
uint64_t udivdi3(uint64_t a, uint64_t b) { return a / b; }
uint64_t umoddi3(uint64_t a, uint64_t b) { return a % b; }
#endif

#if defined(__arm__)
// Everything an armv7 image calls takes and returns floating-point values
// in core registers: the base procedure-call standard, not the host's VFP
// variant.
#define BASE __attribute__((pcs("aapcs")))

// Integer arguments and results travel in core registers under both ARM conventions, so these need
// no BASE.
int32_t divsi3(int32_t a, int32_t b) { return a / b; }
int32_t modsi3(int32_t a, int32_t b) { return a % b; }
uint32_t udivsi3(uint32_t a, uint32_t b) { return a / b; }
uint32_t umodsi3(uint32_t a, uint32_t b) { return a % b; }

// BASE governs only how the values arrive and leave; the arithmetic between is the host's own.
BASE double adddf3(double a, double b) { return a + b; }
BASE double subdf3(double a, double b) { return a - b; }
BASE double muldf3(double a, double b) { return a * b; }
BASE double divdf3(double a, double b) { return a / b; }
// Negation flips the sign bit, so 0.0 becomes -0.0, which subtracting from zero would not give.
BASE double negdf2(double a) { return -a; }
BASE float addsf3(float a, float b) { return a + b; }
BASE float subsf3(float a, float b) { return a - b; }
BASE float mulsf3(float a, float b) { return a * b; }
BASE float divsf3(float a, float b) { return a / b; }
BASE float negsf2(float a) { return -a; }
BASE double extendsfdf2(float a) { return a; }
// Narrowing rounds to a nearby float, while the widening above is exact.
BASE float truncdfsf2(double a) { return float(a); }
BASE double floatsidf(int32_t a) { return a; }
BASE double floatunsidf(uint32_t a) { return a; }
// A double has 53 significant bits, so larger integers may round: 9007199254740993 becomes
// 9007199254740992 in the default rounding mode.
BASE double floatdidf(int64_t a) { return double(a); }
BASE double floatundidf(uint64_t a) { return double(a); }
// A float has 24 significant bits, so even 32-bit integers may round: 16777217 becomes 16777216.
BASE float floatsisf(int32_t a) { return float(a); }
BASE float floatunsisf(uint32_t a) { return float(a); }
BASE float floatdisf(int64_t a) { return float(a); }
BASE float floatundisf(uint64_t a) { return float(a); }
// The conversions to integers drop the fraction, rounding toward zero: 2.7 gives 2 and -2.7 gives
// -2.
BASE int32_t fixdfsi(double a) { return int32_t(a); }
BASE uint32_t fixunsdfsi(double a) { return uint32_t(a); }
BASE int64_t fixdfdi(double a) { return int64_t(a); }
BASE uint64_t fixunsdfdi(double a) { return uint64_t(a); }
BASE int32_t fixsfsi(float a) { return int32_t(a); }
BASE uint32_t fixunssfsi(float a) { return uint32_t(a); }
BASE int64_t fixsfdi(float a) { return int64_t(a); }
BASE uint64_t fixunssfdi(float a) { return uint64_t(a); }

// The comparisons answer as the compiler's helpers do: 0 for "equal" from
// eq and ne, the sign of a - b from lt, le, gt and ge, and for an unordered
// pair a value that makes the tested relation false.
template <class T>
int compare(T a, T b, int unordered) {
    // NaN has to be tested first: it is neither less nor greater than anything, so the line below
    // would report it as equal.
    if (std::isnan(a) || std::isnan(b))
        return unordered;
    return a < b ? -1 : a > b ? 1 : 0;
}
// A nonzero answer for NaN means "not equal", which is right for both eq and ne.
BASE int eqdf2(double a, double b) { return compare(a, b, 1); }
BASE int nedf2(double a, double b) { return compare(a, b, 1); }
// Callers test lt for a result below 0 and le for a result of at most 0; 1 makes both false when
// an operand is NaN.
BASE int ltdf2(double a, double b) { return compare(a, b, 1); }
BASE int ledf2(double a, double b) { return compare(a, b, 1); }
// gt is tested for above 0 and ge for at least 0, so here the unordered value has to be -1.
BASE int gtdf2(double a, double b) { return compare(a, b, -1); }
BASE int gedf2(double a, double b) { return compare(a, b, -1); }
BASE int unorddf2(double a, double b) { return std::isnan(a) || std::isnan(b); }
BASE int eqsf2(float a, float b) { return compare(a, b, 1); }
BASE int nesf2(float a, float b) { return compare(a, b, 1); }
BASE int ltsf2(float a, float b) { return compare(a, b, 1); }
BASE int lesf2(float a, float b) { return compare(a, b, 1); }
BASE int gtsf2(float a, float b) { return compare(a, b, -1); }
BASE int gesf2(float a, float b) { return compare(a, b, -1); }
BASE int unordsf2(float a, float b) { return std::isnan(a) || std::isnan(b); }

// The C library's functions that take or return a double.
BASE double wrapStrtod(const char* s, char** end) { return std::strtod(s, end); }
// The wrapper calls the host function in the host's convention and hands the double back in core
// registers.
BASE double wrapAtof(const char* s) { return std::atof(s); }
BASE double wrapSqrt(double a) { return std::sqrt(a); }
BASE double wrapPow(double a, double b) { return std::pow(a, b); }
BASE double wrapExp(double a) { return std::exp(a); }
BASE double wrapLog(double a) { return std::log(a); }
BASE double wrapSin(double a) { return std::sin(a); }
BASE double wrapCos(double a) { return std::cos(a); }
BASE double wrapFloor(double a) { return std::floor(a); }
BASE double wrapCeil(double a) { return std::ceil(a); }
BASE double wrapFabs(double a) { return std::fabs(a); }
BASE double wrapFmod(double a, double b) { return std::fmod(a, b); }
#endif

// A C symbol gains one underscore in Mach-O, so the helper __divdi3 is listed with three and sqrt
// with one. The null entry has to stay last, because the lookup stops there.
const Helper kHelpers[] = {
#if defined(__i386__) || defined(__arm__)
    {"___divdi3", code(divdi3)},
    {"___moddi3", code(moddi3)},
    {"___udivdi3", code(udivdi3)},
    {"___umoddi3", code(umoddi3)},
#endif
#if defined(__arm__)
    {"___divsi3", code(divsi3)},
    {"___modsi3", code(modsi3)},
    {"___udivsi3", code(udivsi3)},
    {"___umodsi3", code(umodsi3)},
    {"___adddf3", code(adddf3)},
    {"___subdf3", code(subdf3)},
    {"___muldf3", code(muldf3)},
    {"___divdf3", code(divdf3)},
    {"___negdf2", code(negdf2)},
    {"___addsf3", code(addsf3)},
    {"___subsf3", code(subsf3)},
    {"___mulsf3", code(mulsf3)},
    {"___divsf3", code(divsf3)},
    {"___negsf2", code(negsf2)},
    {"___extendsfdf2", code(extendsfdf2)},
    {"___truncdfsf2", code(truncdfsf2)},
    {"___floatsidf", code(floatsidf)},
    {"___floatunsidf", code(floatunsidf)},
    {"___floatdidf", code(floatdidf)},
    {"___floatundidf", code(floatundidf)},
    {"___floatsisf", code(floatsisf)},
    {"___floatunsisf", code(floatunsisf)},
    {"___floatdisf", code(floatdisf)},
    {"___floatundisf", code(floatundisf)},
    {"___fixdfsi", code(fixdfsi)},
    {"___fixunsdfsi", code(fixunsdfsi)},
    {"___fixdfdi", code(fixdfdi)},
    {"___fixunsdfdi", code(fixunsdfdi)},
    {"___fixsfsi", code(fixsfsi)},
    {"___fixunssfsi", code(fixunssfsi)},
    {"___fixsfdi", code(fixsfdi)},
    {"___fixunssfdi", code(fixunssfdi)},
    {"___eqdf2", code(eqdf2)},
    {"___nedf2", code(nedf2)},
    {"___ltdf2", code(ltdf2)},
    {"___ledf2", code(ledf2)},
    {"___gtdf2", code(gtdf2)},
    {"___gedf2", code(gedf2)},
    {"___unorddf2", code(unorddf2)},
    {"___eqsf2", code(eqsf2)},
    {"___nesf2", code(nesf2)},
    {"___ltsf2", code(ltsf2)},
    {"___lesf2", code(lesf2)},
    {"___gtsf2", code(gtsf2)},
    {"___gesf2", code(gesf2)},
    {"___unordsf2", code(unordsf2)},
    {"_strtod", code(wrapStrtod)},
    {"_atof", code(wrapAtof)},
    {"_sqrt", code(wrapSqrt)},
    {"_pow", code(wrapPow)},
    {"_exp", code(wrapExp)},
    {"_log", code(wrapLog)},
    {"_sin", code(wrapSin)},
    {"_cos", code(wrapCos)},
    {"_floor", code(wrapFloor)},
    {"_ceil", code(wrapCeil)},
    {"_fabs", code(wrapFabs)},
    {"_fmod", code(wrapFmod)},
#endif
    {nullptr, nullptr},
};

} // namespace

// A linear search for an exact match: on ARM "_sqrt" is found, "sqrt" is not. The returned address
// is that of a function in the runner itself and stays valid for the whole run.
const void* runtimeHelper(const std::string& name) {
    for (const Helper* h = kHelpers; h->name != nullptr; ++h)
        if (name == h->name)
            return h->address;
    return nullptr;
}

} // namespace karunner
