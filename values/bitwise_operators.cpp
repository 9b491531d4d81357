// OR, AND, exclusive OR and complement of unsigned or signed integers of 1, 2 or 4
// bytes; the result's width is the width in which the operands are read.
#include "values/calc.h"
#include "values/cell_support.h"

namespace qx {

namespace {

using cells::load_unsigned;
using cells::store_low_bytes;

bool bitwise_type(TypeWord type) {
    const uint32_t code = type_code(type), length = type_length(type);
    return (code == kTypeWord || code == kTypeInt) && (length == 1 || length == 2 || length == 4);
}

}  // namespace

void b_bitwize_calc(OperatorWord op, TypeWord result_type, void* result, const void* first,
                    const void* second) {
    if (!bitwise_type(result_type)) {
        calc_error = kIllegalTypeInCalculation;
        return;
    }
    const uint32_t length = type_length(result_type);
    const uint32_t a = load_unsigned(first, length), b = load_unsigned(second, length);
    switch (op_code(op)) {
        case kBitOr:
            store_low_bytes(result, length, a | b);
            break;
        case kBitAnd:
            store_low_bytes(result, length, a & b);
            break;
        case kBitXor:
            store_low_bytes(result, length, a ^ b);
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
}

void bitwize_not(TypeWord result_type, void* result, const void* operand) {
    if (!bitwise_type(result_type)) {
        calc_error = kIllegalTypeInCalculation;
        return;
    }
    const uint32_t length = type_length(result_type);
    store_low_bytes(result, length, ~load_unsigned(operand, length));
}

}  // namespace qx
