// Preparing a set operation: the merge Selection over its two prepared inputs.
#include "query/merge/merge_prep.h"


#include "query/merge/merge_state.h"
#include "query/prepare/relation_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"

namespace qx {

namespace {

// Marks an output column that takes nothing from the side. After match_layout succeeds only a
// duplicate count column still has it, since each value column has been mapped.
inline constexpr uint16_t kNoColumn = 0xFFFF;

int32_t merge_kind(uint32_t node_kind) {
    switch (node_kind) {
        case kRelMinus:
            return kSelMergeDifference;
        case kRelUnion:
            return kSelMergeUnion;
        case kRelIntersect:
            return kSelMergeIntersection;
        default:
            // 0 stands for a node that is no set operation; prep_binary_relation turns it into
            // kServerNotImplemented before anything is allocated.
            return 0;
    }
}

CountColumn count_column(const ResultDescription* description) {
    const ResultColumn* c = find_res_column(description, kComputedRelation, kDuplicateCountColumn);
    if (c == nullptr) return CountColumn{false, 0, 0};
    return CountColumn{true, c->indicator_offset, c->value_offset};
}

// The columns that carry values (all but the duplicate count), by position.
uint16_t value_columns(const ResultDescription* d, uint16_t* positions) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        if (is_duplicate_count(d->columns[i].relation, d->columns[i].column)) continue;
        // Without `positions` the call only counts, which lets match_layout size its arrays before
        // a second call fills them. For the columns value, count, value the positions are 0 and 2
        // and the result is 2.
        if (positions != nullptr) positions[n] = i;
        ++n;
    }
    return n;
}

// Matches a side's value columns with the output's by position: the same count and
// types, else -12848. Rows that lie alike are copied whole; others column by column
// through `column_map` (the side's column of each output column).
ResultCode match_layout(const ResultDescription* side, const ResultDescription* out, MergeSide* s) {
    const uint16_t n = value_columns(out, nullptr);
    if (value_columns(side, nullptr) != n) return kColumnLinkError;
    // The extra element keeps the request above zero when there are no value columns, so that case
    // needs no branch of its own.
    uint16_t* side_positions = arena_array<uint16_t>(n + 1u);
    uint16_t* out_positions = arena_array<uint16_t>(n + 1u);
    uint16_t* map = arena_array<uint16_t>(out->column_count + 1u);
    if (side_positions == nullptr || out_positions == nullptr || map == nullptr) return kServerNoMemory;
    value_columns(side, side_positions);
    value_columns(out, out_positions);
    for (uint16_t i = 0; i < out->column_count; ++i) map[i] = kNoColumn;
    // A side row shorter than the output row could not be copied whole, whatever its column
    // offsets are.
    bool alike = side->row_length >= out->row_length;
    for (uint16_t k = 0; k < n; ++k) {
        const ResultColumn& a = side->columns[side_positions[k]];
        const ResultColumn& b = out->columns[out_positions[k]];
        if (a.type != b.type) return kColumnLinkError;
        alike = alike && a.value_offset == b.value_offset && a.indicator_offset == b.indicator_offset;
        // The map is indexed by output column and holds the side's column. With output A, count, B
        // and side count, A, B, the positions 0, 2 and 1, 2 pair up, and the map becomes 1,
        // kNoColumn, 2.
        map[out_positions[k]] = side_positions[k];
    }
    // A count column the output lacks would leave bytes between its columns.
    const ResultColumn* side_count = find_res_column(side, kComputedRelation, kDuplicateCountColumn);
    const ResultColumn* out_count = find_res_column(out, kComputedRelation, kDuplicateCountColumn);
    if (side_count != nullptr)
        alike = alike && out_count != nullptr && side_count->value_offset == out_count->value_offset &&
                side_count->indicator_offset == out_count->indicator_offset;
    s->same_layout = alike;
    s->column_map = map;
    return 0;
}

// Fills one side's record from its prepared input, starting with no row held. `row` must already
// point into the merge's row buffer, and the column map that match_layout leaves in the record is
// what remap_order needs afterwards.
ResultCode prepare_side(Selection* input, uint8_t* row, const ResultDescription* out, MergeSide* s) {
    const ResultDescription* d = input->description;
    if (d == nullptr) return kColumnLinkError;
    s->state = kSideNeedsRow;
    s->unique = (d->access_flags & kDescUniqueRows) != 0;
    s->single_tuple = (d->result_flags & kDescAtMostOneRow) != 0;
    s->index_side = (d->access_flags & kDescIndexSide) != 0;
    s->row = row;
    s->row_length = input->output_row_length;
    s->count = count_column(d);
    s->description = d;
    return match_layout(d, out, s);
}

// The right input's order items moved onto another row that lies as the output says:
// the output itself (`to_map` null) or the left input's rows.
CompareItem* remap_order(const Selection* right, const uint16_t* right_map,
                         const ResultDescription* to, const uint16_t* to_map,
                         uint16_t out_columns) {
    auto* items = arena_array<CompareItem>(right->order_count + 1u);
    if (items == nullptr) return nullptr;
    for (uint16_t i = 0; i < right->order_count; ++i) {
        // Works on a copy, so the right input's own items keep the offsets of its own rows; flags
        // other than the column index are carried over by item_flags_with_column.
        CompareItem item = right->order_items[i];
        const uint32_t side_column = item_column_index(item.flags);
        for (uint16_t o = 0; o < out_columns; ++o) {
            if (right_map[o] != side_column) continue;
            // A match means `o` is a value column of the output, and the left map covers the same
            // ones, so to_map[o] is a real column. With right map 1, kNoColumn, 2 and left map 0,
            // kNoColumn, 1, an item on right column 2 is found at output column 2 and moves to
            // left column 1.
            const uint16_t c = to_map == nullptr ? o : to_map[o];
            item.indicator_offset = to->columns[c].indicator_offset;
            item.value_offset = to->columns[c].value_offset;
            item.flags = item_flags_with_column(item.flags, c);
            break;
        }
        items[i] = item;
    }
    return items;
}

}  // namespace

// Prepares both inputs first, because the buffer size, the column maps and the order items are all
// derived from their finished descriptions and row lengths. The merge takes over the right input's
// order, both for comparing and as the order of its own output.
ResultCode prep_binary_relation(RelationNode* node, Selection** out) {
    const int32_t kind = merge_kind(node->kind);
    if (kind == 0) return kServerNotImplemented;
    auto* set = as<SetOperationNode>(node);
    ResultCode code = Init_Rel_Support(out);
    if (code != 0) return code;
    Selection* s = *out;
    s->kind = kind;
    s->relation_id = 0xFFFF;
    code = prep_relation(set->left, &s->first);
    if (code == 0) code = prep_relation(set->right, &s->second);
    if (code != 0) return code;
    const ResultDescription* description = node->description;
    if (description == nullptr) return kColumnLinkError;

    Selection* left = s->first;
    Selection* right = s->second;
    // The right row starts at the next multiple of 8: a left row of 13 bytes gives (13 + 7) & ~7 =
    // 16. The 64-bit arithmetic keeps the rounding and the sum below from wrapping at 32 bits.
    const uint64_t right_offset = (uint64_t{left->output_row_length} + 7) & ~uint64_t{7};
    const uint64_t buffer = right_offset + right->output_row_length;
    auto* state = arena_array<MergeState>(1);
    // Two inputs with rows of length zero need no buffer, so a null pointer counts as a failed
    // allocation only when `buffer` is not zero.
    s->row_buffer = buffer == 0 ? nullptr : arena_array<uint8_t>(buffer);
    if (state == nullptr || (buffer != 0 && s->row_buffer == nullptr)) return kServerNoMemory;
    s->row_length = static_cast<int32_t>(right->output_row_length);
    s->state = state;

    // Both sides must be matched before the order items are moved, since remap_order reads both
    // column maps.
    code = prepare_side(left, s->row_buffer, description, &state->left);
    if (code == 0) code = prepare_side(right, s->row_buffer + right_offset, description, &state->right);
    if (code != 0) return code;
    // Both rows are compared by the right input's order; the left's row gets the same
    // items at its own columns.
    const uint16_t columns = description->column_count;
    // These items carry the output's offsets and so describe the emitted row; the ones for the
    // left side below are for comparing its input row.
    s->order_items = remap_order(right, state->right.column_map, description, nullptr, columns);
    state->left.items = remap_order(right, state->right.column_map, left->description,
                                    state->left.column_map, columns);
    if (s->order_items == nullptr || state->left.items == nullptr) return kServerNoMemory;
    s->order_count = right->order_count;
    // The right row lies as its own description says, so its items are shared as they are, without
    // a copy.
    state->right.items = right->order_items;
    state->item_count = right->order_count;
    // Union sets both flags, difference only this one and intersection neither. For left keys 1, 2
    // and right keys 2, 3, key 1 is the left-only one and key 3 the right-only one.
    state->emit_left_only = kind != kSelMergeIntersection;
    state->emit_right_only = kind == kSelMergeUnion;
    state->all_rows = set->all_rows != 0;
    state->left.distinct = (set->distinct_sides & kSetDistinctLeft) != 0;
    state->right.distinct = (set->distinct_sides & kSetDistinctRight) != 0;
    state->output = description;
    // Found in the output's description, not in a side's, because the count may lie elsewhere
    // there or be absent.
    state->output_count = count_column(description);
    return 0;
}

}  // namespace qx
