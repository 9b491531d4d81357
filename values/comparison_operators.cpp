// The comparison operators: a truth value from two operands with their null bytes,
// and IS NULL.
#include <algorithm>

#include "values/calc.h"
#include "values/pattern_matching.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

// TRUE when a NULL or unknowable operand is present, by opcode: 4 when the first is
// the null one, 5 when the second is, 6, 12, 13 and 15 always.
bool null_gives_true(uint32_t opcode, uint8_t first_null, uint8_t second_null) {
    // Only the four "or null" opcodes and the two one-sided equality opcodes can turn a null
    // operand into TRUE. The one-sided pair looks at its own operand, so kCompEqualFirstNull with
    // null bytes 0 and 1 gives false here and the caller falls back to a maybe or unknowable
    // result.
    switch (opcode) {
        case kCompEqualFirstNull:
            return first_null != 0;
        case kCompEqualSecondNull:
            return second_null != 0;
        case kCompEqualOrNull:
        case kCompGreaterOrNull:
        case kCompLessOrNull:
        case kCompLikeOrNull:
            return true;
        default:
            return false;
    }
}

}  // namespace

TruthValue b_comp_calc(OperatorWord op, TypeWord first_type, uint8_t first_null, const void* first,
                       TypeWord second_type, uint8_t second_null, const void* second,
                       const void* collating) {
    const uint32_t opcode = op_code(op);
    TruthValue result = kFalse;
    // Nulls are settled before comp_test or like_test is reached, so neither is handed a null
    // operand. The larger null byte picks the result: 1 and 0 give kMaybe, while 1 and 2 give
    // kUnknowable.
    if (first_null != 0 || second_null != 0) {
        if (null_gives_true(opcode, first_null, second_null))
            result = kTrue;
        else
            result = std::max(first_null, second_null) == 1 ? kMaybe : kUnknowable;
    } else {
        // Both operands are non-null here, so an "or null" opcode behaves exactly like its plain
        // form and shares its case.
        switch (opcode) {
            case kCompGreater:
            case kCompGreaterOrNull:
                result = comp_test(first_type, first, second_type, second, collating) > 0;
                break;
            case kCompLess:
            case kCompLessOrNull:
                result = comp_test(first_type, first, second_type, second, collating) < 0;
                break;
            case kCompEqual:
            case kCompEqualFirstNull:
            case kCompEqualSecondNull:
            case kCompEqualOrNull:
                result = comp_test(first_type, first, second_type, second, collating) == 0;
                break;
            case kCompLike:
            case kCompLikeOrNull:
                result = like_test(first_type, first, second_type, second, collating, 0) ? kTrue
                                                                                         : kFalse;
                break;
            default:
                calc_error = kCalcNotImplemented;
                result = kFalse;
        }
    }
    // Negation comes last and so also covers the null outcomes: a negated kCompEqualOrNull with a
    // null operand yields bool_not_calc(kTrue).
    return op_negated(op) ? bool_not_calc(result) : result;
}

TruthValue u_comp_calc(OperatorWord op, uint8_t operand_null) {
    if (op_code(op) != kCompIsNull) {
        calc_error = kCalcNotImplemented;
        return kFalse;
    }
    // Any non-zero null byte counts as null, so the unnegated answer is kTrue or kFalse, never
    // kMaybe.
    const TruthValue is_null = operand_null != 0 ? kTrue : kFalse;
    return op_negated(op) ? bool_not_calc(is_null) : is_null;
}

}  // namespace qx
