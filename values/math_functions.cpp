// The mathematical functions of 8-byte reals, computed in extended precision
// (long double) and stored as doubles. Domain errors give a NaN, never a code.
#include <cmath>

#include "values/calc.h"

namespace qx {

namespace {

long double operand_of(const void* p) {
    return load_value<double>(p);
}
void put(void* result, long double v) {
    store_value<double>(result, static_cast<double>(v));
}

}  // namespace

void math_ceil(TypeWord, void* result, const void* operand) {
    put(result, std::ceil(operand_of(operand)));
}
void math_floor(TypeWord, void* result, const void* operand) {
    put(result, std::floor(operand_of(operand)));
}
void math_cos(TypeWord, void* result, const void* operand) {
    put(result, std::cos(operand_of(operand)));
}
void math_sin(TypeWord, void* result, const void* operand) {
    put(result, std::sin(operand_of(operand)));
}
void math_tan(TypeWord, void* result, const void* operand) {
    put(result, std::tan(operand_of(operand)));
}
void math_sqrt(TypeWord, void* result, const void* operand) {
    put(result, std::sqrt(operand_of(operand)));
}

// 2 to the power x log2 e: the integral power of 2 times 2 to the fractional rest.
void math_exp(TypeWord, void* result, const void* operand) {
    const long double y = operand_of(operand) * 1.442695040888963407359924681001892137L;
    if (!std::isfinite(y)) {
        put(result, std::exp2(y));
        return;
    }
    const long double whole = std::floor(y);
    // Beyond this the value is 0 or infinite anyway; keep the exponent in int range.
    const long double clamped = std::fmax(-100000.0L, std::fmin(100000.0L, whole));
    put(result, std::ldexp(std::exp2(y - whole), static_cast<int>(clamped)));
}
void math_ln(TypeWord, void* result, const void* operand) {
    put(result, std::log2(operand_of(operand)) * 0.693147180559945309417232121458176568L);
}
void math_log10(TypeWord, void* result, const void* operand) {
    put(result, std::log2(operand_of(operand)) * 0.301029995663981195213738894724493027L);
}

void math_cosh(TypeWord, void* result, const void* operand) {
    const long double e = std::exp(operand_of(operand));
    put(result, (e + 1 / e) / 2);
}
// From e^|x| - 1 so that values near 0 keep their precision.
void math_sinh(TypeWord, void* result, const void* operand) {
    const long double x = operand_of(operand);
    const long double t = std::expm1(std::fabs(x));
    const long double v = std::isinf(t) ? t : (t + t / (t + 1)) / 2;
    put(result, std::signbit(x) ? -v : v);
}
// From e^-|2x| - 1.
void math_tanh(TypeWord, void* result, const void* operand) {
    const long double x = operand_of(operand);
    const long double t = std::expm1(-std::fabs(2 * x));
    const long double v = -t / (t + 2);
    put(result, std::signbit(x) ? -v : v);
}

void math_acos(TypeWord, void* result, const void* operand) {
    const long double x = operand_of(operand);
    put(result, std::atan2(std::sqrt(1 - x * x), x));
}
void math_asin(TypeWord, void* result, const void* operand) {
    const long double x = operand_of(operand);
    put(result, std::atan2(x, std::sqrt(1 - x * x)));
}
void math_atan(TypeWord, void* result, const void* operand) {
    put(result, std::atan2(operand_of(operand), 1.0L));
}
void math_atan2(TypeWord, void* result, const void* first, const void* second) {
    put(result, std::atan2(operand_of(first), operand_of(second)));
}

}  // namespace qx
