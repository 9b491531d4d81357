// Pairs of comparisons on one first operand under AND or OR: equalities into an IN
// list, bounds into one bound or a BETWEEN, IS NULL beside a comparison.
#include <cstring>

#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/condition_rules.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "values/conversion_matrix.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

// Merges an AND or OR of two comparisons that share an operand into one node or a TRUE or FALSE
// literal. The three entry points check the shapes first and return 0 with the tree untouched when
// a pair does not fit. Equalities are unpacked into a common form, then merged into a list or
// tested for contradiction. Bounds are mapped to roles, so that a negated < and a >= are treated
// alike, and go through a literal step before an equal-operand step. A result replaces the node
// through `place`, so pointers to the old AND or OR are stale afterwards.
constexpr uint32_t kOr = 1;

OperatorNode* operand_op(ExpressionNode* place, uint32_t i) {
    return as_operator(as<OperatorNode>(place)->operands[i]);
}

// comp_test of two non-NULL literals compared with x, when their order may be used.
bool literal_order(const ExpressionNode* x, const ExpressionNode* a, const ExpressionNode* b, int32_t* order) {
    if (!non_null_literal(a) || !non_null_literal(b) || !orderable_with(x)) return false;
    return compared(a->type, as<LiteralNode>(a)->value, b->type, as<LiteralNode>(b)->value, order);
}

// Both in ON form or both plain (condition_rules.h, 1).
bool same_form(const ExpressionNode* a, const ExpressionNode* b) {
    return in_on_form(a) == in_on_form(b);
}

// Replaces the AND or OR in the place by its operand i, whose word becomes `word`.
void keep_with_word(ExpressionNode** place, uint32_t i, OperatorWord word) {
    // The word is set first, while the operand can still be reached through the AND or OR; after
    // keep_operand the place holds another node.
    operand_op(*place, i)->word = word;
    keep_operand(place, i);
    opt_changed();
}

// ---- equalities ------------------------------------------------------------------

struct Equality {
    OperatorNode* node;
    ExpressionNode* x;
    ExpressionNode* y;
    // True for <> and NOT IN.
    bool negated;
    // True for IN and NOT IN; y is then a value list, otherwise any expression.
    bool quantified;
};

// Accepts x = y, x <> y, x IN list and x NOT IN list. Equalities with the outer codes 4 to 6 fail
// the code test, which is why opt_bool_on_equal needs no same_form check.
bool equality_of(ExpressionNode* node, Equality* e) {
    OperatorNode* op = as_operator(node);
    if (op == nullptr || op_code(op->word) != kCompEqual) return false;
    const uint32_t c = op_class(op->word);
    if ((c != kClassCompare && c != kClassQuantified) || !is_comparison(node, c)) return false;
    *e = {op, op->operands[0], op->operands[1], op_negated(op->word), c == kClassQuantified};
    return !e->quantified || e->y->kind == kExprValueList;
}

// The values of a literal or value list whose type code is `code`.
struct Values {
    // Borrowed from the literal or list node, so the values must be copied before that node is
    // freed.
    const uint8_t* bytes;
    uint32_t count;
    // Its length is also the distance from one value to the next in `bytes`.
    TypeWord type;
};

// Only the type code has to match, so lengths may differ and merged_list converts each value. A
// NULL literal is refused, being neither a non-NULL literal nor a list.
bool values_of(const ExpressionNode* y, uint32_t code, Values* v) {
    if (type_code(y->type) != code) return false;
    if (non_null_literal(y)) {
        *v = {as<LiteralNode>(y)->value, 1, y->type};
        return true;
    }
    if (y->kind != kExprValueList) return false;
    const auto* list = as<ValueListNode>(y);
    *v = {list->values, list->count, y->type};
    return true;
}

// A list of x's element type holding a's values, then b's; null when a value does not
// convert exactly or memory fails.
ValueListNode* merged_list(TypeWord x_type, const Values& a, const Values& b) {
    // An odd VARCHAR or VARBIN length is raised by one, so that every value starts at an even
    // offset: length 5 becomes 6, with values at 0, 6 and 12.
    TypeWord element = x_type;
    const uint32_t code = type_code(x_type);
    if ((code == kTypeVarchar || code == kTypeVarbin) && type_length(x_type) % 2 == 1)
        element = with_type_length(x_type, type_length(x_type) + 1);
    const size_t length = type_length(element);
    uint8_t* bytes = nullptr;
    auto* list = new_node_with_items<ValueListNode, uint8_t>(length * (size_t{a.count} + b.count), &bytes);
    if (list == nullptr) return nullptr;
    list->header.kind = kExprValueList;
    list->header.type = element;
    list->values = bytes;
    // A failed conversion only means that the rule does not apply, so the error state from before
    // the trial is put back on both ways out.
    const int16_t saved = calc_error;
    // Duplicates are kept: x IN (1, 2) OR x = 2 gives the list 1, 2, 2. The new node's count
    // serves as the write position, so it has to start at 0.
    for (const Values* v : {&a, &b}) {
        for (uint32_t i = 0; i < v->count; ++i) {
            const uint8_t source_null = 0;
            uint8_t null_flag = 0;
            if (convert(element, &null_flag, bytes + length * list->count, v->type, &source_null,
                        v->bytes + size_t{i} * type_length(v->type)) != 0) {
                calc_error = saved;
                free_node(list);
                return nullptr;
            }
            ++list->count;
        }
    }
    calc_error = saved;
    return list;
}

}  // namespace

int16_t opt_bool_on_equal(ExpressionNode** place, bool* changed) {
    const auto* node = as<OperatorNode>(*place);
    const bool is_or = op_code(node->word) == kOr;
    Equality a{}, b{};
    if (!equality_of(node->operands[0], &a) || !equality_of(node->operands[1], &b)) return 0;
    if (comp_expression(a.x, b.x) != 0) return 0;
    const uint32_t code = type_code(a.x->type);
    Values va{}, vb{};
    if (values_of(a.y, code, &va) && values_of(b.y, code, &vb)) {
        // x = 1 OR x = 2 becomes x IN (1, 2), and x <> 1 AND x <> 2 becomes x NOT IN (1, 2). Mixed
        // signs, or the other connective, have no such list form.
        if ((is_or && !a.negated && !b.negated) || (!is_or && a.negated && b.negated)) {
            ValueListNode* list = merged_list(a.x->type, va, vb);
            if (list == nullptr) return 0;
            const OperatorWord word = make_operator(kClassQuantified, kCompEqual, 2, !is_or) | kAnyBit;
            OperatorNode* in = new_binary_operator(word, kBooleanType, a.x, &list->header);
            if (in == nullptr) {
                // x still hangs under the old comparison here, so only the list is released and
                // the condition stays whole.
                free_node(list);
                return kOptNoMemory;
            }
            // x now belongs to the new node; it is detached from the old comparison so that it
            // does not have two owners when the old tree is replaced. The second copy of x stays
            // behind with that tree.
            a.node->operands[0] = nullptr;
            replace_expression(place, &in->header);
            opt_changed();
            *changed = true;
            return 0;
        }
        int32_t order = 0;
        // x = 1 AND x = 2 is never TRUE, but it is NULL for a NULL x, so FALSE may stand in only
        // where NULL and FALSE count the same. Equal literals fall through and are left alone by
        // the sign test below.
        if (!is_or && !a.negated && !b.negated && !a.quantified && !b.quantified && positive_position() &&
            literal_order(a.x, a.y, b.y, &order) && order != 0) {
            *changed = true;
            return bool_literal_replace(place, kFalse);
        }
    }
    // x = y AND x <> y, x = y OR x <> y
    if (a.quantified || b.quantified || a.negated == b.negated) return 0;
    if (type_code(a.y->type) != type_code(b.y->type) || comp_expression(a.y, b.y) != 0) return 0;
    if (is_or) {
        // For a NULL x or y both comparisons are NULL, and so is their OR; TRUE would then keep a
        // row that the condition drops.
        if (!cannot_be_null(a.x) || !cannot_be_null(a.y)) return 0;
        *changed = true;
        return bool_literal_replace(place, kTrue);
    }
    if (!positive_position()) return 0;
    *changed = true;
    return bool_literal_replace(place, kFalse);
}

namespace {

// ---- bounds ----------------------------------------------------------------------

enum Role { kNone, kGt, kGe, kLt, kLe, kEq };

// NOT (x > 5) is x <= 5 for every x, NULL included, so negation just picks the opposite bound.
// ON-form codes get the same roles as plain ones, which leaves the check of the form to the
// callers.
Role role_of(OperatorWord w) {
    const bool neg = op_negated(w);
    switch (op_code(w)) {
        case kCompGreater:
        case kCompGreaterOrNull: return neg ? kLe : kGt;
        case kCompLess:
        case kCompLessOrNull: return neg ? kGe : kLt;
        case kCompEqual: return neg ? kNone : kEq;
        default: return kNone;
    }
}

bool from_below(Role r) {
    return r == kGt || r == kGe;
}
bool from_above(Role r) {
    return r == kLt || r == kLe;
}
bool strict(Role r) {
    return r == kGt || r == kLt;
}

// A <> also passes, since negation is not looked at here; role_of then gives it kNone and no rule
// matches.
bool bound_code(uint32_t code) {
    return code == kCompGreater || code == kCompLess || code == kCompEqual || code == kCompGreaterOrNull ||
           code == kCompLessOrNull;
}

// x BETWEEN low AND high (negated: NOT BETWEEN) from the two comparisons' operands.
int16_t make_between(ExpressionNode** place, OperatorNode* low, OperatorNode* high, bool negated) {
    // `low` supplies x and the lower bound, `high` only the upper one. Nothing is moved until the
    // allocation has succeeded, so a failure leaves both comparisons intact.
    OperatorNode* between = new_operator_expr(make_operator(kClassCompare, 7, 3, negated), kBooleanType);
    if (between == nullptr) return kOptNoMemory;
    between->operands[0] = low->operands[0];
    between->operands[1] = low->operands[1];
    between->operands[2] = high->operands[1];
    low->operands[0] = nullptr;
    low->operands[1] = nullptr;
    high->operands[1] = nullptr;
    replace_expression(place, &between->header);
    opt_changed();
    return 0;
}

// Step 1: two literal bounds in one direction keep one; >= and <= make a BETWEEN,
// < and > a NOT BETWEEN, each only with the lower bound not above the upper one.
int16_t literal_bounds(ExpressionNode** place, bool* changed) {
    const bool is_or = op_code(as<OperatorNode>(*place)->word) == kOr;
    OperatorNode* a = operand_op(*place, 0);
    OperatorNode* b = operand_op(*place, 1);
    const Role ra = role_of(a->word), rb = role_of(b->word);
    int32_t order = 0;  // K1 against K2
    if (!literal_order(a->operands[0], a->operands[1], b->operands[1], &order)) return 0;
    if ((from_below(ra) && from_below(rb)) || (from_above(ra) && from_above(rb))) {
        // the larger literal bounds more from below; AND keeps the tighter bound
        const bool want_larger = from_below(ra) != is_or;
        // x > 3 AND x > 5 wants the larger literal and keeps operand 1, x > 5; with OR it wants
        // the smaller and keeps x > 3. On equal literals strictness decides: x >= 5 AND x > 5
        // keeps x > 5, and OR keeps x >= 5.
        uint32_t keep = 0;
        if (order == 0) keep = (strict(ra) == !is_or) ? 0 : (strict(rb) == !is_or ? 1 : 0);
        else keep = (order > 0) == want_larger ? 0 : 1;
        *changed = true;
        keep_operand(place, keep);
        opt_changed();
        return 0;
    }
    if (in_on_form(&a->header)) return 0;  // BETWEEN's outer form is not made from bounds
    const bool between = !is_or && ((ra == kGe && rb == kLe) || (ra == kLe && rb == kGe));
    const bool outside = is_or && ((ra == kLt && rb == kGt) || (ra == kGt && rb == kLt));
    if (!between && !outside) return 0;
    // The lower bound comes from the >= of a BETWEEN or the < of a NOT BETWEEN: x < 3 OR x > 8
    // becomes x NOT BETWEEN 3 AND 8.
    OperatorNode* low = (ra == kGe || ra == kLt) ? a : b;
    OperatorNode* high = low == a ? b : a;
    // `order` compares a's literal with b's, so its sign turns when b holds the lower bound.
    const int32_t low_to_high = low == a ? order : -order;
    if (low_to_high > 0) {
        // x >= 8 AND x <= 3 can never be TRUE and becomes FALSE. x < 8 OR x > 3 holds for every
        // non-NULL x and is left as it is.
        if (outside || !positive_position()) return 0;
        *changed = true;
        return bool_literal_replace(place, kFalse);
    }
    *changed = true;
    return make_between(place, low, high, outside);
}

bool pair_is(Role a, Role b, Role x, Role y) {
    return (a == x && b == y) || (a == y && b == x);
}

// Step 2: equal second operands. A's node stays where the result is a comparison.
int16_t equal_bounds(ExpressionNode** place, bool* changed) {
    const bool is_or = op_code(as<OperatorNode>(*place)->word) == kOr;
    OperatorNode* a = operand_op(*place, 0);
    OperatorNode* b = operand_op(*place, 1);
    // Testing a's form is enough, because opt_bool_on_comp has already required both to have the
    // same one.
    if (in_on_form(&a->header) || comp_expression(a->operands[1], b->operands[1]) != 0) return 0;
    const Role ra = role_of(a->word), rb = role_of(b->word);
    uint32_t code = 0;
    bool negated = false;
    if (!is_or) {
        if (pair_is(ra, rb, kGe, kLe) || pair_is(ra, rb, kEq, kLe) || pair_is(ra, rb, kEq, kGe)) {
            code = kCompEqual;
        } else if (pair_is(ra, rb, kGe, kLt) || pair_is(ra, rb, kLe, kGt) || pair_is(ra, rb, kGt, kLt) ||
                   pair_is(ra, rb, kEq, kGt) || pair_is(ra, rb, kEq, kLt)) {
            if (!positive_position()) return 0;
            *changed = true;
            return bool_literal_replace(place, kFalse);
        } else {
            return 0;
        }
    } else if (pair_is(ra, rb, kGe, kLt) || pair_is(ra, rb, kLe, kGt)) {
        if (!cannot_be_null(a->operands[0]) || !cannot_be_null(a->operands[1])) return 0;
        *changed = true;
        return bool_literal_replace(place, kTrue);
    } else if (pair_is(ra, rb, kGt, kLt)) {
        code = kCompEqual, negated = true;  // <>
    } else if (pair_is(ra, rb, kEq, kGt)) {
        code = kCompLess, negated = true;  // >=
    } else if (pair_is(ra, rb, kEq, kLt)) {
        code = kCompGreater, negated = true;  // <=
    } else {
        return 0;
    }
    *changed = true;
    // a's own negation must be cleared before the new one is set: x >= y is stored as a negated <,
    // so x >= y AND x <= y would otherwise end as x <> y instead of x = y.
    keep_with_word(place, 0, (with_code(a->word, code) & ~kNegateBit) | (negated ? kNegateBit : 0));
    return 0;
}

}  // namespace

int16_t opt_bool_on_comp(ExpressionNode** place, bool* changed) {
    OperatorNode* a = operand_op(*place, 0);
    OperatorNode* b = operand_op(*place, 1);
    if (!is_comparison(&a->header, kClassCompare) || !is_comparison(&b->header, kClassCompare)) return 0;
    if (!bound_code(op_code(a->word)) || !bound_code(op_code(b->word)) || !same_form(&a->header, &b->header))
        return 0;
    if (comp_expression(a->operands[0], b->operands[0]) != 0) return 0;
    const uint32_t code = type_code(a->operands[0]->type);
    if (type_code(a->operands[1]->type) != code || type_code(b->operands[1]->type) != code) return 0;
    // Once the first step has rewritten the place it no longer holds this AND or OR, so the second
    // must not read it. *changed has to be false on entry, or the second step is skipped.
    if (const int16_t rc = literal_bounds(place, changed); rc != 0 || *changed) return rc;
    return equal_bounds(place, changed);
}

int16_t opt_bool_on_nulltest(ExpressionNode** place, bool* changed) {
    auto* node = as<OperatorNode>(*place);
    const bool is_or = op_code(node->word) == kOr;
    // Either operand may be the IS NULL test; a `continue` gives the other one its turn.
    for (uint32_t i = 0; i < 2; ++i) {
        const ExpressionNode* test = node->operands[i];
        OperatorNode* other = as_operator(node->operands[1 - i]);
        if (!is_op(test, kClassCompare, kCompIsNull, 1) || op_negated(as<OperatorNode>(test)->word)) continue;
        if (!is_comparison(node->operands[1 - i], kClassCompare) || in_on_form(&other->header)) continue;
        const ExpressionNode* x = as<OperatorNode>(test)->operands[0];
        const int side = comp_expression(x, other->operands[0]) == 0   ? 0
                         : comp_expression(x, other->operands[1]) == 0 ? 1
                                                                        : -1;
        if (side < 0) continue;
        if (!is_or) {
            // x IS NULL AND x > 5 is NULL for a NULL x and FALSE for any other, so it is never
            // TRUE.
            if (plain_code(other->word) == 0 || !positive_position()) continue;
            *changed = true;
            return bool_literal_replace(place, kFalse);
        }
        if (op_code(other->word) != kCompEqual || op_negated(other->word)) continue;
        // the other operand a non-NULL literal and x on no null-extended relation: an
        // outer code may not turn an inner join into an outer one
        if (!non_null_literal(other->operands[1 - side]) || on_outer_relation(x)) continue;
        *changed = true;
        // x = 5 OR x IS NULL becomes a single equality whose code also accepts a NULL on x's side:
        // the first-operand code for x = 5, the second-operand code for 5 = x. The IS NULL test
        // goes away with the OR.
        keep_with_word(place, 1 - i,
                       with_code(other->word, side == 0 ? kCompEqualFirstNull : kCompEqualSecondNull));
        return 0;
    }
    return 0;
}

}  // namespace qx
