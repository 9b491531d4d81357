#include "query/join/merge_join.h"

#include "common/base/codes.h"
#include "query/join/index_side.h"
#include "query/join/join_groups.h"
#include "query/join/join_rows.h"
#include "query/join/join_steps.h"
#include "query/sort/sort_compare.h"

namespace qx {

namespace {

ResultCode finish(Selection* join) {
    release_join_inputs(join);
    return kEndOfData;
}

// A side's row is given up: an outer row when the side is outer and the row never
// joined; otherwise an index side is positioned at the other side's key, when that
// side holds a row and that key lies past the given-up one (`past`: positioned at a
// key equal to its own, a left row holding NULL would be read again for ever).
ResultCode give_up_left(Selection* join, uint8_t* destination, bool past = true) {
    JoinState* j = join_state(join);
    j->left.state = SideState::kNeedsRow;
    if (j->left.outer && !j->left.matched) return left_outer_row(join, destination);
    // Not while a right group may be read again: the next left rows of the same key
    // still join it.
    if (past && j->left.index_side && j->right.state == SideState::kHoldsRow && !j->group.active) {
        const ResultCode code = set_join_index(join, 1);
        if (code != 0) return code;
    }
    return kSkipRow;
}

ResultCode give_up_right(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    j->right.state = SideState::kNeedsRow;
    j->group.active = false;
    if (j->right.outer && !j->right.matched) return right_outer_row(join, destination);
    if (j->right.index_side && j->left.state == SideState::kHoldsRow) {
        const ResultCode code = set_join_index(join, 0);
        if (code != 0) return code;
    }
    return kSkipRow;
}

// Equal keys: the joined row when the residual holds, then the advance.
ResultCode join_equal(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    bool holds = false;
    ResultCode code = residual_holds(j, &holds);
    if (code != 0) return code;
    // a row counts as matched only when a joined row was made with it: a left row
    // whose every key match fails the residual is an outer row (SQL's ON)
    if (holds) j->left.matched = j->right.matched = true;
    // Invariant 4 of join_state.h: the flags decide only when the group cannot be read again.
    const bool by_flags = !j->right_readable;
    bool right_stays = false;
    if (j->group.active || (by_flags && j->left.one_per_key)) {
        j->right.state = SideState::kNeedsRow;
    } else if ((by_flags && j->right.one_per_key) || j->right_alone) {
        right_stays = true;
    } else {
        code = get_group(join);
        if (code != 0) return code;
        // No group: the right row is the only one of its key and stays for the next
        // left rows (only an index label finds that out).
        j->right_alone = !j->group.active;
        right_stays = j->right_alone;
        if (!right_stays) j->right.state = SideState::kNeedsRow;
    }
    if (right_stays) {
        j->left.state = SideState::kNeedsRow;
        // the one row of its key did not join it
        if (!holds && j->left.outer && !j->left.matched) return left_outer_row(join, destination);
    }
    return holds ? build_joined_row(join, destination) : kSkipRow;
}

// Both sides hold a row.
ResultCode merge_step(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    set_compare_items(j->key_count, j->left.keys, j->right.keys);
    markFoundL = markFoundR = 0;
    const int32_t c = compare_p(j->left.row, j->right.row);
    // Keys compare equal with a NULL only when both rows hold NULL there (NULLs sort
    // last): the left row is given up first, the right one meets the next left row.
    if (c == 0 && (markFoundL != 0 || markFoundR != 0)) return give_up_left(join, destination, false);
    if (c == 0) return join_equal(join, destination);
    return c < 0 ? give_up_left(join, destination) : give_up_right(join, destination);
}

ResultCode fetch_left(Selection* join) {
    JoinState* j = join_state(join);
    const ResultCode code = fetch_side(join->first, &j->left);
    if (code == kEndOfData) j->group.active = false;
    if (code != 0 || !j->group.active) return code;
    return rewind_group_label(join);
}

ResultCode fetch_right(Selection* join) {
    JoinState* j = join_state(join);
    j->right_alone = false;
    const ResultCode code = fetch_side(join->second, &j->right);
    // The left row met the group: the next left row may read it again. A left outer
    // row that joined none of it is given up first (an outer row).
    if (code == kEndOfData && j->group.active && !(j->left.outer && !j->left.matched))
        j->left.state = SideState::kNeedsRow;
    return code == kEndOfData ? 0 : code;
}

}  // namespace

ResultCode join_row(Selection* join, uint8_t* destination) {
    JoinState* j = join_state(join);
    for (;;) {
        if (j->left.state == SideState::kFailed) return j->left.failure;
        if (j->right.state == SideState::kFailed) return j->right.failure;
        if (j->left.state == SideState::kNeedsRow) {
            const ResultCode code = fetch_left(join);
            if (code != 0 && code != kEndOfData) return code;
            continue;
        }
        if (j->left.state == SideState::kEnded) {
            if (!j->right.outer || j->right.state == SideState::kEnded) return finish(join);
            if (j->right.state == SideState::kNeedsRow) {
                const ResultCode code = fetch_side(join->second, &j->right);
                if (code != 0 && code != kEndOfData) return code;
                continue;
            }
            const ResultCode code = give_up_right(join, destination);
            if (code != kSkipRow) return code;
            continue;
        }
        if (j->right.state == SideState::kNeedsRow) {
            const ResultCode code = fetch_right(join);
            if (code != 0) return code;
            continue;
        }
        ResultCode code = kSkipRow;
        if (j->right.state == SideState::kEnded) {
            if (!j->left.outer) return finish(join);
            code = give_up_left(join, destination);
        } else {
            code = merge_step(join, destination);
        }
        if (code != kSkipRow) return code;
    }
}

}  // namespace qx
