// The calculator on literals: operand and result typing for every operator,
// relabelling, conversion of a literal to a TypeWord or a declared type, the two
// calculation entries on literals, and the hand-over of the value engine's pending
// code to the DAL program as a run-time error.
//
// Every entry that takes a literal consumes it: the literal is returned, or freed
// (free_literal frees it only when no holder counts it).
#pragma once

#include <cstdint>

#include "values/literal.h"
#include "values/operator_word.h"
#include "values/type_word.h"

namespace qx {

// Reports a pending calc_error with i_error; a warning is kept in calc_warning (an
// error clears it); calc_error is cleared. 1 when the code was an error, else 0.
int set_calc_error();

}  // namespace qx

namespace qx {

// Add of a TIME, DATE or TIMESTAMP: the second operand becomes a 4-byte INTEGER and
// the result keeps the first operand's type. 1 when it applies.
int asym_operand_type(OperatorWord op, TypeWord* result, TypeWord* first, TypeWord* second);
// The common type of two operands, led by the higher type code. 0 when refused.
int sym_operand_type(OperatorWord op, TypeWord* first, TypeWord* second);
// Decimal and money typing of converted operands. 0 when the operator does not
// apply (calc_error -12126 when a multiply's scale or length would overflow).
int dec_result_type(OperatorWord op, TypeWord* result, TypeWord* first, TypeWord* second);
// 1 with the result type, or 0 with -401 or -12126 in *error.
int sym_result_type(OperatorWord op, TypeWord* result, TypeWord first, TypeWord second,
                    int16_t* error);
// The result type of a one-operand operator; 0 with -12469 in *error when refused.
TypeWord unary_op_type(OperatorWord op, TypeWord* operand, int16_t* error);
// 1 when a value of *value_type serves as the target without conversion (its code
// may be relabelled in *value_type).
int optimal_convert(TypeWord target, TypeWord* value_type);

// Conversions; the literal is consumed. None after the error has been reported.
Literal* basic_convert_literal(TypeWord target, Literal* literal);
Literal* convert_literal(TypeWord target, Literal* literal);
Literal* ext_convert_literal(DeclaredType* declared, Literal* literal);

// The operators on literals; operands are consumed. None after the error has been
// reported; a warning is reported and the result kept.
Literal* binary_calc_literal(OperatorWord op, Literal* first, Literal* second);
Literal* unary_calc_literal(OperatorWord op, Literal* operand);

}  // namespace qx
