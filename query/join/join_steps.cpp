/*
 * Both steps serve the current pair of rows: fetch_side fills one side's part of the row buffer
 * and records the outcome in that side's state, and residual_holds then judges the pair.
 */
#include "query/join/join_steps.h"

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "query/eval/expression_eval.h"
#include "query/select/selection_run.h"
#include "values/truth_value.h"

namespace qx {

ResultCode fetch_side(Selection* child, JoinSide* side) {
    const ResultCode code = fetch_selection(child, side->row);
    if (code == 0) {
        side->state = SideState::kHoldsRow;
        side->matched = false;
    } else if (code == kEndOfData) {
        side->state = SideState::kEnded;
    } else if (code != kSliceUsedUp && code != kWaitAndRetry) {
        side->state = SideState::kFailed;
        side->failure = code;
    }
    return code;
}

ResultCode residual_holds(const JoinState* j, bool* holds) {
    *holds = true;
    if (j->residual == nullptr) return 0;
    uint8_t indicator = 0;
    const uint8_t* truth = evaluate_expr_node(j->residual, &indicator);
    // A null pointer means the evaluation failed, unlike a NULL result, whose nonzero indicator
    // only makes the pair not hold.
    if (truth == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
    *holds = indicator == 0 && truth[0] == kTrue;
    return 0;
}

}  // namespace qx
