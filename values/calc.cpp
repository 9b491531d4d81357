// The two calculation entries: NULL handling per class, then the class dispatchers.
#include "values/calc.h"

#include <algorithm>

#include "values/builtin_functions.h"

namespace qx {

int32_t binary_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
                    TypeWord first_type, uint8_t first_null, const void* first,
                    TypeWord second_type, uint8_t second_null, const void* second,
                    const void* collating) {
    // The class dispatchers report failures only through calc_error, so a code left by an earlier
    // calculation would otherwise be returned as this one's.
    calc_error = 0;
    auto* out = static_cast<uint8_t*>(result);
    switch (op_class(op)) {
        // The larger null byte wins: 0 and 2 give 2, so unknowable outranks NULL. With a nonzero
        // result the operands are not read and the result buffer stays unwritten.
        case kClassMath:
            *result_null = std::max(first_null, second_null);
            if (*result_null == 0)
                b_math_calc(op, result_type, result, first_type, first, second_type, second);
            break;
        // A comparison has no NULL result. The operands' null bytes go into b_comp_calc instead,
        // and the outcome is the truth value in the first result byte.
        case kClassCompare:
            *result_null = 0;
            out[0] = b_comp_calc(op, first_type, first_null, first, second_type, second_null,
                                 second, collating);
            break;
        case kClassBoolean:
            *result_null = std::max(first_null, second_null);
            if (*result_null == 0)
                out[0] = b_bool_calc(op_code(op), *static_cast<const uint8_t*>(first),
                                     *static_cast<const uint8_t*>(second));
            break;
        case kClassBitwise:
            *result_null = std::max(first_null, second_null);
            if (*result_null == 0) b_bitwize_calc(op, result_type, result, first, second);
            break;
        // No null shortcut here, since the function called sets the result null byte itself and
        // may accept a NULL operand.
        case kClassBuiltin:
            b_bi_calc(op, result_type, result_null, result, first_type, first_null, first,
                      second_type, second_null, second, collating);
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
    return calc_error;
}

// Works in two switches: the first answers comparisons and refuses unknown classes, the second
// runs only for a present operand.
int32_t unary_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
                   TypeWord operand_type, uint8_t operand_null, const void* operand,
                   const void* collating) {
    calc_error = 0;
    auto* out = static_cast<uint8_t*>(result);
    switch (op_class(op)) {
        // Handled before the null shortcut below, because its answer depends on the null byte
        // alone and must exist for a NULL operand too.
        case kClassCompare:
            *result_null = 0;
            out[0] = u_comp_calc(op, operand_null);
            return calc_error;
        case kClassMath:
        case kClassBoolean:
        case kClassBitwise:
        case kClassBuiltin:
        case kClassDateField:
            break;
        default:
            calc_error = kCalcNotImplemented;
            return calc_error;
    }
    *result_null = operand_null;
    if (operand_null != 0) return 0;
    switch (op_class(op)) {
        case kClassMath:
            u_math_calc(op, result_type, result, operand_type, operand);
            break;
        case kClassBoolean:
            out[0] = bool_not_calc(*static_cast<const uint8_t*>(operand));
            break;
        case kClassBitwise:
            bitwize_not(result_type, result, operand);
            break;
        case kClassBuiltin:
            u_bi_calc(op, result_type, result, operand_type, operand, collating);
            break;
        // Only kClassDateField can arrive here; the first switch has already returned for every
        // class without a case there.
        default:
            u_date_calc(op, result_type, result, operand_type, operand);
    }
    return calc_error;
}

}  // namespace qx
