// The predicates the evaluator does itself: IN over a value list, BETWEEN with bounds
// in either order, LIKE with an escape operand, and the row-value comparisons.
#include <algorithm>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "query/eval/eval_internal.h"
#include "query/eval/expression_eval.h"
#include "values/calc.h"
#include "values/pattern_matching.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

constexpr OperatorWord kAtLeast = 0x10920000;  // NOT (a < b)
constexpr OperatorWord kAtMost = 0x08920000;   // NOT (a > b)

// Records the code in calc_error and yields false, so a test can set the error and leave in one
// return.
bool failed(int16_t code) {
    calc_error = code;
    return false;
}

// The truth of an unknown outcome: maybe for a NULL (indicator 1), else unknowable.
TruthValue unknown(uint8_t indicator) {
    return indicator == 1 ? kMaybe : kUnknowable;
}

// a <op> b as a truth value, through the calculator (op one of kAtLeast, kAtMost).
bool compare(OperatorWord op, const OperandValue& a, const OperandValue& b, const void* collating,
             TruthValue* out) {
    uint8_t null = 0;
    uint8_t truth = kFalse;
    // A negative return is the failure and leaves *out as it was; a positive warning still counts
    // as an answer. With a NULL side the truth can be maybe or unknowable, so callers must not
    // read "not kTrue" as kFalse.
    if (binary_calc(op, kBooleanType, &null, &truth, a.type, a.indicator, a.value, b.type,
                    b.indicator, b.value, collating) < 0)
        return false;
    *out = truth;
    return true;
}

}  // namespace

// Looks the tested value up by binary search, so the list must be sorted ascending in the order
// comp_test gives with this collating argument; otherwise values it holds would be missed. For 6
// in (2, 5, 9), index 1 moves low to 2, index 2 moves high to 1, and the loop ends with FALSE.
bool in_test(OperatorNode* node, TruthValue* out) {
    OperandValue tested;
    if (!eval_operand(node->operands[0], &tested)) return false;
    ExpressionNode* list_node = node->operands[1];
    if (list_node->kind != kExprValueList) return failed(kCalcNotImplemented);
    if (tested.indicator != 0) {
        *out = unknown(tested.indicator);
        return true;
    }
    const auto* list = as<ValueListNode>(list_node);
    // Values lie back to back, each taking the full length of the list's type, so an index times
    // the width is the offset.
    const uint32_t width = type_length(list_node->type);
    const void* collating = find_sequence(node->operands[0]);
    int64_t low = 0;
    // Signed, because an empty list starts at -1 and a value below the first entry also brings
    // high to -1; unsigned, either would wrap and read outside the list.
    int64_t high = static_cast<int64_t>(list->count) - 1;
    // Starts non-zero so that an empty list, which never enters the loop, gives FALSE.
    int32_t last = 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        last = comp_test(tested.type, tested.value, list_node->type,
                         list->values + static_cast<size_t>(middle) * width, collating);
        if (calc_error < 0) return false;
        if (last > 0)
            low = middle + 1;
        else if (last < 0)
            high = middle - 1;
        else
            break;
    }
    *out = last == 0 ? kTrue : kFalse;
    return true;
}

// Tests v[0] >= low AND v[0] <= high in three-valued logic, after putting the bounds in order
// unless the node is flagged as ordered.
bool between_test(OperatorNode* node, TruthValue* out) {
    OperandValue v[3];
    if (!eval_operands(node, 3, v)) return false;
    const void* collating = find_sequence(node->operands[0]);
    OperandValue* low = &v[1];
    OperandValue* high = &v[2];
    if ((node->flags & kBetweenOrdered) == 0) {
        TruthValue ordered = kFalse;
        if (!compare(kAtMost, *low, *high, collating, &ordered)) return false;
        // Only a definite FALSE swaps: 5 BETWEEN 9 AND 1 becomes 5 >= 1 and 5 <= 9. With a NULL
        // bound the order is unknown and the bounds stay as written.
        if (ordered == kFalse) std::swap(low, high);
    }
    if (!compare(kAtLeast, v[0], *low, collating, out)) return false;
    // FALSE AND anything is FALSE, so the second comparison is needed only after a true or unknown
    // first one.
    if (*out == kFalse) return true;
    // an unknown first test is FALSE when the second fails: 5 BETWEEN NULL AND 4
    TruthValue below = kFalse;
    if (!compare(kAtMost, v[0], *high, collating, &below)) return false;
    *out = b_bool_calc(2, *out, below);
    return true;
}

bool like_escape_test(OperatorNode* node, TruthValue* out) {
    OperandValue v[3];
    if (!eval_operands(node, 3, v)) return false;
    // An unknown text or pattern settles the outcome before like_test, which must not be handed
    // values that are not there. The larger indicator wins, so unknowable outranks NULL.
    if (v[0].indicator != 0 || v[1].indicator != 0) {
        *out = op_code(node->word) == kCompLikeOrNull
                   ? kTrue
                   : unknown(std::max(v[0].indicator, v[1].indicator));
        return true;
    }
    // A NULL escape operand does not make the outcome unknown; it passes 0 as the escape.
    const uint8_t escape = v[2].indicator != 0 ? 0 : like_escape_character(v[2].type, v[2].value);
    const int match = like_test(v[0].type, v[0].value, v[1].type, v[1].value,
                                find_sequence(node->operands[0]), escape);
    if (calc_error < 0) return false;
    *out = match != 0 ? kTrue : kFalse;
    return true;
}

// Compares two rows from left to right, and the first unequal pair decides: (1, 5) > (1, 3) is
// settled by 5 and 3. Later elements are then not even evaluated, so a NULL or an error behind the
// deciding pair has no effect.
bool composite_calc(OperatorNode* node, TruthValue* out) {
    if (node->operands[1]->kind != kExprComposite) return failed(kCalcNotImplemented);
    auto* left = as<CompositeNode>(node->operands[0]);
    auto* right = as<CompositeNode>(node->operands[1]);
    const uint32_t opcode = op_code(node->word);
    const uint16_t count = std::min(left->count, right->count);
    int32_t decision = 0;
    for (uint16_t i = 0; i < count && decision == 0; ++i) {
        OperandValue a, b;
        if (!eval_operand(left->elements[i], &a) || !eval_operand(right->elements[i], &b))
            return false;
        // An unknown pair reached before any decision makes the whole outcome unknown, unless the
        // operator lets it pass as equal; then the next pair decides.
        if (a.indicator != 0 || b.indicator != 0) {
            const bool skip = opcode == kCompEqualOrNull || opcode == kCompGreaterOrNull ||
                              opcode == kCompLessOrNull || opcode == kCompLikeOrNull ||
                              (opcode == kCompEqualFirstNull && a.indicator != 0) ||
                              (opcode == kCompEqualSecondNull && b.indicator != 0);
            if (skip) continue;
            const TruthValue t = unknown(std::max(a.indicator, b.indicator));
            *out = op_negated(node->word) ? bool_not_calc(t) : t;
            return true;
        }
        const void* collating = find_sequence(left->elements[i]);
        // The left element's collating argument takes precedence; the right one's counts only when
        // the left has none.
        if (collating == nullptr) collating = find_sequence(right->elements[i]);
        decision = comp_test(a.type, a.value, b.type, b.value, collating);
        if (calc_error < 0) return false;
    }
    // With all compared pairs equal, decision is still 0 and both greater and less are FALSE;
    // negation then turns NOT (a < b) into TRUE, which is how >= comes out right for equal rows.
    TruthValue t = kFalse;
    switch (opcode) {
        case kCompGreater:
        case kCompGreaterOrNull:
            t = decision > 0 ? kTrue : kFalse;
            break;
        case kCompLess:
        case kCompLessOrNull:
            t = decision < 0 ? kTrue : kFalse;
            break;
        default:
            return failed(kCalcNotImplemented);
    }
    *out = op_negated(node->word) ? bool_not_calc(t) : t;
    return true;
}

// TRUE as soon as one element is NULL or unknowable, and FALSE when none is; the negated form asks
// that every element has a value. The outcome is never unknown, and elements after the first such
// one are not evaluated.
bool composite_nulls(OperatorNode* node, TruthValue* out) {
    auto* row = as<CompositeNode>(node->operands[0]);
    TruthValue t = kFalse;
    for (uint16_t i = 0; i < row->count && t == kFalse; ++i) {
        OperandValue a;
        if (!eval_operand(row->elements[i], &a)) return false;
        if (a.indicator != 0) t = kTrue;
    }
    *out = op_negated(node->word) ? bool_not_calc(t) : t;
    return true;
}

}  // namespace qx
