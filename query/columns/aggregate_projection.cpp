// Describing groups and applies.
#include "query/columns/aggregate_projection.h"

#include "common/base/codes.h"
#include "query/columns/included_columns.h"
#include "query/columns/needed_columns.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// Compares the leading sort items with the grouping columns, position by position: a sort by a, b,
// c serves a group by a, b, while a sort by b, a or by a alone does not and gets another sort
// above it.
bool sorted_by_group(const GroupNode* node) {
    if (node->child == nullptr || node->child->kind != kRelSort) return false;
    const auto* sort = as<SortNode>(node->child);
    if (sort->count < node->count) return false;
    for (uint16_t i = 0; i < node->count; ++i) {
        if (!(sort->items[i].column == node->columns[i])) return false;
    }
    return true;
}

// A sort by the grouping columns between the group and its child.
ResultCode new_sort_below_group_rel(GroupNode* node) {
    // The sort is built on the old child before node->child is pointed at it; when it cannot be
    // made, the group keeps its child as it was.
    SortNode* sort = new_sort_rel(node->child, node->count);
    if (sort == nullptr) return kOptimizerNoMemory;
    for (uint16_t i = 0; i < node->count; ++i) append_order(sort, node->columns[i]);
    node->child = &sort->header;
    return 0;
}

// The weighting marks come from register_apply in calc_inspection.cpp, so that inspection has to
// run before the projection.
bool weighted(const ApplyNode* node) {
    for (uint16_t i = 0; i < node->count; ++i) {
        if (node->items[i].weighting != 0) return true;
    }
    return false;
}

}  // namespace

ResultCode prepare_group(ProjectionWork* work, GroupNode* node) {
    for (uint16_t i = 0; i < node->count; ++i) {
        const ResultCode code = mark_needed_column(work, node->columns[i]);
        if (code != 0) return code;
    }
    return sorted_by_group(node) ? 0 : new_sort_below_group_rel(node);
}

// Reads the child's description, so the child must have been projected. Its columns are passed on
// in order and the group id comes last: 3 columns become 4. An added column cannot make distinct
// rows equal, so the child's unique-rows flag carries over.
ResultCode describe_group(ProjectionWork* work, GroupNode* node) {
    const ResultDescription* child = node->child->description;
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    for (uint16_t i = 0; i < child->column_count; ++i)
        set_column(out, child->columns[i].relation, child->columns[i].column, child->columns[i].type);
    set_column(out, node->group_id.relation, node->group_id.column, kCountType);
    ResultCode code = 0;
    node->header.description = calc_result_offsets(out, (child->access_flags & kDescUniqueRows) != 0, &code);
    return code;
}

namespace {

bool made_by_item(const ApplyNode* node, const ResultColumn& column) {
    for (uint16_t i = 0; i < node->count; ++i) {
        if (node->items[i].result.relation == column.relation && node->items[i].result.column == column.column)
            return true;
    }
    return false;
}

// A copy of the apply with room for `extra` more items; the old record is given back.
ApplyNode* grown_apply(ApplyNode* node, uint16_t extra) {
    ApplyNode* grown = new_apply_per_gid_rel(node->child, static_cast<uint16_t>(node->count + extra));
    if (grown == nullptr) return nullptr;
    // Copying the header brings the kind and the description over. The old record is freed below,
    // so the caller must put the new one in its slot; when the allocation above fails, the old
    // node is still whole.
    grown->header = node->header;
    grown->group_id = node->group_id;
    for (uint16_t i = 0; i < node->count; ++i) grown->items[grown->count++] = node->items[i];
    free_node(node);
    return grown;
}

}  // namespace

// Counts first, so the node grows at most once. With one item for a sum and a description of the
// sum, a, b and the duplicate count, 2 items are missing; a capacity of 2 leaves room for 1, so a
// copy with room for 3 takes the slot.
ResultCode complete_apply_gid_rel(RelationNode** slot) {
    auto* node = as<ApplyNode>(*slot);
    const ResultDescription* d = node->header.description;
    uint16_t missing = 0;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (!is_duplicate_count(c.relation, c.column) && !made_by_item(node, c)) ++missing;
    }
    if (missing == 0) return 0;
    if (node->capacity - node->count < missing) {
        node = grown_apply(node, missing);
        if (node == nullptr) return kServerNoMemory;
        *slot = &node->header;
    }
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (is_duplicate_count(c.relation, c.column) || made_by_item(node, c)) continue;
        ColumnNode* value = new_column_var(c.type, c.relation, c.column);
        if (value == nullptr) return kServerNoMemory;
        node->items[node->count++] = AggregateItem{kAggregatePass, 0, 0, &value->header,
                                                   {c.relation, c.column}, {0, 0}};
    }
    return 0;
}

ResultCode project_apply(ProjectionWork* work, RelationNode** slot, bool inside_apply, bool answer_rows) {
    auto* node = as<ApplyNode>(*slot);
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    for (uint16_t i = 0; i < node->count; ++i) {
        const AggregateItem& item = node->items[i];
        // A type of 0 means the result has no known type, and the projection stops.
        const TypeWord type = passed_column_type(work, item.result);
        if (type == 0) return kColumnLinkError;
        set_column(out, item.result.relation, item.result.column, type);
        forget_needed_column(work, item.result);  // delivered once, by the item
    }
    const bool counts = weighted(node);
    ResultCode code = set_base_included(work, node->child);
    if (code != 0) return code;
    if (inside_apply)
        set_column(out, kComputedRelation, kDuplicateCountColumn, kCountType);
    else
        set_calc_columns(work, counts && !answer_rows);
    code = set_base_included(work, &node->header);
    if (code != 0) return code;
    const bool unique =
        included_rows_unique(work, &node->header, out->columns, out->head.column_count, false);
    node->header.description = calc_result_offsets(out, unique, &code);
    if (code != 0) return code;
    if (node->header.kind == kRelApplyGid) {
        code = complete_apply_gid_rel(slot);
        if (code != 0) return code;
        // The completion may have freed the node and put a larger one in the slot, so the earlier
        // pointer must not be used again.
        node = as<ApplyNode>(*slot);
    }
    // The results are made here, not below; the arguments and weights are read below.
    for (uint16_t i = 0; i < node->count; ++i)
        reset_calc_column(work->registry, node->items[i].result.relation, node->items[i].result.column);
    // A weighted aggregate reads the duplicate count from its input even when this apply does not
    // deliver it, as with answer_rows.
    if (counts) set_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn);
    if (node->header.kind == kRelApplyGid) code = mark_needed_column(work, node->group_id);
    // The resets above have to come first: an item added by complete_apply_gid_rel has the same
    // column as result and argument, and a later reset would clear the need that is marked here.
    for (uint16_t i = 0; code == 0 && i < node->count; ++i)
        code = mark_expression_columns(work, node->items[i].argument);
    return code;
}

}  // namespace qx
