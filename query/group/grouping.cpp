/*
 * Numbers the groups of a sorted stream. Preparation takes over the child's order and fixes where
 * the id is written; each fetch then compares the new row with the one kept in row_buffer. The
 * current id and that row persist between calls.
 */
#include "query/group/grouping.h"

#include <cstring>

#include "common/base/codes.h"
#include "query/group/group_state.h"
#include "query/group/child_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/sort/sort_compare.h"

namespace qx {

ResultCode prep_group_relation(RelationNode* node, Selection** out) {
    auto* group = as<GroupNode>(node);
    const ResultCode code = prepare_over_child(group->child, kSelGrouping, out);
    if (code != 0) return code;
    Selection* s = *out;
    const Selection* child = s->first;
    // The first `keys` of these items are what group_relation_row compares.
    s->order_count = child->order_count;
    s->order_items = child->order_items;
    const ResultColumn* id = find_res_column(node->description, group->group_id.relation,
                                             group->group_id.column);
    // Groups are told apart by the order the child delivers.
    if (id == nullptr || type_length(id->type) != sizeof(int32_t) || child->order_count < group->count)
        return kColumnLinkError;
    auto* state = static_cast<GroupState*>(proc_alloc(sizeof(GroupState)));
    if (state == nullptr) return kServerNoMemory;
    state->id_indicator_offset = id->indicator_offset;
    state->id_value_offset = id->value_offset;
    state->group_id = 1;
    state->keys = group->count;
    state->first_row = true;
    s->state = state;
    return 0;
}

ResultCode group_relation_row(Selection* selection, uint8_t* destination) {
    // Any other status returns before the id or the kept row changes.
    const ResultCode status = fetch_selection(selection->first, destination);
    if (status != 0) return status;
    auto* state = static_cast<GroupState*>(selection->state);
    if (state->first_row) {
        state->first_row = false;
    } else {
        // compare_p takes only the two rows, so its items are set beforehand. Keys 4, 4, 9 give
        // ids 1, 1, 2.
        set_compare_items(state->keys, selection->order_items);
        if (compare_p(destination, selection->row_buffer) != 0) ++state->group_id;
    }
    destination[state->id_indicator_offset] = 0;
    store_value(destination + state->id_value_offset, state->group_id);
    // Must follow the comparison, which still needs the previous row here.
    std::memcpy(selection->row_buffer, destination, static_cast<size_t>(selection->row_length));
    ++selection->rows;
    return 0;
}

}  // namespace qx
