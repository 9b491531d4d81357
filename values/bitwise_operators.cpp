// OR, AND, exclusive OR and complement of unsigned or signed integers of 1, 2 or 4
// bytes; the result's width is the width in which the operands are read.
#include "values/calc.h"

namespace qx {

namespace {

bool bitwise_type(TypeWord type) {
    const uint32_t code = type_code(type), length = type_length(type);
    return (code == kTypeWord || code == kTypeInt) && (length == 1 || length == 2 || length == 4);
}

uint32_t load_bits(uint32_t length, const void* p) {
    switch (length) {
        case 1:
            return load_value<uint8_t>(p);
        case 2:
            return load_value<uint16_t>(p);
        default:
            return load_value<uint32_t>(p);
    }
}

void store_bits(uint32_t length, void* p, uint32_t v) {
    switch (length) {
        case 1:
            store_value<uint8_t>(p, static_cast<uint8_t>(v));
            break;
        case 2:
            store_value<uint16_t>(p, static_cast<uint16_t>(v));
            break;
        default:
            store_value<uint32_t>(p, v);
    }
}

}  // namespace

void b_bitwize_calc(OperatorWord op, TypeWord result_type, void* result, const void* first,
                    const void* second) {
    if (!bitwise_type(result_type)) {
        calc_error = kCalcIllegalType;
        return;
    }
    const uint32_t length = type_length(result_type);
    const uint32_t a = load_bits(length, first), b = load_bits(length, second);
    switch (op_code(op)) {
        case kBitOr:
            store_bits(length, result, a | b);
            break;
        case kBitAnd:
            store_bits(length, result, a & b);
            break;
        case kBitXor:
            store_bits(length, result, a ^ b);
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
}

void bitwize_not(TypeWord result_type, void* result, const void* operand) {
    if (!bitwise_type(result_type)) {
        calc_error = kCalcIllegalType;
        return;
    }
    const uint32_t length = type_length(result_type);
    store_bits(length, result, ~load_bits(length, operand));
}

}  // namespace qx
