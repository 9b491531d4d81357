/*
 * Hands a fetch to the row routine of the join's mode and resets the shared JoinState so that the
 * join can be read again or ended. Rewinding and closing fetch no row themselves: the side and
 * loop states they leave decide what the next fetch does first.
 */
#include "query/join/join_run.h"

#include "common/base/codes.h"
#include "query/join/join_prep.h"
#include "query/join/join_state.h"
#include "query/join/merge_join.h"
#include "query/join/nested_join.h"
#include "query/prepare/relation_prep.h"
#include "query/select/selection_run.h"

namespace qx {

ResultCode fetch_join(Selection* join, uint8_t* destination) {
    if (join->state == nullptr) return kServerNotImplemented;
    switch (join->join_mode) {
        case kJoinSortedDomains:
            return join_row(join, destination);
        case kJoinCartesian:
            return cathesian_join_row(join, destination);
        case kJoinSingleTuple:
            return single_join_row(join, destination);
        default:
            return kServerNotImplemented;
    }
}

ResultCode rewind_join(Selection* join) {
    JoinState* j = join_state(join);
    if (j == nullptr) return kServerNotImplemented;
    if (join->join_mode == kJoinSingleTuple) {
        JoinSide& once = j->left.single_tuple ? j->left : j->right;
        JoinSide& many = j->left.single_tuple ? j->right : j->left;
        if (many.single_tuple || many.index_side) {
            // both sides of at most one row: their pair again (an index side keeps
            // the redelivery it had)
            if (j->paired) j->loop_state = kLoopRedeliver;
            return 0;
        }
        // the single row is kept; the other side is read again from its start
        j->loop_state = kLoopNextLeft;
        j->paired = false;
        // An outer single row has to find its match again in the new pass, or it would not come
        // padded when nothing pairs with it.
        once.matched = false;
        many.state = SideState::kNeedsRow;
        return rewind_selection(&many == &j->left ? join->first : join->second);
    }
    j->left.state = j->right.state = SideState::kNeedsRow;
    j->group.active = false;
    j->loop_state = kLoopNextLeft;
    // No left row is held now; with false here the cartesian product would first emit the stale
    // buffer row as an outer row.
    j->left.matched = true;
    const ResultCode code = rewind_selection(join->first);
    return code != 0 ? code : rewind_selection(join->second);
}

ResultCode close_join(Selection* join) {
    if (JoinState* j = join_state(join)) {
        j->left.state = j->right.state = SideState::kEnded;
        j->group.active = false;
        // The cartesian product tests the left side's ended state only in this loop state, and a
        // pending redelivery would set both sides back to holding rows.
        j->loop_state = kLoopNextLeft;
        j->paired = false;
        j->left.matched = true;
    }
    return 0;
}

}  // namespace qx
