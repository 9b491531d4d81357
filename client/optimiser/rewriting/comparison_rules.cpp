// The rules of comparisons (class 2) and of quantified comparisons over value lists
// (class 5): NULL tests and NULL literals, x <> FALSE, row values, outer-join marks,
// BETWEEN's bounds, and IN lists of no, one or a decidable literal.
#include <cstring>
#include <vector>

#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "values/key_lengths.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

constexpr uint32_t kBetween = 7;
constexpr uint32_t kBetweenOrNull = 14;
constexpr uint32_t kCompIsNullCode = kCompIsNull;

bool text_code(uint32_t code) {
    return code == kTypeUnicode || code == kTypeObjname || code == kTypeCstring || code == kTypeChar ||
           code == kTypeVarchar;
}

bool number_or_time(uint32_t code) {
    return (code >= kTypeTime && code <= kTypeDatetime) || (code >= kTypeWord && code <= kTypeDecimal);
}

// IS NULL (negated: IS NOT NULL) of a NULL literal or of a column that cannot hold NULL.
int16_t null_test(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const bool negated = op_negated(node->word);
    const ExpressionNode* x = node->operands[0];
    if (is_literal(x) && as<LiteralNode>(x)->null_flag != 0) return bool_literal_replace(place, negated ? kFalse : kTrue);
    if ((opt_stack_top->flags & kFrameCondition) == 0 || x == nullptr || x->kind != kExprColumn) return 0;
    const ColumnReference c = as<ColumnNode>(x)->column;
    if (c.relation < 0 || opt_column_has_nulls(c.relation, c.column) != 0) return 0;
    // the first pass only asks for a second one: outer comparisons met later in this
    // pass may still mark the entry null-extended
    if (opt_stack_top->passes == 0) {
        opt_changed();
        return 0;
    }
    return bool_literal_replace(place, negated ? kTrue : kFalse);
}

// x <> FALSE.
int16_t not_false(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode* x = node->operands[0];
    OperatorNode* inner = as_operator(x);
    if (inner == nullptr) return 0;
    const uint32_t code = op_code(inner->word);
    if (is_comparison(x, kClassCompare) && code >= kCompEqual && code <= kCompEqualOrNull &&
        !op_negated(inner->word)) {
        // only within one relation: between two it would make an inner join outer
        if (!within_one_relation(x)) return 0;
        inner->word = adjust_outer_kept(with_code(inner->word, kCompEqualOrNull), inner->operands[0],
                                        inner->operands[1]);
        keep_operand(place, 0);
        opt_changed();
        return 0;
    }
    if (!is_op(x, kClassBoolean, 2, 2)) return 0;
    if (const int16_t rc = push_not_false(&node->operands[0]); rc != 0) return rc;
    keep_operand(place, 0);
    return 0;
}

// (a, b, ...) ⊙ (c, d, ...): c1 ∘ (c2 ∘ (... ∘ cn)), ∘ AND, or OR when negated.
int16_t row_values(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    auto* left = as<CompositeNode>(node->operands[0]);
    auto* right = as<CompositeNode>(node->operands[1]);
    if (left->count != right->count) return kQueryColumnCount;
    const uint16_t n = left->count;
    if (n == 0) return 0;
    const OperatorWord word = node->word & ~kRowValueBit;
    const OperatorWord join = make_operator(kClassBoolean, op_negated(node->word) ? 1 : 2, 2);
    std::vector<OperatorNode*> made;
    for (uint16_t i = 0; i < n; ++i) {
        const OperatorWord w = adjust_outer_kept(word, left->elements[i], right->elements[i]);
        OperatorNode* cmp = new_binary_operator(w, kBooleanType, left->elements[i], right->elements[i]);
        OperatorNode* link = i + 1 < n && cmp != nullptr ? new_binary_operator(join, kBooleanType, nullptr, nullptr)
                                                         : nullptr;
        if (cmp == nullptr || (i + 1 < n && link == nullptr)) {
            free_node(cmp);
            for (OperatorNode* m : made) free_node(m);
            return kOptNoMemory;
        }
        made.push_back(cmp);
        if (link != nullptr) made.push_back(link);
    }
    // made: c1, l1, c2, l2, ..., cn; li = ci ∘ (the rest)
    ExpressionNode* chain = &made.back()->header;
    for (size_t i = made.size() - 1; i >= 2; i -= 2) {
        OperatorNode* link = made[i - 1];
        link->operands[0] = &made[i - 2]->header;
        link->operands[1] = chain;
        chain = &link->header;
    }
    left->count = 0;
    right->count = 0;
    replace_expression(place, chain);
    opt_changed();
    return 0;
}

// Codes 3 to 6 over two operands.
int16_t equal_codes(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode* first = node->operands[0];
    ExpressionNode* second = node->operands[1];
    if (first->kind == kExprComposite && second->kind == kExprComposite) return row_values(place);
    const uint32_t code = op_code(node->word);
    // an outer pair: two different table entries; 4 keeps the first's rows, 5 the
    // second's, 6 neither (a comparison with a constant is an ON filter, no join)
    int16_t r1 = -1, r2 = -1;
    if (within_one_relation(first, &r1) && within_one_relation(second, &r2) && r1 != r2 && r1 >= 0 && r2 >= 0) {
        if (code == kCompEqualSecondNull || code == kCompEqualOrNull) set_null_extended(first);
        if (code == kCompEqualFirstNull || code == kCompEqualOrNull) set_null_extended(second);
        if (code == kCompEqualFirstNull) set_preserved(first);
        if (code == kCompEqualSecondNull) set_preserved(second);
    }
    if (!non_null_literal(second)) return 0;
    if (code == kCompEqualOrNull) {
        node->word = with_code(node->word, kCompEqualFirstNull);
        opt_changed();
    } else if (code == kCompEqualSecondNull && !on_outer_relation(first) && within_one_relation(first)) {
        // on a relation of an outer join the code stays: it says the comparison came from
        // ON; so it does over a constant (an ON condition folded to literals, which its
        // outer join files as its residual)
        node->word = with_code(node->word, kCompEqual);
        opt_changed();
    }
    return 0;
}

// BETWEEN with two literal bounds: the lower one first.
int16_t between_bounds(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode* low = node->operands[1];
    ExpressionNode* high = node->operands[2];
    if (!non_null_literal(low) || !non_null_literal(high) || !orderable_with(node->operands[0])) return 0;
    int32_t order = 0;
    if (!compared(low->type, as<LiteralNode>(low)->value, high->type, as<LiteralNode>(high)->value, &order) ||
        order <= 0)
        return 0;
    node->operands[1] = high;
    node->operands[2] = low;
    opt_changed();
    return 0;
}

}  // namespace

int16_t opt_comp_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t n = operand_count(node);
    const uint32_t code = op_code(node->word);
    for (uint32_t i = 0; i < n; ++i)
        if (node->operands[i] == nullptr) return 0;
    if (n == 1) return code == kCompIsNullCode ? null_test(place) : 0;
    if (n == 3) {
        if (code == kCompLike || code == kCompLikeOrNull) return opt_like_op(place);
        if (code == kBetween || code == kBetweenOrNull) return between_bounds(place);
        return 0;
    }
    if (n != 2) return 0;
    const ExpressionNode* second = node->operands[1];
    if (is_literal(second) && as<LiteralNode>(second)->null_flag != 0 && !in_on_form(*place))
        return bool_literal_replace(place, as<LiteralNode>(second)->null_flag == 1 ? kMaybe : kUnknowable);
    // c = TRUE is c: an ON condition's carrier (outer_pairs.h) made plain
    if (code == kCompEqual && !op_negated(node->word) && truth_of(second) == kTrue) {
        ExpressionNode* const before = *place;
        *place = unwrap_on_test(*place);
        if (*place != before) {
            opt_changed();
            return 0;
        }
    }
    if (code == kCompEqual && op_negated(node->word) && truth_of(second) == kFalse) {
        const ExpressionNode* before = *place;
        if (const int16_t rc = not_false(place); rc != 0 || *place != before) return rc;
    }
    if (code >= kCompEqual && code <= kCompEqualOrNull) return equal_codes(place);
    if (code == kCompLike || code == kCompLikeOrNull) return opt_like_op(place);
    return 0;
}

int16_t opt_anyall_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    if (operand_count(node) != 2 || node->operands[0] == nullptr || node->operands[1] == nullptr ||
        node->operands[1]->kind != kExprValueList)
        return 0;
    const bool negated = op_negated(node->word);
    // In ON form NOT IN () holds for every row, one whose x is NULL too, where the data
    // server would find it unknown: it goes. IN () stays, which no row passes there.
    if (op_code(node->word) >= kCompEqualFirstNull && op_code(node->word) <= kCompEqualOrNull && negated &&
        as<ValueListNode>(node->operands[1])->count == 0)
        return bool_literal_replace(place, kTrue);
    if (op_code(node->word) != kCompEqual) return 0;
    auto* list = as<ValueListNode>(node->operands[1]);
    const TypeWord type = list->header.type;
    const uint32_t code = type_code(type);
    const size_t length = type_length(type);
    if (list->count == 0) return bool_literal_replace(place, negated ? kTrue : kFalse);
    if (list->count == 1) {
        if (text_code(code)) {
            if (length <= 32) return 0;
            size_t key = BTkeylen(list->values, type);
            if (key == 0) key = 1;
            if (key >= length) return 0;
            list->header.type = with_type_length(type, static_cast<uint32_t>(key));
            opt_changed();
            return 0;
        }
        LiteralNode* literal = new_empty_literal(type);
        if (literal == nullptr) return kOptNoMemory;
        std::memcpy(literal->value, list->values, length);
        node->word = make_operator(kClassCompare, kCompEqual, 2, negated);
        node->operands[1] = &literal->header;
        free_expression(&list->header);
        opt_changed();
        return 0;
    }
    const ExpressionNode* x = node->operands[0];
    if (!number_or_time(code) || !non_null_literal(x) || (list->ordered & 0xFF) != 1) return 0;
    // a literal against a sorted list: binary search now
    uint32_t lo = 0, hi = list->count;
    bool found = false;
    while (lo < hi && !found) {
        const uint32_t mid = lo + (hi - lo) / 2;
        int32_t order = 0;
        if (!compared(x->type, as<LiteralNode>(x)->value, type, list->values + size_t{mid} * length, &order))
            return 0;
        if (order == 0) found = true;
        else if (order < 0) hi = mid;
        else lo = mid + 1;
    }
    return bool_literal_replace(place, found != negated ? kTrue : kFalse);
}

}  // namespace qx
