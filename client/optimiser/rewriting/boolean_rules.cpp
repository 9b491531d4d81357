// The rules of AND, OR and NOT (class 3): literals, De Morgan, the pair rules,
// absorption, distributivity and chains. XOR is left alone.
#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/condition_rules.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// Rewrites one AND, OR or NOT node in place, through the pointer slot that holds it. opt_bool_op
// is the entry: it settles NOT and literal operands first, then tries the rules for two operator
// operands one after another until one of them reports a change. The rules reuse the nodes already
// in the tree, moving operands between them, freeing the duplicate subtree and then the emptied
// shells. So a slot has to be cleared or refilled before its node is freed, and node pointers read
// before a change must not be used after it. Calls to opt_changed tell the surrounding walk that
// the tree was altered.
constexpr uint32_t kOr = 1;
constexpr uint32_t kAnd = 2;
constexpr uint32_t kXor = 3;
constexpr uint32_t kNot = 4;

// Builds the word of a plain two-operand AND or OR, which carries() then uses as the pattern to
// look for.
OperatorWord connective(uint32_t code) {
    return make_operator(kClassBoolean, code, 2);
}
// Every code but AND yields AND, so the answer is the dual only for AND and OR; opt_bool_op has
// dealt with XOR and NOT before this is reached.
uint32_t other_connective(uint32_t code) {
    return code == kAnd ? kOr : kAnd;
}
bool same(const ExpressionNode* a, const ExpressionNode* b) {
    return comp_expression(a, b) == 0;
}
// Returns the slot itself rather than a copy, so callers can clear or refill it. The node must be
// an operator with more than i operands.
ExpressionNode*& operand(ExpressionNode* node, uint32_t i) {
    return as<OperatorNode>(node)->operands[i];
}

// The place now holds `with`; the old node's shell is freed (its operands were moved).
void take_place(ExpressionNode** place, ExpressionNode* with) {
    // The kept subtree usually hangs below the old node, so callers clear that slot before
    // calling.
    ExpressionNode* old = *place;
    *place = with;
    free_node(old);
    opt_changed();
}

// ---- NOT ---------------------------------------------------------------------------

int16_t not_rule(ExpressionNode** place) {
    // Removes a NOT by pushing it into its operand: a literal is flipped, AND and OR are split by
    // De Morgan, a double NOT cancels, and a comparison takes the negation into its own word. Over
    // anything else the NOT stays.
    ExpressionNode* x = operand(*place, 0);
    if (x == nullptr) return 0;
    const int truth = truth_of(x);
    // Only TRUE and FALSE are flipped. A literal of another truth value is no operator either, so
    // it leaves below with its NOT intact.
    if (truth == kTrue || truth == kFalse) {
        auto* literal = as<LiteralNode>(x);
        literal->value[0] = truth == kTrue ? kFalse : kTrue;
        operand(*place, 0) = nullptr;
        take_place(place, x);
        return 0;
    }
    OperatorNode* op = as_operator(x);
    if (op == nullptr) return 0;
    const uint32_t c = op_class(op->word), code = op_code(op->word);
    if (c == kClassBoolean && (code == kAnd || code == kOr) && operand_count(op) == 2) {
        OperatorNode* first = new_operator_expr(make_operator(kClassBoolean, kNot, 1), kBooleanType);
        OperatorNode* second = new_operator_expr(make_operator(kClassBoolean, kNot, 1), kBooleanType);
        // Both new nodes are made before the tree is touched, so running out of memory here leaves
        // the condition as it was.
        if (first == nullptr || second == nullptr) {
            free_node(first);
            free_node(second);
            return kOptNoMemory;
        }
        first->operands[0] = op->operands[0];
        second->operands[0] = op->operands[1];
        op->operands[0] = &first->header;
        op->operands[1] = &second->header;
        // NOT (a AND b) is now NOT a OR NOT b, built in the old AND node; the outer NOT is then an
        // empty shell.
        op->word = with_code(op->word, other_connective(code));
        operand(*place, 0) = nullptr;
        take_place(place, x);
        // Each new NOT is pushed down in turn, so NOT (a = 1 AND NOT b) ends as a <> 1 OR b. If a
        // step fails, the tree is still a complete, equivalent condition with some NOT left in it.
        if (const int16_t rc = not_rule(&op->operands[0]); rc != 0) return rc;
        return not_rule(&op->operands[1]);
    }
    if (c == kClassBoolean && code == kNot && operand_count(op) == 1) {
        ExpressionNode* inner = op->operands[0];
        op->operands[0] = nullptr;
        free_node(op);
        operand(*place, 0) = nullptr;
        take_place(place, inner);
        return 0;
    }
    // Negating a quantified comparison swaps ANY and ALL as well: NOT (x = ANY list) is x <> ALL
    // list. A plain comparison has no quantifier, so one bit is enough.
    if (c == kClassQuantified) op->word ^= kAnyBit | kNegateBit;
    else if (c == kClassCompare) op->word ^= kNegateBit;
    else return 0;
    operand(*place, 0) = nullptr;
    take_place(place, x);
    return 0;
}

// ---- AND and OR with a literal ---------------------------------------------------------

bool literal_rule(ExpressionNode** place) {
    const bool is_and = op_code(as<OperatorNode>(*place)->word) == kAnd;
    for (uint32_t i = 0; i < 2; ++i) {
        const int truth = truth_of(operand(*place, i));
        // A negative truth value means the operand decides nothing here, and the other one is
        // tried.
        if (truth < 0 || truth == kUnknowable) continue;
        // Dropping MAYBE is right only where unknown and FALSE count alike. With x FALSE, x AND
        // MAYBE is FALSE, and replacing it by MAYBE would turn a surrounding NOT from TRUE into
        // unknown.
        if (truth == kMaybe && !positive_position()) continue;
        // AND: TRUE gives the other operand, FALSE and MAYBE the literal; OR: TRUE the
        // literal, FALSE and MAYBE the other operand
        const bool keep_literal = (truth == kTrue) != is_and;
        keep_operand(place, keep_literal ? i : 1 - i);
        opt_changed();
        return true;
    }
    return false;
}

// Accepts plain and quantified equality, but not the outer codes, which equal_codes_rule handles.
bool is_equality(const ExpressionNode* node) {
    const OperatorNode* op = as_operator(const_cast<ExpressionNode*>(node));
    if (op == nullptr || op_code(op->word) != kCompEqual) return false;
    return is_comparison(node, kClassCompare) || is_comparison(node, kClassQuantified);
}

// ---- chains ------------------------------------------------------------------------

// Rule f: A • (G • D) is A • D when A is G; else the pair rule on G • A, and D • X when
// it gave X.
int16_t chain_rule(ExpressionNode** place, bool* changed) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode* a = node->operands[0];
    ExpressionNode* inner = node->operands[1];
    // Only a chain nested on the right, under the same connective, is considered.
    if (!carries(inner, node->word)) return 0;
    ExpressionNode* g = operand(inner, 0);
    ExpressionNode* d = operand(inner, 1);
    // A AND (A AND D) becomes A AND D: the second copy of A and the inner shell go, and D moves
    // up.
    if (same(a, g)) {
        operand(inner, 0) = nullptr;
        operand(inner, 1) = nullptr;
        free_expression(g);
        free_node(inner);
        node->operands[1] = d;
        opt_changed();
        *changed = true;
        return 0;
    }
    // Two plain equalities set both flags, so the comparison rule below still gets its turn when
    // the equality rule finds nothing.
    const bool equalities = is_equality(a) && is_equality(g);
    const bool comparisons = is_comparison(a, kClassCompare) && is_comparison(g, kClassCompare);
    if (!equalities && !comparisons) return 0;
    // The trial pair only borrows G and A, which the tree still holds. Nothing in the tree moves
    // until a pair rule has succeeded.
    OperatorNode* pair = new_binary_operator(node->word, kBooleanType, g, a);
    if (pair == nullptr) return kOptNoMemory;
    ExpressionNode* x = &pair->header;
    int16_t rc = 0;
    if (equalities) rc = opt_bool_on_equal(&x, changed);
    if (rc == 0 && !*changed && comparisons) rc = opt_bool_on_comp(&x, changed);
    if (rc != 0 || !*changed) {
        // The borrowed operands are detached before the trial node is freed, as the tree goes on
        // using them.
        pair->operands[0] = nullptr;
        pair->operands[1] = nullptr;
        free_node(pair);
        return rc;
    }
    operand(inner, 0) = nullptr;
    operand(inner, 1) = nullptr;
    free_node(inner);
    // G and A now live on only through X, so the node is refilled as D • X.
    node->operands[0] = d;
    node->operands[1] = x;
    return 0;
}

// Rule g, under AND: two equalities of different outer codes over the same operands
// meet in the code that is TRUE on NULL only where both are.
int16_t equal_codes_rule(ExpressionNode** place, bool* changed) {
    auto* node = as<OperatorNode>(*place);
    if (op_code(node->word) != kAnd) return 0;
    OperatorNode* a = as_operator(node->operands[0]);
    OperatorNode* b = as_operator(node->operands[1]);
    if (!is_comparison(node->operands[0], kClassCompare) || !is_comparison(node->operands[1], kClassCompare))
        return 0;
    const uint32_t ca = op_code(a->word), cb = op_code(b->word);
    // The outer codes are contiguous, so two bounds cover them. Equal codes have nothing to merge,
    // and a negated equality does not follow this rule.
    if (ca < kCompEqualFirstNull || ca > kCompEqualOrNull || cb < kCompEqualFirstNull || cb > kCompEqualOrNull ||
        ca == cb || op_negated(a->word) || op_negated(b->word))
        return 0;
    // Operands must match position by position, because codes 4 and 5 tell the first operand from
    // the second.
    if (!same(a->operands[0], b->operands[0]) || !same(a->operands[1], b->operands[1])) return 0;
    uint32_t code = kCompEqual;  // 4 and 5
    // Code 6 is the loosest, so the other code wins: 6 with 4 gives 4, and 5 with 6 gives 5. Only
    // 4 with 5 falls back to plain equality.
    if (ca == kCompEqualOrNull || cb == kCompEqualOrNull) code = ca == kCompEqualOrNull ? cb : ca;
    a->word = with_code(a->word, code);
    keep_operand(place, 0);
    opt_changed();
    *changed = true;
    return 0;
}

}  // namespace

// Absorption: A AND (A OR B) is A, and so is A OR (A AND B). Either operand may be the lone A, and
// it may match either side of the inner node. This holds for unknown values too.
int16_t opt_simplify_bool(ExpressionNode** place, bool* changed) {
    auto* node = as<OperatorNode>(*place);
    const OperatorWord inner_word = connective(other_connective(op_code(node->word)));
    for (uint32_t i = 0; i < 2; ++i) {
        ExpressionNode* a = node->operands[i];
        ExpressionNode* inner = node->operands[1 - i];
        if (!carries(inner, inner_word)) continue;
        if (!same(a, operand(inner, 0)) && !same(a, operand(inner, 1))) continue;
        keep_operand(place, i);
        opt_changed();
        *changed = true;
        return 0;
    }
    return 0;
}

// Factors a common operand out of two groups, which leaves one copy of it to evaluate. Only
// operands in like positions are compared, so (A OR B) AND (D OR A) is not factored. The left
// operand must carry the dual connective; the right one may carry it too, or be a chain that
// starts with such a group.
int16_t opt_distributivity(ExpressionNode** place, bool* changed) {
    auto* node = as<OperatorNode>(*place);
    const OperatorWord outer = node->word;
    const OperatorWord inner = connective(other_connective(op_code(outer)));
    ExpressionNode* l = node->operands[0];
    ExpressionNode* r = node->operands[1];
    if (!carries(l, inner)) return 0;
    ExpressionNode* a = operand(l, 0);
    ExpressionNode* b = operand(l, 1);
    if (carries(r, inner)) {
        ExpressionNode* g = operand(r, 0);
        ExpressionNode* d = operand(r, 1);
        if (same(a, g)) {  // (A ∘ B) • (A ∘ D) -> A ∘ (B • D)
            // The right node is recycled as B • D and hung under the left one, which becomes the
            // new root of this place.
            as<OperatorNode>(r)->word = outer;
            operand(r, 0) = b;
            operand(l, 1) = r;
            free_expression(g);
        } else if (same(b, d)) {  // (A ∘ B) • (G ∘ B) -> B ∘ (A • G)
            as<OperatorNode>(r)->word = outer;
            operand(r, 0) = a;
            operand(r, 1) = g;
            operand(l, 0) = b;
            operand(l, 1) = r;
            free_expression(d);
        } else if (carries(b, inner) && carries(d, inner) && same(operand(b, 0), operand(d, 0))) {
            // (A ∘ (E ∘ B)) • (G ∘ (E ∘ D)) -> E ∘ ((A ∘ B) • (G ∘ D))
            ExpressionNode* e = operand(b, 0);
            free_expression(operand(d, 0));
            operand(b, 0) = a;
            operand(d, 0) = g;
            operand(l, 0) = e;
            // Here the outer node is kept and moves below E, so the place is set directly;
            // take_place would free a node still in use.
            operand(l, 1) = &node->header;
            node->operands[0] = b;
            node->operands[1] = d;
            operand(r, 0) = nullptr;
            operand(r, 1) = nullptr;
            free_node(r);
            *place = l;
            opt_changed();
            *changed = true;
            return 0;
        } else {
            return 0;
        }
        // Both operands have been rehung under the left node, so the outer shell is cleared and
        // freed.
        node->operands[0] = nullptr;
        node->operands[1] = nullptr;
        take_place(place, l);
        *changed = true;
        return 0;
    }
    // The right side is now a chain (group • F). Its group is merged into the left one, and F
    // moves up to be the node's second operand.
    if (!carries(r, outer) || !carries(operand(r, 0), inner)) return 0;
    ExpressionNode* r1 = operand(r, 0);
    ExpressionNode* f = operand(r, 1);
    ExpressionNode* g = operand(r1, 0);
    ExpressionNode* d = operand(r1, 1);
    if (same(a, g)) {  // (A ∘ B) • ((A ∘ D) • F) -> (A ∘ (D • B)) • F
        as<OperatorNode>(r1)->word = outer;
        operand(r1, 0) = d;
        operand(r1, 1) = b;
        operand(l, 1) = r1;
        free_expression(g);
    } else if (same(b, d)) {  // (A ∘ B) • ((G ∘ B) • F) -> ((G • A) ∘ B) • F
        as<OperatorNode>(r1)->word = outer;
        operand(r1, 0) = g;
        operand(r1, 1) = a;
        operand(l, 0) = r1;
        free_expression(d);
    } else {
        return 0;
    }
    operand(r, 0) = nullptr;
    operand(r, 1) = nullptr;
    free_node(r);
    node->operands[1] = f;
    opt_changed();
    *changed = true;
    return 0;
}

int16_t opt_bool_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t code = op_code(node->word);
    if (code == kXor) return 0;
    // An unknown code is reported both in calc_error and as the result, and the node stays
    // untouched.
    if (code < kOr || code > kNot) {
        calc_error = kOptNotImplemented;
        return kOptNotImplemented;
    }
    if (code == kNot) return operand_count(node) == 1 ? not_rule(place) : 0;
    if (operand_count(node) != 2 || node->operands[0] == nullptr || node->operands[1] == nullptr) return 0;
    // Literals have to be settled before the operand kinds are tested, since a literal is no
    // operator and would end the work there.
    if (literal_rule(place)) return 0;
    const ExpressionNode* a = node->operands[0];
    const ExpressionNode* b = node->operands[1];
    if (a->kind != kExprOperator || b->kind != kExprOperator) return 0;
    bool changed = false;
    int16_t rc = 0;
    // From here on each rule runs only if none before it failed or changed anything. A change may
    // have freed a and b or replaced the node, so at most one rule applies per call.
    if (is_equality(a) && is_equality(b)) rc = opt_bool_on_equal(place, &changed);
    if (rc == 0 && !changed) rc = opt_bool_on_nulltest(place, &changed);
    if (rc == 0 && !changed && is_comparison(a, kClassCompare) && is_comparison(b, kClassCompare))
        rc = opt_bool_on_comp(place, &changed);
    if (rc == 0 && !changed) rc = opt_simplify_bool(place, &changed);
    if (rc == 0 && !changed) rc = opt_distributivity(place, &changed);
    if (rc == 0 && !changed) rc = chain_rule(place, &changed);
    if (rc == 0 && !changed) rc = equal_codes_rule(place, &changed);
    return rc;
}

}  // namespace qx
