// The calculator on plain value buffers: the two entries, their class dispatchers
// and the operations. Operands arrive already typed by the caller's type algebra;
// nothing here promotes types. Values are unaligned byte spans; every null byte is
// 0 (present), 1 (NULL) or larger (unknowable), and a null operand's buffer is not
// read. Each entry clears calc_error and returns it sign-extended.
#pragma once

#include <cstdint>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "values/operator_word.h"
#include "values/truth_value.h"
#include "values/type_word.h"

namespace qx {

// The collating argument: a CollationSequence for UNICODE, a 256-byte table for CHAR
// and VARCHAR, else none.
int32_t binary_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
                    TypeWord first_type, uint8_t first_null, const void* first,
                    TypeWord second_type, uint8_t second_null, const void* second,
                    const void* collating);
int32_t unary_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
                   TypeWord operand_type, uint8_t operand_null, const void* operand,
                   const void* collating);

void b_math_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord first_type,
                 const void* first, TypeWord second_type, const void* second);
void u_math_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
                 const void* operand);
TruthValue b_comp_calc(OperatorWord op, TypeWord first_type, uint8_t first_null, const void* first,
                       TypeWord second_type, uint8_t second_null, const void* second,
                       const void* collating);
TruthValue u_comp_calc(OperatorWord op, uint8_t operand_null);
void b_bitwize_calc(OperatorWord op, TypeWord result_type, void* result, const void* first,
                    const void* second);
void bitwize_not(TypeWord result_type, void* result, const void* operand);
void u_date_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
                 const void* operand);

// Arithmetic. Failures set calc_error; after an error the result is undefined
// (division by zero leaves it unwritten).
void math_add(TypeWord result_type, void* result, TypeWord first_type, const void* first,
              TypeWord second_type, const void* second);
// Dispatches on the first operand's type: the difference of dates or times is a
// 4-byte integer.
void math_sub(TypeWord first_type, void* result, const void* first, const void* second);
void math_mul(TypeWord result_type, void* result, const void* first, const void* second);
void math_div(TypeWord result_type, void* result, TypeWord first_type, const void* first,
              TypeWord second_type, const void* second);
void math_rem(TypeWord result_type, void* result, const void* first, const void* second);
void math_power(TypeWord result_type, void* result, const void* first, const void* second);
void math_atan2(TypeWord result_type, void* result, const void* first, const void* second);
// Decimals; the second operand is the 4-byte number of fraction digits to keep.
void math_round(TypeWord result_type, void* result, TypeWord operand_type, const void* operand,
                const void* second);
void math_trunc(TypeWord result_type, void* result, TypeWord operand_type, const void* operand,
                const void* second);

void math_neg(TypeWord result_type, void* result, const void* operand);
void math_abs(TypeWord result_type, void* result, const void* operand);
void math_ceil(TypeWord result_type, void* result, const void* operand);
void math_floor(TypeWord result_type, void* result, const void* operand);
void math_sign(TypeWord result_type, void* result, const void* operand);
void math_cos(TypeWord result_type, void* result, const void* operand);
void math_sin(TypeWord result_type, void* result, const void* operand);
void math_tan(TypeWord result_type, void* result, const void* operand);
void math_acos(TypeWord result_type, void* result, const void* operand);
void math_asin(TypeWord result_type, void* result, const void* operand);
void math_atan(TypeWord result_type, void* result, const void* operand);
void math_cosh(TypeWord result_type, void* result, const void* operand);
void math_sinh(TypeWord result_type, void* result, const void* operand);
void math_tanh(TypeWord result_type, void* result, const void* operand);
void math_exp(TypeWord result_type, void* result, const void* operand);
void math_ln(TypeWord result_type, void* result, const void* operand);
void math_log10(TypeWord result_type, void* result, const void* operand);
void math_sqrt(TypeWord result_type, void* result, const void* operand);

}  // namespace qx
