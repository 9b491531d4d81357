// The class-1 dispatchers: each opcode to its operation.
#include "values/calc.h"

namespace qx {

// The opcode alone picks the operation and the class bits are not tested, so the caller must know
// that `op` is of class 1. Nothing is returned: the value goes to `result`, a failure to
// `calc_error`.
void b_math_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord first_type,
                 const void* first, TypeWord second_type, const void* second) {
    switch (op_code(op)) {
        case kMathAdd:
            return math_add(result_type, result, first_type, first, second_type, second);
        // Subtraction gets the first operand's type instead of the result type: two dates subtract
        // to a 4-byte integer, a type that no longer tells what the operands were.
        case kMathSub:
            return math_sub(first_type, result, first, second);
        case kMathMul:
            return math_mul(result_type, result, first, second);
        case kMathDiv:
            return math_div(result_type, result, first_type, first, second_type, second);
        case kMathRem:
            return math_rem(result_type, result, first, second);
        case kMathPower:
            return math_power(result_type, result, first, second);
        case kMathRound:
            return math_round(result_type, result, first_type, first, second);
        case kMathTrunc:
            return math_trunc(result_type, result, first_type, first, second);
        case kMathAtan2:
            return math_atan2(result_type, result, first, second);
        default:
            calc_error = kCalcNotImplemented;
    }
}

void u_math_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
                 const void* operand) {
    (void)operand_type;
    using Function = void (*)(TypeWord, void*, const void*);
    // Indexed by opcode, so the order must follow the kMath constants: slot 6 is kMathNeg, slot 21
    // kMathSqrt. The null slots are two-operand opcodes or numbers without an operation.
    static constexpr Function functions[28] = {
        nullptr,    nullptr,   nullptr,   nullptr,   nullptr,   nullptr,    math_neg,
        math_abs,   math_ceil, math_cos,  math_cosh, math_exp,  math_floor, math_ln,
        math_log10, nullptr,   nullptr,   math_sign, math_sin,  math_sinh,  nullptr,
        math_sqrt,  math_tan,  math_tanh, nullptr,   math_acos, math_asin,  math_atan};
    const uint32_t opcode = op_code(op);
    // The bound is tested before the table is read: an opcode can be as high as 31, and kMathAtan2
    // is 28, one past the last slot.
    if (opcode >= 28 || functions[opcode] == nullptr) {
        calc_error = kCalcNotImplemented;
        return;
    }
    functions[opcode](result_type, result, operand);
}

}  // namespace qx
