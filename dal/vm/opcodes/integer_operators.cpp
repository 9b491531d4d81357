/*
 * Computes arithmetic and comparisons on two 32-bit integers and hands back a literal. One switch
 * on the operator word picks the case: sums, differences and products are worked out in 64 bits
 * and range-checked, division deals with the divisors 0 and -1 apart, and comparisons give shared
 * truth constants. The returned bool tells whether the word was known, not whether the calculation
 * succeeded: a raised error still returns true, with a null result.
 */
#include "dal/vm/opcodes/integer_operators.h"

#include <limits>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/literal_constants.h"

namespace qx::vm {

namespace {

// The wrapping arithmetic, through unsigned words (no overflow in C++).
int32_t wrap(uint32_t v) {
    // For the negation of -2147483648, 0u - 0x80000000 is 0x80000000 again, which reads as
    // -2147483648.
    return static_cast<int32_t>(v);
}

// A result computed in 64 bits: its literal when it fits 32 bits, else -12126 raised
// and none.
Literal* int4_result(int64_t v) {
    // 2147483647 + 1 arrives as 2147483648 and is refused. The product of two 32-bit values fits
    // 64 bits, so the test sees the exact result.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        i_error(kSizeOverflow);
        return nullptr;
    }
    return new_int4_literal(static_cast<int32_t>(v));
}

Literal* truth(bool value) {
    return value ? litconst_true : litconst_false;
}

}  // namespace

// Operand types are not checked here; the caller makes sure of them first, as plain_integer does.
bool integer_operator(OperatorWord word, int32_t left, int32_t right, Literal** result) {
    const auto l = static_cast<uint32_t>(left);
    switch (word) {
        case kIntegerAdd:
            *result = int4_result(int64_t{left} + right);
            return true;
        case kIntegerSub:
            *result = int4_result(int64_t{left} - right);
            return true;
        case kIntegerMul:
            *result = int4_result(int64_t{left} * right);
            return true;
        case kIntegerDiv:
        case kIntegerRem:
            // Tested before any division, since dividing by zero is undefined in C++. Other
            // quotients are cut toward zero: -7 / 2 is -3 and -7 % 2 is -1.
            if (right == 0) {
                i_error(kDivideByZero);
                *result = nullptr;
                return true;
            }
            // The one quotient beyond 32 bits wraps to itself; its remainder is 0.
            if (word == kIntegerDiv)
                *result = new_int4_literal(right == -1 ? wrap(0u - l) : left / right);
            else
                *result = new_int4_literal(right == -1 ? 0 : left % right);
            return true;
        case kIntegerEq:
            *result = truth(left == right);
            return true;
        case kIntegerNeq:
            *result = truth(left != right);
            return true;
        case kIntegerLt:
            *result = truth(left < right);
            return true;
        case kIntegerGt:
            *result = truth(left > right);
            return true;
        case kIntegerLte:
            *result = truth(left <= right);
            return true;
        case kIntegerGte:
            *result = truth(left >= right);
            return true;
        default:
            // *result is left untouched for an unknown word, so it may be read only after true.
            return false;
    }
}

}  // namespace qx::vm
