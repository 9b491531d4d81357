// The operators on literals: operand typing, conversion, result typing, then the
// calculation entries on the literals' values. The operands are consumed on every
// path.
#include <algorithm>

#include "values/calc.h"
#include "values/conversion_control.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"

namespace qx {

namespace {

// Result values get at least 8 bytes, so that an operation writing a 4-byte
// integer or an 8-byte real into a shorter result type stays inside the literal.
constexpr uint32_t kMinimumResultArea = 8;

// Code 0 raises nothing, for paths where a called function has already dealt with the error.
// Either operand may be null, since free_literal ignores null.
Literal* fail(int32_t code, Literal* first, Literal* second) {
    if (code != 0) i_error(code);
    free_literal(first);
    free_literal(second);
    return nullptr;
}

// For a type of length 2, 8 value bytes are allocated and the type word is then set back to length
// 2, so readers see the true type. The literal is NULL until finish sets the flag.
Literal* new_result(TypeWord type) {
    const uint32_t area = std::max(type_length(type), kMinimumResultArea);
    Literal* result = new_basic_literal(with_type_length(type, area), nullptr);
    if (result != nullptr) result->type = type;
    return result;
}

uint8_t null_byte(const Literal* literal) {
    return literal_is_null(literal) ? 1 : 0;
}

// Reports the code left by a calculation; the result survives a warning.
Literal* finish(Literal* result, uint8_t result_null) {
    if (set_calc_error()) {
        free_literal(result);
        return nullptr;
    }
    if (result_null == 0)
        result->count_word &= ~kLiteralNull;
    else
        result->count_word |= kLiteralNull;
    return result;
}

bool is_decimal(TypeWord type) {
    return type_code(type) == kTypeMoney || type_code(type) == kTypeDecimal;
}

}  // namespace

Literal* binary_calc_literal(OperatorWord op, Literal* first, Literal* second) {
    // The operand that does exist is still freed, as both are consumed.
    if (first == nullptr || second == nullptr) return fail(0, first, second);
    if (literal_holds_reference(first) || literal_holds_reference(second))
        return fail(kIllegalBinaryTypes, first, second);
    TypeWord result_type = 0, t1 = first->type, t2 = second->type;
    // When this applies, the result type is already set and the operands keep different types, so
    // the common typing and sym_result_type are both skipped.
    const bool asym = asym_operand_type(op, &result_type, &t1, &t2) != 0;
    if (!asym && !sym_operand_type(op, &t1, &t2)) return fail(kIllegalBinaryTypes, first, second);
    // Both conversions run before either result is tested. Each consumes its literal, so after one
    // failure only the surviving operand is left to free.
    first = basic_convert_literal(t1, first);
    second = basic_convert_literal(t2, second);
    if (first == nullptr || second == nullptr) return fail(0, first, second);

    // Testing the first operand is enough, because the symmetric typing has brought both to a
    // common type.
    if (is_decimal(first->type)) {
        t1 = first->type;
        t2 = second->type;
        // Cleared so that a code found after a refusal comes from dec_result_type. It is cleared
        // again once read, or a later set_calc_error would report it a second time.
        calc_error = 0;
        if (!dec_result_type(op, &result_type, &t1, &t2)) {
            const int32_t code = calc_error != 0 ? calc_error : kIllegalOperationType;
            calc_error = 0;
            return fail(code, first, second);
        }
        // dec_result_type may have changed the operand types, so both are converted again; an
        // operand that already fits comes back as it is.
        first = basic_convert_literal(t1, first);
        second = basic_convert_literal(t2, second);
        if (first == nullptr || second == nullptr) return fail(0, first, second);
    } else if (!asym) {
        int16_t error = 0;
        if (!sym_result_type(op, &result_type, first->type, second->type, &error))
            return fail(error, first, second);
    }
    // A result type without a length cannot hold a value and is refused before anything is
    // allocated.
    if (type_length(result_type) == 0) return fail(kIllegalOperationType, first, second);

    Literal* result = new_result(result_type);
    if (result == nullptr) return fail(0, first, second);
    const void* collating = type_code(first->type) == kTypeUnicode ? cc.collation : nullptr;
    uint8_t result_null = 0;
    binary_calc(op, result_type, &result_null, literal_value(result), first->type, null_byte(first),
                literal_value(first), second->type, null_byte(second), literal_value(second),
                collating);
    // The operands are freed before the outcome is looked at, so finish has only the result to
    // handle.
    free_literal(first);
    free_literal(second);
    return finish(result, result_null);
}

Literal* unary_calc_literal(OperatorWord op, Literal* operand) {
    if (operand == nullptr) return nullptr;
    // Objects and arrays have no value bytes to calculate with; the NULL test is the one operator
    // answered for them.
    if (literal_holds_reference(operand)) {
        if (op_class(op) == kClassCompare && op_code(op) == kCompIsNull) {
            // Read before the free, which may release the operand. The answer is flipped by
            // negation: a NULL operand gives true for the plain test and false for the negated
            // one, and a non-NULL operand the reverse.
            const bool is_null = literal_is_null(operand);
            free_literal(operand);
            return new_boolean_literal(is_null != op_negated(op) ? kTrue : kFalse);
        }
        return fail(kIllegalBinaryTypes, operand, nullptr);
    }
    // A local copy, because unary_op_type may change the type. The literal itself changes only
    // through the conversion below.
    TypeWord operand_type = operand->type;
    int16_t error = 0;
    const TypeWord result_type = unary_op_type(op, &operand_type, &error);
    // The error code decides, not the returned type, and it is raised through i_sql_error, unlike
    // the codes that pass through fail.
    if (error != 0) {
        i_sql_error(error, 1);
        free_literal(operand);
        return nullptr;
    }
    operand = basic_convert_literal(operand_type, operand);
    if (operand == nullptr) return nullptr;
    if (type_length(result_type) == 0) return fail(kIllegalOperationType, operand, nullptr);
    Literal* result = new_result(result_type);
    if (result == nullptr) return fail(0, operand, nullptr);
    const void* collating = type_code(operand->type) == kTypeUnicode ? cc.collation : nullptr;
    // The calculation reports a NULL result here; finish moves it into the result's flag once
    // errors are ruled out.
    uint8_t result_null = 0;
    unary_calc(op, result_type, &result_null, literal_value(result), operand->type,
               null_byte(operand), literal_value(operand), collating);
    free_literal(operand);
    return finish(result, result_null);
}

}  // namespace qx
