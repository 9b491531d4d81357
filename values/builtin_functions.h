// The built-in functions of operator class 6: concatenation, greatest and least,
// trimming, NULL replacement, formatting ("to_char"), normalisation, character
// codes, case conversion, conversion through the matrix and length. The other
// function numbers are evaluated by their callers and refused here (-12459).
#pragma once

#include <cstdint>

#include "values/operator_word.h"
#include "values/type_word.h"

namespace qx {

// Decides the result null byte itself, per function; failures in calc_error.
void b_bi_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
               TypeWord first_type, uint8_t first_null, const void* first, TypeWord second_type,
               uint8_t second_null, const void* second, const void* collating);
// For a present operand only.
void u_bi_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
               const void* operand, const void* collating);
// Formats the value under the counted text of the VARCHAR `format` into the VARCHAR
// result. Integers and reals take one printf conversion of their kind with literal
// text around it; dates, times, decimals and money take a picture.
void bi_to_varchar(TypeWord result_type, void* result, TypeWord value_type, const void* value,
                   const void* format);

}  // namespace qx
