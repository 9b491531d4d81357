/*
 * Lets a merge join read a run of equal right keys more than once. get_group saves the position of
 * the current right row and a copy of it; rewind_group_label later tests a new left row against
 * that copy, then moves the right input back or drops the group. It relies on what get_group
 * recorded, so it needs an active group and must run before release_join_inputs frees the sort
 * pages.
 */
#include "query/join/join_groups.h"

#include <cstring>
#include <initializer_list>

#include "common/base/codes.h"
#include "query/join/index_side.h"
#include "query/join/join_state.h"
#include "query/sort/sort_compare.h"
#include "query/sort/sort_relation.h"

namespace qx {

Selection* find_label(Selection* selection) {
    while (selection != nullptr) {
        switch (selection->kind) {
            case kSelIndex:
                return selection;
            case kSelSort:
                if ((selection->sort_flags & kSortAlreadySorted) == 0) return selection;
                selection = selection->first;
                break;
            case kSelRecordAccess:
            case kSelProjection:
            case kSelRestriction:
            case kSelGrouping:
                selection = selection->first;
                break;
            // A join or any other kind ends the walk, so get_group then fails and
            // release_join_inputs skips that side.
            default:
                return nullptr;
        }
    }
    return nullptr;
}

ResultCode get_current_position(Selection* label, SortPosition* out) {
    if (label->kind != kSelSort) return kServerNotImplemented;  // index groups: get_index_group
    return get_prev_sort_position(label, out);
}

ResultCode set_position(Selection* label, SortPosition position) {
    if (label->kind == kSelIndex) return set_index_position(label);
    if (label->kind != kSelSort) return kServerNotImplemented;
    return set_sort_position(label, position);
}

bool right_group_readable(Selection* join) {
    const Selection* label = find_label(join->second);
    if (label != nullptr && label->kind == kSelIndex) return true;
    return label != nullptr && label->kind == kSelSort && (label->sort_flags & kSortRewindable) != 0;
}

ResultCode get_group(Selection* join) {
    JoinState* j = join_state(join);
    Selection* label = find_label(join->second);
    if (label == nullptr) return kServerNotImplemented;
    if (label->kind == kSelIndex) {
        const ResultCode code = get_index_group(label, &j->group, j->key_count);
        // Code 0 can also mean that no group was recorded, so active decides whether the row is
        // copied.
        if (code == 0 && j->group.active)
            std::memcpy(j->group.first_row, j->right.row, join->second->output_row_length);
        return code;
    }
    const ResultCode code = get_current_position(label, &j->group.start);
    if (code != 0) return code;
    std::memcpy(j->group.first_row, j->right.row, join->second->output_row_length);
    j->group.label = label;
    j->group.active = true;
    return 0;
}

ResultCode rewind_group_label(Selection* join) {
    JoinState* j = join_state(join);
    // compare_p works on the items set here, and first_row has the layout of right.row, so the
    // right keys fit it. A result of 0 is a match only if markFoundL, cleared beforehand, is still
    // 0.
    set_compare_items(j->key_count, j->left.keys, j->right.keys);
    markFoundL = markFoundR = 0;
    const bool same = compare_p(j->left.row, j->group.first_row) == 0 && markFoundL == 0;
    if (!same) {
        j->group.active = false;
        return 0;
    }
    const ResultCode code = set_position(j->group.label, j->group.start);
    if (code != 0) return code;
    j->right.state = SideState::kNeedsRow;
    return 0;
}

void release_join_inputs(Selection* join) {
    JoinState* j = join_state(join);
    if (j->rewindable || j->released) return;
    j->released = true;
    // The saved position refers to rows whose pages are about to be freed.
    j->group.active = false;
    for (Selection* side : {join->first, join->second}) {
        Selection* label = find_label(side);
        if (label != nullptr && label->kind == kSelSort) free_sort_relation(label);
    }
}

}  // namespace qx
