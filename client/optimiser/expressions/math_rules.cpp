// Arithmetic folding (opt_math_op) for results of type 12 to 14.
#include <initializer_list>
#include <utility>

#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/codes.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_predicates.h"

namespace qx {

namespace {

// A non-NULL literal of code 12 to 16.
const LiteralNode* constant(const ExpressionNode* node) {
    if (!is_literal(node)) return nullptr;
    const uint32_t code = type_code(node->type);
    const auto* literal = as<LiteralNode>(node);
    return code >= kTypeWord && code <= kTypeDecimal && literal->null_flag == 0 ? literal : nullptr;
}

// The constant a rule folds out of two (K1 ∘ K2) lies beyond its type although the
// whole expression may not (x + K1 + K2 with a negative x): the rule is not applied.
bool folded_beyond_range(int16_t code) {
    return code == kSizeOverflow;
}

OperatorWord math_word(uint32_t code, uint32_t operands) {
    return make_operator(kClassMath, code, operands);
}

// The place gets `kept` (taken out of the node), the rest of the node is freed.
void keep(ExpressionNode** place, ExpressionNode*& kept) {
    ExpressionNode* k = kept;
    kept = nullptr;
    ExpressionNode* old = *place;
    *place = k;
    free_expression(old);
}

// x ∘ calc: operand 1 of the node becomes the literal, operand 0 x (taken from `x`).
int16_t fold_into(OperatorNode* node, uint32_t code, ExpressionNode*& x, LiteralNode* k) {
    ExpressionNode* old = node->operands[0];
    ExpressionNode* old_r = node->operands[1];
    ExpressionNode* kept = x;
    x = nullptr;
    node->operands[0] = kept;
    node->operands[1] = &k->header;
    node->word = with_code(node->word, code);
    free_expression(old);
    free_expression(old_r);
    opt_changed();
    return 0;
}

// (x × K) with the literal second: its K, else null.
const LiteralNode* times_constant(const ExpressionNode* node, ExpressionNode** x) {
    if (!is_op(node, kClassMath, kMathMul, 2)) return nullptr;
    auto* op = as<OperatorNode>(node);
    const LiteralNode* k = constant(op->operands[1]);
    if (k != nullptr) *x = op->operands[0];
    return k;
}

// Factoring for the node's addition or subtraction: 1 rewritten, 0 not, <0 failed.
int16_t opt_const_factors(ExpressionNode** place, bool* done) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t code = op_code(node->word);
    const TypeWord type = node->header.type;
    *done = false;
    for (int side = 0; side < (code == kMathAdd ? 2 : 1); ++side) {
        ExpressionNode* first = node->operands[side];
        ExpressionNode* second = node->operands[1 - side];
        ExpressionNode* x = nullptr;
        const LiteralNode* k1 = times_constant(first, &x);
        if (k1 == nullptr) continue;
        LiteralNode* one = nullptr;
        const LiteralNode* k2 = nullptr;
        ExpressionNode* y = nullptr;
        ExpressionNode* x2 = nullptr;
        if ((k2 = times_constant(second, &x2)) != nullptr && comp_expression(x, x2) == 0) {
            // (x × K1) ∘ (x × K2) -> calc(K1 ∘ K2) × x
        } else if (comp_expression(x, second) == 0) {
            one = new_integer_literal(k1->header.type, 1);
            if (one == nullptr) return kOptNoMemory;
            k2 = one;
        } else if (code == kMathAdd && carries(second, node->word) &&
                   comp_expression(x, as<OperatorNode>(second)->operands[0]) == 0) {
            // (x × K) + (x + y) -> (x × calc(K + 1)) + y
            y = as<OperatorNode>(second)->operands[1];
            one = new_integer_literal(k1->header.type, 1);
            if (one == nullptr) return kOptNoMemory;
            k2 = one;
        } else {
            continue;
        }
        int16_t rc = 0;
        const OperatorWord op = math_word(code, 2);
        LiteralNode* k = side == 0 || code == kMathAdd ? calc_literal(op, type, k1, k2, &rc) : nullptr;
        if (one != nullptr) free_node(one);
        if (k == nullptr && folded_beyond_range(rc)) continue;
        if (k == nullptr) return rc;
        auto* mul = as<OperatorNode>(first);
        ExpressionNode* kept_x = mul->operands[0];
        free_expression(mul->operands[1]);
        mul->operands[0] = kept_x;
        mul->operands[1] = &k->header;
        mul->header.type = type;
        if (y == nullptr) {
            // the node becomes the multiplication
            node->operands[side] = nullptr;
            *place = &mul->header;
            free_expression(&node->header);
        } else {
            auto* inner = as<OperatorNode>(second);
            inner->operands[1] = nullptr;
            free_expression(&inner->header);
            node->operands[0] = &mul->header;
            node->operands[1] = y;
        }
        opt_changed();
        *done = true;
        return 0;
    }
    return 0;
}

// (x ∘ K1) ⋄ K2, with K1 on either side when ∘ is an addition or multiplication,
// becomes x <result> calc(K1, K2) (the operands of calc in the order `k2_first` says).
struct ConstantPair {
    uint32_t inner;
    uint32_t calc;
    bool k2_first;
    uint32_t result;
};

int16_t fold_constant_pair(OperatorNode* node, const ConstantPair& rule, const LiteralNode* k2, bool* done) {
    *done = false;
    ExpressionNode* L = node->operands[0];
    if (!is_op(L, kClassMath, rule.inner, 2)) return 0;
    auto* inner = as<OperatorNode>(L);
    const int sides = rule.inner == kMathSub ? 1 : 2;
    for (int i = 0; i < sides; ++i) {
        const LiteralNode* k1 = constant(inner->operands[1 - i]);
        if (k1 == nullptr) continue;
        int16_t rc = 0;
        LiteralNode* k = calc_literal(math_word(rule.calc, 2), node->header.type, rule.k2_first ? k2 : k1,
                                      rule.k2_first ? k1 : k2, &rc);
        if (k == nullptr && folded_beyond_range(rc)) continue;
        *done = true;
        if (k == nullptr) return rc;
        return fold_into(node, rule.result, inner->operands[i], k);
    }
    return 0;
}

// The first of the rules that applies.
int16_t fold_constant_pairs(OperatorNode* node, std::initializer_list<ConstantPair> rules, bool* done) {
    const LiteralNode* k2 = constant(node->operands[1]);
    *done = false;
    if (k2 == nullptr) return 0;
    for (const ConstantPair& rule : rules) {
        const int16_t rc = fold_constant_pair(node, rule, k2, done);
        if (*done) return rc;
    }
    return 0;
}

int16_t negation_rules(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode* a = node->operands[0];
    if (const LiteralNode* k = constant(a); k != nullptr) {
        int16_t rc = 0;
        LiteralNode* v = calc_literal(node->word, node->header.type, k, nullptr, &rc);
        if (v == nullptr) return rc;
        replace_expression(place, &v->header);
        opt_changed();
        return 0;
    }
    if (op_code(node->word) != kMathNeg) return 0;
    if (is_op(a, kClassMath, kMathSub, 2)) {  // −(a − b) -> b − a
        auto* sub = as<OperatorNode>(a);
        std::swap(sub->operands[0], sub->operands[1]);
        keep(place, node->operands[0]);
        opt_changed();
        return 0;
    }
    if (is_op(a, kClassMath, kMathMul, 2)) {  // −(a × b) -> (−a) × b
        auto* mul = as<OperatorNode>(a);
        if (mul->operands[0]->type != node->header.type) return 0;
        node->operands[0] = mul->operands[0];
        mul->operands[0] = &node->header;
        *place = &mul->header;
        opt_changed();
        return 0;
    }
    if (is_op(a, kClassMath, kMathNeg, 1)) {  // −(−a) -> a
        keep(place, as<OperatorNode>(a)->operands[0]);
        opt_changed();
    }
    return 0;
}

int16_t subtraction_rules(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode*& L = node->operands[0];
    ExpressionNode*& R = node->operands[1];
    if (is_zero_literal(L)) {  // 0 − x -> −x
        free_expression(L);
        L = R;
        R = nullptr;
        node->word = math_word(kMathNeg, 1);
        opt_changed();
        return 0;
    }
    bool done = false;
    // (x + K1) − K2, (K1 + x) − K2 -> x + calc(K1 − K2); (x − K1) − K2 -> x − calc(K2 + K1)
    if (const int16_t rc = fold_constant_pairs(
            node, {{kMathAdd, kMathSub, false, kMathAdd}, {kMathSub, kMathAdd, true, kMathSub}}, &done);
        done)
        return rc;
    if (const int16_t rc = opt_const_factors(place, &done); rc != 0 || done) return rc;
    if (is_zero_literal(R)) {  // x − 0 -> x
        keep(place, L);
        opt_changed();
    }
    return 0;
}

int16_t addition_rules(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode*& L = node->operands[0];
    ExpressionNode*& R = node->operands[1];
    bool done = false;
    // (x + K1) + K2, (K1 + x) + K2 -> x + calc(K2 + K1); (x − K1) + K2 -> x + calc(K2 − K1)
    if (const int16_t rc = fold_constant_pairs(
            node, {{kMathAdd, kMathAdd, true, kMathAdd}, {kMathSub, kMathSub, true, kMathAdd}}, &done);
        done)
        return rc;
    if (const int16_t rc = opt_const_factors(place, &done); rc != 0 || done) return rc;
    if (is_zero_literal(R)) {
        keep(place, L);
        opt_changed();
    } else if (is_zero_literal(L)) {
        keep(place, R);
        opt_changed();
    }
    return 0;
}

int16_t multiplication_rules(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    ExpressionNode*& L = node->operands[0];
    ExpressionNode*& R = node->operands[1];
    bool done = false;
    // (x × K1) × K2, (K1 × x) × K2 -> x × calc(K2 × K1)
    if (const int16_t rc = fold_constant_pairs(node, {{kMathMul, kMathMul, true, kMathMul}}, &done); done)
        return rc;
    if (is_op(L, kClassMath, kMathNeg, 1) && is_op(R, kClassMath, kMathNeg, 1)) {  // (−a) × (−b)
        keep(&L, as<OperatorNode>(L)->operands[0]);
        keep(&R, as<OperatorNode>(R)->operands[0]);
        opt_changed();
        return 0;
    }
    if (is_zero_literal(R) || is_zero_literal(L)) {
        LiteralNode* zero = new_integer_literal(node->header.type, 0);
        if (zero == nullptr) return kOptNoMemory;
        replace_expression(place, &zero->header);
        opt_changed();
        return 0;
    }
    if (is_one_literal(R)) {
        keep(place, L);
        opt_changed();
        return 0;
    }
    if (is_minus_one_literal(R)) {  // x × −1 -> −x
        free_expression(R);
        R = nullptr;
        node->word = math_word(kMathNeg, 1);
        node->header.type = L->type;
        opt_changed();
    }
    return 0;
}

}  // namespace

int16_t opt_math_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t n = operand_count(node);
    for (uint32_t i = 0; i < n; ++i)
        if (node->operands[i] == nullptr) return 0;
    if (n == 1) return negation_rules(place);
    if (n != 2 || op_operands(node->word) != 2) return 0;
    switch (op_code(node->word)) {
        case kMathSub: return subtraction_rules(place);
        case kMathAdd: return addition_rules(place);
        case kMathMul: return multiplication_rules(place);
        default: return 0;
    }
}

}  // namespace qx
