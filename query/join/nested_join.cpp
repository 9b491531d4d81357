#include "query/join/nested_join.h"

#include "common/base/codes.h"
#include "query/join/index_side.h"
#include "query/join/join_rows.h"
#include "query/join/join_steps.h"
#include "query/select/selection_run.h"

namespace qx {

namespace {

bool is_status(SideState state) {
    return state == SideState::kEnded || state == SideState::kFailed;
}

ResultCode side_status(const JoinSide& side) {
    return side.state == SideState::kEnded ? kEndOfData : side.failure;
}

// The right outer pass (loop states 4-8): a right row that no left row joins comes
// padded with NULLs. The inputs are read again from their start.
ResultCode right_outer_pass(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    for (;;) {
        ResultCode code = 0;
        switch (j->loop_state) {
            case kLoopOuterRewindRight:
                code = rewind_selection(join->second);
                if (code != 0 && code != kEndOfData) return code;
                j->loop_state = kLoopOuterNextRight;
                break;
            case kLoopOuterNextRight:
                code = fetch_side(join->second, &j->right);
                if (code == kEndOfData) j->loop_state = kLoopOuterEnded;
                if (code != 0) return code;
                j->loop_state = kLoopOuterRewindLeft;
                break;
            case kLoopOuterRewindLeft:
                code = rewind_selection(join->first);
                if (code != 0 && code != kEndOfData) return code;
                j->loop_state = kLoopOuterScanLeft;
                break;
            case kLoopOuterScanLeft: {
                code = fetch_side(join->first, &j->left);
                if (code == kEndOfData) {
                    j->loop_state = kLoopOuterNextRight;
                    return right_outer_row(join, destination);
                }
                if (code != 0) return code;
                bool holds = false;
                code = residual_holds(j, &holds);
                if (code != 0) return code;
                if (holds) j->loop_state = kLoopOuterNextRight;
                break;
            }
            default:
                return kEndOfData;
        }
    }
}

}  // namespace

ResultCode cathesian_join_row(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    if (j->loop_state >= kLoopOuterRewindRight) return right_outer_pass(join, destination);
    for (;;) {
        ResultCode code = 0;
        switch (j->loop_state) {
            case kLoopNextLeft:
                if (is_status(j->left.state)) return side_status(j->left);
                if (j->left.outer && !j->left.matched) {
                    j->left.matched = true;
                    return left_outer_row(join, destination);
                }
                code = fetch_side(join->first, &j->left);
                if (code == kEndOfData && j->right.outer) {
                    j->loop_state = kLoopOuterRewindRight;
                    return right_outer_pass(join, destination);
                }
                if (code != 0) return code;
                j->loop_state = kLoopRewindRight;
                break;
            case kLoopRewindRight:
                // A right input that ended without rows may answer its end.
                code = rewind_selection(join->second);
                if (code != 0 && code != kEndOfData) return code;
                j->right.state = SideState::kNeedsRow;
                j->loop_state = kLoopScanRight;
                break;
            default: {
                code = fetch_side(join->second, &j->right);
                if (code == kEndOfData) {
                    j->loop_state = kLoopNextLeft;
                    break;
                }
                if (code != 0) return code;
                bool holds = false;
                code = residual_holds(j, &holds);
                if (code != 0) return code;
                if (!holds) break;
                j->left.matched = true;
                return build_joined_row(join, destination);
            }
        }
    }
}

// The side of at most one row (the left one when both are) is read once, the other
// row by row. A row of an outer side that pairs with nothing comes with NULLs for the
// other side: a row of the side read row by row at once, the single row once the other
// side has ended.
ResultCode single_join_row(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    JoinSide& once = j->left.single_tuple ? j->left : j->right;
    JoinSide& many = j->left.single_tuple ? j->right : j->left;
    const auto outer_row = [&](const JoinSide& side) {
        return &side == &j->left ? left_outer_row(join, destination) : right_outer_row(join, destination);
    };
    // An ended side: the end, after the single row of an outer side that paired with
    // nothing; an outer side read row by row, beside no single row, has its rows padded.
    const auto ended = [&](JoinSide& side, Selection* other_input, JoinSide& other) -> ResultCode {
        if (&side == &many) {
            if (once.outer && once.state == SideState::kHoldsRow && !once.matched) {
                once.matched = true;
                return outer_row(once);
            }
            return side_status(side);
        }
        if (!other.outer) return side_status(side);
        if (other.state == SideState::kNeedsRow) {
            const ResultCode code = fetch_side(other_input, &other);
            if (code != 0 && code != kEndOfData) return code;
        }
        if (is_status(other.state)) return side_status(other);
        other.state = SideState::kNeedsRow;
        return outer_row(other);
    };
    for (;;) {
        if (j->loop_state == kLoopRedeliver) {
            j->loop_state = kLoopNextLeft;
            j->left.state = j->right.state = SideState::kHoldsRow;
        }
        if (j->left.state == SideState::kNeedsRow) {
            ResultCode code = fetch_side(join->first, &j->left);
            if (code != 0 && code != kEndOfData) return code;
            if (code == 0 && j->right.index_side && j->right.state == SideState::kNeedsRow) {
                code = set_join_index(join, 0);
                if (code != 0) return code;
            }
        }
        if (is_status(j->left.state)) return ended(j->left, join->second, j->right);
        if (j->right.state == SideState::kNeedsRow) {
            const ResultCode code = fetch_side(join->second, &j->right);
            if (code != 0 && code != kEndOfData) return code;
        }
        if (is_status(j->right.state)) return ended(j->right, join->first, j->left);

        bool holds = false;
        ResultCode code = residual_holds(j, &holds);
        if (code != 0) return code;
        j->paired = true;
        if (holds) once.matched = true;
        code = holds ? build_joined_row(join, destination) : many.outer ? outer_row(many) : kSkipRow;
        many.state = SideState::kNeedsRow;
        if (code != kSkipRow) return code;
    }
}

}  // namespace qx
