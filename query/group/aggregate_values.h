// The arithmetic of SUM and AVG over the value types.
//
// 1. Sums never wrap: a 4-byte integer or 4-byte float sum that leaves its range fails
//    with -12126 (kSizeOverflow) and leaves the accumulator as it was.
// 2. A value weighted by a duplicate count is added as often as the count says, by
//    doubling, so each step fails exactly where repeated additions would.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx {

// Adds `value` to `accumulator`, both of `type`: 4-byte signed integers, 4-byte floats
// (summed in extended precision, -12126 when the binary exponent of the sum leaves
// -125..128), 8-byte floats, MONEY and DECIMAL (`decimal_add`, failing with its
// calc_error); CHAR, VARCHAR and every other type or length -12457. `kind` is the
// aggregate's kind.
ResultCode Sum_Values(TypeWord type, uint8_t* accumulator, int16_t kind, const uint8_t* value);

// accumulator += value × weight (weight at least 1); `scratch` holds the value's
// length and is overwritten.
ResultCode sum_weighted(TypeWord type, uint8_t* accumulator, int16_t kind, const uint8_t* value,
                        int32_t weight, uint8_t* scratch);

// AVG of a MONEY or DECIMAL shorter than kWideSumLength bytes adds its values in a
// DECIMAL of kWideSumLength bytes at the column's scale (wide_sum_type), so that an
// average whose sum passes the column's type is still found; the quotient must fit
// the column's type.
inline constexpr uint32_t kWideSumLength = 24;
bool averages_wide(TypeWord type);
TypeWord wide_sum_type(TypeWord type);
// A MONEY or DECIMAL value of `length` bytes sign-extended to kWideSumLength bytes.
void widen_decimal(uint32_t length, const uint8_t* value, uint8_t* wide);
// The value of a wide one back in `length` bytes; -12126 when it does not fit.
ResultCode narrow_decimal(uint32_t length, const uint8_t* wide, uint8_t* value);

// Divides a sum by its count of values (not 0) in place: floats by division, MONEY
// and DECIMAL with `decimal_div` at the column's scale (a count too large for the
// column's type is worked in wider copies); integers and every other type -12457.
ResultCode divide_average(TypeWord type, uint8_t* sum, int32_t counter);

}  // namespace qx
