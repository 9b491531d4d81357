/*
 * Answers yes-or-no questions about operator words and literal nodes without changing them. The
 * word tests look only at fields packed in the word. The literal tests check node kind, type code
 * and NULL flag before they touch value bytes, so a null pointer or another kind of node gives
 * false. A numeric test first tries a direct read into a double; money and decimal values go on to
 * a scan for zero bytes or a comparison in their own type.
 */
#include "query/tree/tree_predicates.h"

#include <cstring>

#include "common/base/calc_error.h"
#include "values/conversion_matrix.h"
#include "values/truth_value.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

constexpr uint32_t kCompareLess = 2;
constexpr uint32_t kCompareEqual = 3;
constexpr uint32_t kCompareNull = 9;

// The code alone does not prove the comparison: a negated word can carry code 3 as well, so
// negation is tested separately.
bool two_operand_comparison(OperatorWord word, uint32_t code) {
    return op_code(word) == code && op_class(word) == kClassCompare && op_operands(word) == 2 &&
           !op_negated(word) && (word & (kAnyBit | kRowValueBit)) == 0;
}

// The truth value of a non-NULL BOOLEAN literal, or -1.
int boolean_value(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprLiteral) return -1;
    if (type_code(node->type) != kTypeBoolean || type_length(node->type) == 0) return -1;
    const auto* literal = as<LiteralNode>(node);
    // The stored byte is unsigned, so a real value lies between 0 and 255 and cannot be mistaken
    // for the -1 of a refused node.
    return literal->null_flag == 0 ? literal->value[0] : -1;
}

const LiteralNode* numeric_literal(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprLiteral) return nullptr;
    const uint32_t code = type_code(node->type);
    if (code < kTypeWord || code > kTypeDecimal) return nullptr;
    const auto* literal = as<LiteralNode>(node);
    return literal->null_flag == 0 ? literal : nullptr;
}

// The value of an integer or float literal, through `out`; false for other shapes.
bool direct_value(const LiteralNode* literal, double* out) {
    // A double holds each 32-bit integer and float exactly, so the caller can compare with == and
    // lose nothing. Other lengths, such as an 8-byte integer, are refused.
    const TypeWord t = literal->header.type;
    const uint32_t length = type_length(t);
    const uint8_t* v = literal->value;
    switch (type_code(t)) {
        case kTypeWord:
            if (length == 1) *out = load_value<uint8_t>(v);
            else if (length == 2) *out = load_value<uint16_t>(v);
            else if (length == 4) *out = load_value<uint32_t>(v);
            else return false;
            return true;
        case kTypeInt:
            if (length == 1) *out = load_value<int8_t>(v);
            else if (length == 2) *out = load_value<int16_t>(v);
            else if (length == 4) *out = load_value<int32_t>(v);
            else return false;
            return true;
        case kTypeReal:
            if (length == 4) *out = load_value<float>(v);
            else if (length == 8) *out = load_value<double>(v);
            else return false;
            return true;
        default:
            return false;
    }
}

// A decimal or money literal compared with the integer in its own type.
bool equals_integer(const LiteralNode* literal, int32_t value) {
    const TypeWord t = literal->header.type;
    const uint32_t length = type_length(t);
    // The integer is converted at the literal's own length into the 64-byte buffer, so longer
    // types must be turned away before convert writes.
    if (length == 0 || length > 64) return false;
    uint8_t buffer[64];
    uint8_t null_flag = 0;
    const uint8_t source_null = 0;
    if (convert(t, &null_flag, buffer, kInt4Type, &source_null, &value) < 0 || null_flag != 0)
        return false;
    const bool equal = comp_test(t, literal->value, t, buffer, nullptr) == 0 && calc_error == 0;
    // Cleared so that an error raised by this comparison is not left behind for later code that
    // reads calc_error.
    calc_error = 0;
    return equal;
}

bool numeric_equals(const ExpressionNode* node, int32_t value) {
    const LiteralNode* literal = numeric_literal(node);
    if (literal == nullptr) return false;
    double d = 0;
    if (direct_value(literal, &d)) return d == value;
    const uint32_t code = type_code(node->type);
    if (code != kTypeMoney && code != kTypeDecimal) return false;
    if (value == 0) {
        for (uint32_t i = 0; i < type_length(node->type); ++i)
            if (literal->value[i] != 0) return false;
        return true;
    }
    return equals_integer(literal, value);
}

}  // namespace

bool is_comp_equal(OperatorWord word) {
    return two_operand_comparison(word, kCompareEqual);
}

bool is_comp_less(OperatorWord word) {
    return two_operand_comparison(word, kCompareLess);
}

bool is_null_test(OperatorWord word) {
    return op_code(word) == kCompareNull && op_class(word) == kClassCompare && op_operands(word) == 1;
}

bool is_true_literal(const ExpressionNode* node) {
    return boolean_value(node) == kTrue;
}

bool is_false_literal(const ExpressionNode* node) {
    return boolean_value(node) == kFalse;
}

bool is_false_or_maybe(const ExpressionNode* node) {
    // The -1 of a null pointer, a NULL or a non-BOOLEAN node also differs from kTrue, hence the
    // separate test for value >= 0.
    const int value = boolean_value(node);
    return value >= 0 && value != kTrue;
}

bool is_zero_literal(const ExpressionNode* node) {
    return numeric_equals(node, 0);
}

bool is_one_literal(const ExpressionNode* node) {
    return numeric_equals(node, 1);
}

bool is_minus_one_literal(const ExpressionNode* node) {
    if (node == nullptr || type_code(node->type) == kTypeWord) return false;
    return numeric_equals(node, -1);
}

}  // namespace qx
