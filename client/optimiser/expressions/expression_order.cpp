/*
 * Compares two expression trees by walking them in step, so that the rules can both order operands
 * and recognise equal ones with one call. The kind decides first, then the type word, and contents
 * count just when both agree. Operators, conversions and composites recurse through the same entry
 * point, and the first difference found ends the walk. The trees are only read; the shared
 * calc_error is cleared while literals are compared and put back afterwards.
 */
#include "client/optimiser/expressions/expression_order.h"

#include <cstring>

#include "common/base/calc_error.h"
#include "values/value_comparison.h"

namespace qx {

// column, outer column, literal, value list, subquery, operator, conversion, database
// variable, composite.
const int8_t expr_type_order[kExpressionKinds] = {2, 3, 8, 4, 5, 7, 6, 1, 0};

namespace {

// Takes 64 bits so that the difference of two 32-bit values can't overflow before its sign is
// taken.
int32_t sign(int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int32_t compare_literals(const LiteralNode* a, const LiteralNode* b) {
    if (a->null_flag != b->null_flag) return sign(int64_t{a->null_flag} - b->null_flag);
    // Two NULL literals of one type are equal, whatever their value bytes hold.
    if (a->null_flag != 0) return 0;
    const int16_t saved = calc_error;
    // Cleared first, so that a code found after comp_test comes from this comparison and not from
    // earlier work.
    calc_error = 0;
    int32_t r = comp_test(a->header.type, a->value, b->header.type, b->value, nullptr);
    // a refused comparison (UNICODE has no sequence here) answers 0: the bytes decide,
    // so two different texts never count as one expression
    if (calc_error != 0) {
        const size_t la = type_length(a->header.type), lb = type_length(b->header.type);
        r = std::memcmp(a->value, b->value, la < lb ? la : lb);
        if (r == 0) r = sign(static_cast<int64_t>(la) - static_cast<int64_t>(lb));
    }
    calc_error = saved;
    return r;
}

int32_t compare_operators(const OperatorNode* a, const OperatorNode* b) {
    if (op_class(a->word) != op_class(b->word)) return sign(int64_t{op_class(a->word)} - op_class(b->word));
    if ((a->word & kAnyBit) != (b->word & kAnyBit)) return (a->word & kAnyBit) != 0 ? 1 : -1;
    // Operand counts are compared before the loop, which can then index both nodes up to na.
    const uint32_t na = operand_count(a), nb = operand_count(b);
    if (na != nb) return sign(int64_t{na} - nb);
    if (op_code(a->word) != op_code(b->word)) return sign(int64_t{op_code(a->word)} - op_code(b->word));
    if (op_negated(a->word) != op_negated(b->word)) return op_negated(a->word) ? 1 : -1;
    // The first operand that differs decides, so a + 1 sorts before a + 2. Since position counts,
    // a + b and b + a differ until sort_expr has put them in one order.
    for (uint32_t i = 0; i < na; ++i)
        if (const int32_t r = comp_expression(a->operands[i], b->operands[i]); r != 0) return r;
    return 0;
}

}  // namespace

int32_t comp_expression(const ExpressionNode* a, const ExpressionNode* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    // The kind indexes the rank table, so a value outside it must be stopped before the lookup.
    if (a->kind >= kExpressionKinds || b->kind >= kExpressionKinds) return 1;
    if (a->kind != b->kind) return sign(int64_t{expr_type_order[a->kind]} - expr_type_order[b->kind]);
    // The whole type word counts, so a literal 5 of type INT and one of type REAL are different
    // expressions.
    if (a->type != b->type) return sign(int64_t{static_cast<int32_t>(a->type)} - static_cast<int32_t>(b->type));
    switch (a->kind) {
        case kExprColumn: {
            const ColumnReference x = as<ColumnNode>(a)->column, y = as<ColumnNode>(b)->column;
            if (x.relation != y.relation) return sign(int64_t{x.relation} - y.relation);
            return sign(int64_t{x.column} - y.column);
        }
        case kExprOuterColumn: {
            const ColumnReference x = as<OuterColumnNode>(a)->column, y = as<OuterColumnNode>(b)->column;
            if (x.relation != y.relation) return sign(int64_t{x.relation} - y.relation);
            return sign(int64_t{x.column} - y.column);
        }
        case kExprLiteral:
            return compare_literals(as<LiteralNode>(a), as<LiteralNode>(b));
        case kExprValueList: {
            const auto* x = as<ValueListNode>(a);
            const auto* y = as<ValueListNode>(b);
            if (x->count != y->count) return sign(int64_t{x->count} - y->count);
            const size_t bytes = size_t{x->count} * type_length(a->type);
            // Unequal lists give 1 in both directions. Neither then sorts before the other, and a
            // swap based on sorts_before leaves them in place.
            return bytes == 0 || std::memcmp(x->values, y->values, bytes) == 0 ? 0 : 1;
        }
        case kExprOperator:
            return compare_operators(as<OperatorNode>(a), as<OperatorNode>(b));
        case kExprConversion:
            return comp_expression(as<ConversionNode>(a)->operand, as<ConversionNode>(b)->operand);
        case kExprVariable:
            return sign(int64_t{as<VariableNode>(a)->object_word} - as<VariableNode>(b)->object_word);
        case kExprComposite: {
            const auto* x = as<CompositeNode>(a);
            const auto* y = as<CompositeNode>(b);
            if (x->count != y->count) return sign(int64_t{x->count} - y->count);
            for (uint16_t i = 0; i < x->count; ++i)
                if (const int32_t r = comp_expression(x->elements[i], y->elements[i]); r != 0) return r;
            return 0;
        }
        default:  // subqueries are never equal
            // Even a subquery compared with itself by the same pointer gives 1.
            return 1;
    }
}

}  // namespace qx
