/*
 * Builds a sort over its prepared child and settles in advance how much work the rows need. Rows
 * may pass straight through, lose equal neighbours when already in order, or be collected into
 * pages and sorted, either as a whole or in groups that share the leading keys the child delivers
 * in order. The order items come first, since the duplicate and ordering decisions read them; the
 * chosen step and page layout then steer the row functions.
 */
#include "query/prepare/relation_prep.h"
#include "query/process/compare_item.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/sort/result_order.h"
#include "query/sort/sort_positions.h"
#include "query/sort/sort_relation.h"
#include "query/sort/sort_state.h"

namespace qx {

namespace {

// Turns an item's column index into a relation and column, so that keys of the sort and of its
// child can be compared although each indexes its own description.
ColumnReference key_column(const Selection* s, const CompareItem& item) {
    const ResultDescription* d = s->description;
    const uint32_t index = item_column_index(item.flags);
    if (d == nullptr || index >= d->column_count) return ColumnReference{0, 0};
    return ColumnReference{d->columns[index].relation, d->columns[index].column};
}

// The leading keys the child already delivers in order: its order items walked in
// order, constant columns skipped.
uint8_t count_ordered_keys(const Selection* sort, const Selection* child) {
    // If the child delivers a, constant c, b and the sort wants a, b, then c is skipped and the
    // result is 2. Were c not constant, the walk would stop at 1.
    uint32_t matched = 0;
    for (uint16_t i = 0; i < child->order_count && matched < sort->order_count; ++i) {
        const CompareItem& have = child->order_items[i];
        const CompareItem& want = sort->order_items[matched];
        if (key_column(child, have) == key_column(sort, want) && have.sequence == want.sequence &&
            (have.flags & kItemDescending) == (want.flags & kItemDescending)) {
            ++matched;
            continue;
        }
        if ((have.flags & kItemConstant) == 0) break;
    }
    // Clamped because the result is a byte: 256 matched keys would otherwise wrap to 0.
    return static_cast<uint8_t>(matched > 255 ? 255 : matched);
}

// Whether the keys name every column of the description, the duplicate count aside. A
// column the row holds twice (SELECT k, k) is one column: a key names its first place.
bool keys_cover_row(const Selection* sort) {
    const ResultDescription* d = sort->description;
    if (d == nullptr) return false;
    for (uint16_t c = 0; c < d->column_count; ++c) {
        const ResultColumn& column = d->columns[c];
        // Rows that differ only in their duplicate count still count as equal, since joining them
        // adds the counts.
        if (is_duplicate_count(column.relation, column.column)) continue;
        const ResultColumn* first = find_res_column(d, column.relation, column.column);
        const auto place = static_cast<uint32_t>(first != nullptr ? first - d->columns : c);
        bool found = false;
        for (uint16_t k = 0; k < sort->order_count && !found; ++k)
            found = item_column_index(sort->order_items[k].flags) == place;
        if (!found) return false;
    }
    return true;
}

// The first page(s): pages of the run-page size, or for duplicate removal of ordered
// input one page of two rows (two pages of one row for rows over 32767 bytes).
ResultCode first_pages(SortState* sort, bool two_rows) {
    ResultCode code = new_page_table(sort);
    if (code != 0) return code;
    uint32_t pages = 1;
    if (two_rows) {
        const bool split = sort->row_length > 32767;
        // Rows of 100 bytes get one page of 200; rows of 40000 get two pages of 40000.
        sort->page_size = split ? sort->row_length : 2 * sort->row_length;
        pages = split ? 2 : 1;
    }
    for (uint32_t i = 0; i < pages && code == 0; ++i) code = alloc_sort_page(sort, i);
    if (code != 0) {
        free_sort_pages(sort);
        return code;
    }
    // drop_ordered tells the layouts apart by this: at 0 its spare slot follows the kept row in
    // the same page, at 1 it is the second page.
    sort->last = pages - 1;
    return 0;
}

ResultCode prepare(Selection* s, SortNode* node) {
    Selection* child = s->first;
    SortState* sort = sort_state(s);
    s->row_length = static_cast<int32_t>(child->output_row_length);
    s->output_row_length = child->output_row_length;
    s->relation_id = child->relation_id;
    // A sort holds its input's rows; it reads no stored rows itself.
    s->flags = static_cast<uint8_t>(child->flags & ~kSelStoredRows);
    if ((child->flags & kSelCompressOut) != 0) return kServerNotImplemented;
    if (child->output_row_length > kMaxSortRow) return kRequestedRowTooLarge;
    sort->row_length = child->output_row_length;

    const ResultDescription* d = s->description;
    const bool unique = d != nullptr && (d->access_flags & kDescUniqueRows) != 0;
    const OrderItem* items = node->items;
    uint16_t count = node->count;
    bool drop = false;
    if (!unique) {
        if (count == 0) {
            // Without requested keys the sort exists to remove duplicates, so it orders by the
            // full row to bring equal rows together.
            items = inherite_full_order(d, &count);
            drop = true;
        }
        const ResultColumn* c = find_res_column(d, kComputedRelation, kDuplicateCountColumn);
        if (c != nullptr && sort->row_length > 4) {
            sort->flags |= kSortHasCount;
            sort->count_indicator = c->indicator_offset;
            sort->count_value = c->value_offset;
        }
    }
    // Must precede keys_cover_row and count_ordered_keys, which both read the order items of this
    // selection.
    ResultCode code = prep_resultOrder(s, items, count);
    if (code != 0) return code;
    // When the keys cover the row, rows with equal keys are identical apart from their count, so
    // one can stand for all.
    if (!unique && keys_cover_row(s)) drop = true;
    const bool rewindable =
        node->rewindable != 0 || (d != nullptr && (d->result_flags & kDescRewindable) != 0);
    // Not done for a rewindable sort: moving to the next group frees or reuses the pages of the
    // finished one, and its rows could not be read again.
    if (!rewindable) sort->ordered_keys = count_ordered_keys(s, child);
    if (drop) {
        sort->flags |= kSortDropDuplicates;
        s->sort_flags |= kSortRemoveDuplicates;
    }
    if (rewindable) {
        sort->flags |= kSortKeepsPages;
        s->sort_flags |= kSortRewindable;
    }

    // The collecting path divides by the row length, so rows without bytes must not reach it.
    if (sort->row_length == 0) {
        sort->step = kSortPassing;
        return 0;
    }
    // Also true with no keys at all, as 0 >= 0: such a sort has nothing to order.
    if (!rewindable && sort->ordered_keys >= s->order_count) {
        s->sort_flags |= kSortAlreadySorted;
        if (!drop) {
            sort->step = kSortPassing;
            return 0;
        }
        sort->step = kSortDroppingOrdered;
        // Makes drop_ordered store its first input row as the kept row instead of comparing it
        // with an unfilled page.
        sort->flags |= kSortFirstPending;
        return first_pages(sort, true);
    }
    // Only some leading keys are in order, so each group is sorted separately. One buffer holds
    // the group's first row for comparison, the other the row that ended the group, until
    // next_group puts it into the first page.
    if (sort->ordered_keys > 0) {
        sort->group_row = static_cast<uint8_t*>(proc_alloc(sort->row_length));
        sort->next_group_row = static_cast<uint8_t*>(proc_alloc(sort->row_length));
        if (sort->group_row == nullptr || sort->next_group_row == nullptr) return kServerNoMemory;
    }
    sort->step = kSortCollecting;
    sort->page_size = run_page_size(sort->row_length);
    return first_pages(sort, false);
}

}  // namespace

ResultCode prep_sort_relation(RelationNode* node, Selection** out) {
    auto* sort_node = as<SortNode>(node);
    Selection* child = nullptr;
    // The child's code is held back until the new selection is linked and stored in *out, so a
    // failed child still leaves the caller a selection with the child attached.
    const ResultCode child_code = prep_relation(sort_node->child, &child);
    Selection* s = nullptr;
    if (Init_Rel_Support(&s) != 0) return kServerNoMemory;
    s->kind = kSelSort;
    s->first = child;
    s->logical_node = node;
    s->description = node->description;
    s->state = proc_alloc(sizeof(SortState));
    *out = s;
    if (s->state == nullptr) return kServerNoMemory;
    // Must come before prepare, which reads the child's fields without checking.
    if (child_code != 0) return child_code;
    return prepare(s, sort_node);
}

}  // namespace qx
