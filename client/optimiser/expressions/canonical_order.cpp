// The canonical order of two-operand operators (sort_expr) and the rules for equal
// operands.
#include <utility>

#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "values/literal_algebra.h"

namespace qx {

namespace {

// opt_operator_expression tests the result of sort_expr against the bare numbers 1 and 2, so these
// values can't be renumbered here alone.
constexpr int kUnchanged = 0;
constexpr int kChanged = 1;
constexpr int kFailed = 2;

// DECIMAL and MONEY results are left out, so is_commutativ refuses their sums and products and
// their operands keep their order. An x + x of these types still reaches decimal_twice, because
// sort_expr calls equal_operands without asking for commutativity.
bool numeric_result(const ExpressionNode* node) {
    const uint32_t code = type_code(node->type);
    return code == kTypeWord || code == kTypeInt || code == kTypeReal;
}

bool is_like(OperatorWord w) {
    return op_class(w) == kClassCompare && (op_code(w) == kCompLike || op_code(w) == kCompLikeOrNull);
}

// Step 1: both operands literals. LIKE is left to its rule, which translates the
// pattern first.
int res_const_expr(ExpressionNode** place) {
    // Both operands must already be known to be literals, which sort_expr checks before the call.
    auto* op = as<OperatorNode>(*place);
    if (is_like(op->word) || op_class(op->word) == kClassQuantified) return kUnchanged;
    int16_t code = 0;
    LiteralNode* value = calc_literal(op->word, op->header.type, as<LiteralNode>(op->operands[0]),
                                      as<LiteralNode>(op->operands[1]), &code);
    if (value == nullptr) {
        // The reason for the failure travels in calc_error, since the return value just says that
        // there was one. failed_sort_code in the expression walk turns it into the final code.
        calc_error = code;
        return kFailed;
    }
    replace_expression(place, &value->header);
    return kChanged;
}

// (a ∘ b) ∘ R becomes a ∘ (b ∘ R), while both operands carry the operator.
void norm_math_op(OperatorNode* node) {
    // With + as the operator, (a + b) + (c + d) becomes a + (b + (c + d)). If a is itself p + q,
    // the next round gives p + (q + (b + (c + d))). The loop stops once the first operand no
    // longer carries the operator.
    while (carries(node->operands[0], node->word) && carries(node->operands[1], node->word)) {
        // The left node is reused as the new right operand, so nothing is allocated and the step
        // can't fail. Both of its operands are read before either slot is overwritten.
        auto* left = as<OperatorNode>(node->operands[0]);
        ExpressionNode* a = left->operands[0];
        ExpressionNode* b = left->operands[1];
        left->operands[0] = b;
        left->operands[1] = node->operands[1];
        node->operands[0] = a;
        node->operands[1] = &left->header;
    }
}

// Tries the rewrites from top to bottom and returns at the first that fits. Further steps wait for
// a later call, which opt_operator_expression makes because kChanged counts as a change.
int commutative_order(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    // L and R are references to the operand slots, so assigning to them relinks the tree. The x
    // and y further down are copies of pointers and stay valid while the slots are rewritten.
    ExpressionNode*& L = node->operands[0];
    ExpressionNode*& R = node->operands[1];
    OperatorNode* lop = as_operator(L);
    OperatorNode* rop = as_operator(R);
    if (lop != nullptr && rop != nullptr) {
        if (carries(R, node->word)) {
            if (carries(L, node->word)) {
                norm_math_op(node);
                return kChanged;
            }
            // A first operand that carries the operator itself is a chain of its own:
            // moving L under it would undo the re-association of the next pass.
            if (!carries(rop->operands[0], node->word) && sorts_before(L, rop->operands[0])) {
                std::swap(L, rop->operands[0]);
                return kChanged;
            }
        } else if (sorts_before(L, R)) {
            // Between two operators the larger one goes first, the reverse of the rule for other
            // operands at the end of this function. The comparison is strict, so equal operands
            // stay put; a swap on equality would report a change in every pass.
            std::swap(L, R);
            return kChanged;
        }
    }
    if (lop != nullptr) {
        const bool add = op_class(node->word) == kClassMath && op_code(node->word) == kMathAdd;
        if (add && (is_op(L, kClassMath, kMathAdd, 2) || is_op(L, kClassMath, kMathSub, 2))) {
            ExpressionNode* x = lop->operands[0];
            ExpressionNode* y = lop->operands[1];
            const bool l_add = op_code(lop->word) == kMathAdd;
            if (sorts_before(R, y)) {  // (x ± y) + R -> (x + R) ± y
                // The two operator words change places along with the operands, because the sign
                // has to stay with y. For (a - 5) + b the column b ranks before the literal 5, and
                // the result is (a + b) - 5.
                const OperatorWord outer = node->word;
                node->word = lop->word;
                lop->word = outer;
                lop->operands[1] = R;
                R = y;
                (void)x;
                return kChanged;
            }
            if (l_add && comp_expression(R, y) == 0) {  // (x + y) + y -> x + (y × 2)
                // The literal is made before anything is freed or relinked, so running out of
                // memory leaves the sum as it was.
                LiteralNode* two = new_integer_literal(lop->header.type, 2);
                if (two == nullptr) {
                    calc_error = kOptNoMemory;
                    return kFailed;
                }
                // R is a second copy of y and goes; the inner sum's node is reused for the
                // product. With x = 7 and y = 3, (7 + 3) + 3 and 7 + (3 × 2) both give 13.
                free_expression(R);
                lop->word = with_code(lop->word, kMathMul);
                lop->operands[0] = y;
                lop->operands[1] = &two->header;
                L = x;
                R = &lop->header;
                return kChanged;
            }
            if (!l_add && sorts_before(R, x)) {  // (x − y) + R -> (R − y) + x
                // The operator words can stay, since y is still the one subtracted: (9 - 4) + 2
                // and (2 - 4) + 9 both give 7.
                lop->operands[0] = R;
                R = x;
                return kChanged;
            }
        }
        // This moves the lower-ranked operand inwards along a chain of one operator. (a × 5) × b
        // becomes (a × b) × 5, because a column ranks before a literal.
        if (carries(L, node->word) && sorts_before(R, lop->operands[1])) {  // (a ∘ b) ∘ R -> (a ∘ R) ∘ b
            std::swap(lop->operands[1], R);
            return kChanged;
        }
        // An operator on the left stays there even when R has the lower rank. Thus (a + b) + c
        // isn't turned into c + (a + b), which would break up the left-leaning chain.
        return kUnchanged;
    }
    // A literal first operand with a type code up to kTypeVarchar keeps its place. Other operands
    // are put in ascending order, so 5 + a becomes a + 5.
    const bool short_text_literal = is_literal(L) && type_code(L->type) <= kTypeVarchar;
    if (!short_text_literal && sorts_before(R, L)) {
        std::swap(L, R);
        return kChanged;
    }
    return kUnchanged;
}

// Step 4: (x ± y) − R.
int subtraction_order(OperatorNode* node) {
    ExpressionNode*& L = node->operands[0];
    ExpressionNode*& R = node->operands[1];
    const bool l_add = is_op(L, kClassMath, kMathAdd, 2) && !op_negated(as<OperatorNode>(L)->word);
    const bool l_sub = is_op(L, kClassMath, kMathSub, 2) && !op_negated(as<OperatorNode>(L)->word);
    if (!l_add && !l_sub) return kUnchanged;
    auto* lop = as<OperatorNode>(L);
    ExpressionNode* x = lop->operands[0];
    ExpressionNode* y = lop->operands[1];
    if (sorts_before(R, y)) {  // (x ± y) − R -> (x − R) ± y
        // The minus moves inwards with R and the inner operator moves out with y: (10 + 5) - 3
        // becomes (10 - 3) + 5, both 12.
        const OperatorWord outer = node->word;
        node->word = lop->word;
        lop->word = outer;
        lop->operands[1] = R;
        R = y;
        return kChanged;
    }
    // This holds for an inner sum but not for an inner difference, where y is subtracted: (9 - 4)
    // - 2 is 3, while (4 - 2) + 9 is 11.
    if (l_add && x->kind != kExprOperator && sorts_before(R, x)) {  // (x + y) − R -> (y − R) + x
        const OperatorWord outer = node->word;
        node->word = lop->word;
        lop->word = outer;
        lop->operands[0] = y;
        lop->operands[1] = R;
        R = x;
        return kChanged;
    }
    return kUnchanged;
}

// Step 5: (a × b) / (c × d).
int quotient_order(ExpressionNode** place) {
    // Cancels a factor that both products share. Factors are compared at equal positions, so this
    // relies on each product having its own operands in canonical order.
    auto* node = as<OperatorNode>(*place);
    if (!is_op(node->operands[0], kClassMath, kMathMul, 2) || !is_op(node->operands[1], kClassMath, kMathMul, 2))
        return kUnchanged;
    auto* l = as<OperatorNode>(node->operands[0]);
    auto* r = as<OperatorNode>(node->operands[1]);
    // keep is the index of the factors that remain. In (a × b) / (a × d) the first factors are
    // equal, so keep is 1 and the result is b / d.
    int keep;
    if (comp_expression(l->operands[0], r->operands[0]) == 0) keep = 1;
    else if (comp_expression(l->operands[1], r->operands[1]) == 0) keep = 0;
    else return kUnchanged;
    ExpressionNode* a = l->operands[keep];
    ExpressionNode* c = r->operands[keep];
    // The remaining factors are taken out of their products first. Otherwise free_expression would
    // release them together with the products and the shared factor.
    l->operands[keep] = nullptr;
    r->operands[keep] = nullptr;
    free_expression(&l->header);
    free_expression(&r->header);
    node->operands[0] = a;
    node->operands[1] = c;
    return kChanged;
}

// x + x of a DECIMAL or MONEY type as 2 × x. A decimal product is twice as long as its
// operands and of the sum of their scales: x times the literal 2 of x's length and scale
// 0, converted back to the sum's type. Left as it is when the product would be too long.
int decimal_twice(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const OperatorWord mul = with_code(node->word, kMathMul);
    // dec_result_type gets pointers to these copies, so the tree's own types stay as they are. The
    // test on first below then shows whether the product would take x in its present type.
    TypeWord first = node->operands[0]->type;
    TypeWord second = make_type_word(type_code(first), 0, type_length(first));
    TypeWord product = 0;
    // A refused product type is no failure here, since the sum can stay as it is. Restoring
    // calc_error keeps the trial from leaving an error behind.
    const int16_t saved = calc_error;
    const bool typed = dec_result_type(mul, &product, &first, &second) != 0;
    calc_error = saved;
    if (!typed || first != node->operands[0]->type) return kUnchanged;
    // Each allocation is attempted only if the one before it succeeded, so the single test of back
    // covers all three.
    LiteralNode* two = new_integer_literal(second, 2);
    OperatorNode* times = two == nullptr ? nullptr : new_binary_operator(mul, product, node->operands[0], &two->header);
    ConversionNode* back = times == nullptr ? nullptr : new_convert_expr(node->header.type, &times->header);
    if (back == nullptr) {
        // x still belongs to the sum at this point. It is detached so that freeing the unfinished
        // product doesn't take it along.
        if (times != nullptr) times->operands[0] = nullptr;
        free_expression(times != nullptr ? &times->header : two != nullptr ? &two->header : nullptr);
        calc_error = kOptNoMemory;
        return kFailed;
    }
    // x now hangs under the new product. Emptying the old slot leaves it with one parent before
    // the sum is replaced.
    node->operands[0] = nullptr;
    replace_expression(place, &back->header);
    return kChanged;
}

}  // namespace

// Gives the code that keeps a comparison's meaning after its operands change sides: 5 < a becomes
// a > 5. The codes that treat NULL differently by side change too, because first and second trade
// places. Codes that don't depend on the side come back unchanged.
OperatorWord swap_comp_operator(OperatorWord word) {
    switch (op_code(word)) {
        case kCompGreater: return with_code(word, kCompLess);
        case kCompLess: return with_code(word, kCompGreater);
        case kCompEqualFirstNull: return with_code(word, kCompEqualSecondNull);
        case kCompEqualSecondNull: return with_code(word, kCompEqualFirstNull);
        case kCompGreaterOrNull: return with_code(word, kCompLessOrNull);
        case kCompLessOrNull: return with_code(word, kCompGreaterOrNull);
        default: return word;
    }
}

// Accepts null and nodes of other kinds and answers false for them. A negated operator is refused,
// as is any that doesn't have two operands.
bool is_commutativ(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    if (op_operands(w) != 2 || op_negated(w)) return false;
    if (op_class(w) == kClassMath) return (op_code(w) == kMathAdd || op_code(w) == kMathMul) && numeric_result(node);
    return op_class(w) == kClassBoolean && (op_code(w) == 1 || op_code(w) == 2);
}

// The caller must have found both operands equal with comp_expression, so the rules look at the
// first one alone. The node at place may be replaced, and a caller must not use its old pointer
// after kChanged.
int equal_operands(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const OperatorWord w = node->word;
    const uint32_t code = op_code(w);
    const bool negated = op_negated(w);
    ExpressionNode* x = node->operands[0];
    // Turns a failed allocation into kFailed, so the rules can pass a constructor's result
    // straight in.
    auto literal = [&](LiteralNode* value) {
        if (value == nullptr) {
            calc_error = kOptNoMemory;
            return kFailed;
        }
        replace_expression(place, &value->header);
        return kChanged;
    };
    switch (op_class(w)) {
        case kClassMath: {
            const uint32_t rcode = type_code(node->header.type);
            // x - x and x / x are NULL where x is
            const bool known = cannot_be_null(x);
            if (code == kMathSub) return known ? literal(new_integer_literal(x->type, 0)) : kUnchanged;
            // The range in the next test ends at kTypeDecimal, so decimal sums must be taken out
            // before it.
            if (code == kMathAdd && (rcode == kTypeMoney || rcode == kTypeDecimal)) return decimal_twice(place);
            // No check for NULL is needed here: x + x and x × 2 are both NULL when x is.
            if (code == kMathAdd && rcode >= kTypeWord && rcode <= kTypeDecimal) {
                LiteralNode* two = new_integer_literal(x->type, 2);
                if (two == nullptr) {
                    calc_error = kOptNoMemory;
                    return kFailed;
                }
                free_expression(node->operands[1]);
                node->operands[1] = &two->header;
                node->word = with_code(w, kMathMul);
                return kChanged;
            }
            if (code == kMathDiv && rcode == kTypeReal && known)
                return literal(new_integer_literal(node->header.type, 1));
            return kUnchanged;
        }
        case kClassCompare:
            // A comparison with the ANY bit is left alone even when its operands are equal.
            if (op_operands(w) != 2 || (w & kAnyBit) != 0) return kUnchanged;
            // x compared with itself by a plain code is unknown when x is NULL; one in ON
            // form (codes 12, 13) is a condition of its join, which a constant in its
            // place would lose
            if ((code == kCompEqual || code == kCompGreater || code == kCompLess) && !cannot_be_null(x))
                return kUnchanged;
            // Equal operands are neither greater nor less, so x > x is FALSE and its negation
            // TRUE; for equality the two answers are reversed.
            if ((code == kCompGreater || code == kCompLess) && !negated) return literal(new_bool_literal(kFalse));
            if (code == kCompEqual && !negated) return literal(new_bool_literal(kTrue));
            if (code == kCompEqual && negated) return literal(new_bool_literal(kFalse));
            if ((code == kCompGreater || code == kCompLess) && negated) return literal(new_bool_literal(kTrue));
            return kUnchanged;
        case kClassBoolean:
            if ((code == 1 || code == 2) && op_operands(w) == 2) {
                // Either connective applied twice to the same condition gives that condition, with
                // NULL as well, so no check for NULL is made.
                keep_operand(place, 0);
                return kChanged;
            }
            return kUnchanged;
        default:
            return kUnchanged;
    }
}

// Makes at most one kind of rewrite per call and returns at once, since a rewrite may have
// replaced the node that node, L and R point to. The walk calls it before and after the operands
// are optimised and repeats the pass while something changes.
int sort_expr(ExpressionNode** place) {
    ExpressionNode* expr = *place;
    if (expr == nullptr || expr->kind != kExprOperator) return kUnchanged;
    auto* node = as<OperatorNode>(expr);
    // The count in the operator word and the count of the node's operands must both be two, as the
    // rules below index operands 0 and 1 directly.
    if (op_operands(node->word) != 2 || operand_count(node) != 2) return kUnchanged;
    ExpressionNode* L = node->operands[0];
    ExpressionNode* R = node->operands[1];
    if (L == nullptr || R == nullptr) return kUnchanged;
    // an ON condition that folded to a constant keeps its outer code, the only record
    // of the join it belongs to (joins/join_array.h 4)
    if (is_literal(L) && is_literal(R) && in_on_form(expr)) return kUnchanged;
    if (is_literal(L) && is_literal(R)) {
        // An unchanged result here means LIKE or a quantified comparison. Those go on to the later
        // steps.
        const int r = res_const_expr(place);
        if (r != kUnchanged) return r;
    }
    if (is_commutativ(expr)) {
        if (const int r = commutative_order(place); r != kUnchanged) return r;
        L = node->operands[0];
        R = node->operands[1];
    }
    if (comp_expression(L, R) == 0 && L->kind != kExprSubquery) {
        if (const int r = equal_operands(place); r != kUnchanged) return r;
    }
    const uint32_t cls = op_class(node->word);
    if (cls == kClassMath && op_code(node->word) == kMathSub) {
        if (const int r = subtraction_order(node); r != kUnchanged) return r;
    }
    if (cls == kClassMath && op_code(node->word) == kMathDiv) {
        if (const int r = quotient_order(place); r != kUnchanged) return r;
    }
    // LIKE is not symmetric: its pattern stays second.
    if (cls == kClassCompare && !is_like(node->word) && is_literal(node->operands[0]) &&
        node->operands[1]->kind != kExprSubquery) {
        // The literal goes to the right, and the code has to change with it. Two literals don't
        // get this far: they were folded, failed or kept in ON form above, so the swap can't undo
        // itself in the next pass.
        std::swap(node->operands[0], node->operands[1]);
        node->word = swap_comp_operator(node->word);
        return kChanged;
    }
    return kUnchanged;
}

}  // namespace qx
