// Sorts that make a parent's input unique or ordered.
#include "query/columns/unique_sorts.h"

#include <cstring>
#include <initializer_list>

#include "common/base/codes.h"
#include "query/columns/included_columns.h"
#include "query/columns/relation_children.h"
#include "query/columns/set_projection.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

// kDistinct: unique rows whatever the statement's flags say (the operands of a set
// operation that compares them as sets).
enum class SortNeed { kNone, kUnique, kOrdered, kDistinct };

bool is_unique(const RelationNode* node) {
    return (node->description->access_flags & kDescUniqueRows) != 0;
}

// Whether a set operation takes the operand in `slot` as a set: without ALL, or an
// operand that is DISTINCT of its own.
bool distinct_operand(const SetOperationNode* set, RelationNode* const* slot) {
    if (set->all_rows == 0) return true;
    return (set->distinct_sides & (slot == &set->left ? kSetDistinctLeft : kSetDistinctRight)) != 0;
}

// What the parent asks of the child in its slot.
SortNeed child_need(const RelationNode* parent, RelationNode* const* slot) {
    const RelationNode* child = *slot;
    switch (parent->kind) {
        case kRelUnion:
        case kRelMinus:
        case kRelIntersect:
            return distinct_operand(as<SetOperationNode>(parent), slot) ? SortNeed::kDistinct
                                                                        : SortNeed::kOrdered;
        case kRelJoin:
            // A record access reads one stored row per record id of its index side:
            // nothing may stand between the two.
            if ((as<JoinNode>(parent)->right->description->access_flags & kDescRecordAccessSide) != 0)
                return SortNeed::kNone;
            return (child->description->access_flags & kDescIndexSide) != 0 ? SortNeed::kNone
                                                                            : SortNeed::kUnique;
        case kRelGroup:
            return SortNeed::kUnique;
        case kRelApply:
        case kRelApplyGid: {
            const auto* apply = as<ApplyNode>(parent);
            for (uint16_t i = 0; i < apply->count; ++i) {
                if (apply->items[i].distinct != 0) return SortNeed::kUnique;
            }
            return SortNeed::kNone;
        }
        default:
            return SortNeed::kNone;
    }
}

// The column a DISTINCT aggregate reads, which leads the order. Its argument may be the
// column converted to the aggregate's type (SUM of a SMALLINT, AVG of an INTEGER): a
// conversion keeps equal values equal and different ones apart in the column's order, so
// that the converted values the aggregate counts still come in runs.
bool distinct_column(const RelationNode* parent, ColumnReference* column) {
    if (parent == nullptr || (parent->kind != kRelApply && parent->kind != kRelApplyGid)) return false;
    const auto* apply = as<ApplyNode>(parent);
    for (uint16_t i = 0; i < apply->count; ++i) {
        const ExpressionNode* argument = apply->items[i].argument;
        while (argument != nullptr && argument->kind == kExprConversion)
            argument = as<ConversionNode>(argument)->operand;
        if (apply->items[i].distinct != 0 && argument != nullptr && argument->kind == kExprColumn) {
            *column = as<ColumnNode>(argument)->column;
            return true;
        }
    }
    return false;
}

// A sort over the child in *slot by all its columns. A child that is itself a sort
// (the one below a group) is replaced by one that keeps its keys first.
ResultCode build_unique_rel(const RelationNode* parent, RelationNode** slot, SortNeed need) {
    RelationNode* child = *slot;
    const ResultDescription* d = child->description;
    const SortNode* old = child->kind == kRelSort ? as<SortNode>(child) : nullptr;
    RelationNode* input = old != nullptr ? old->child : child;
    SortNode* sort = new_sort_rel(input, static_cast<uint16_t>(d->column_count + 1 + (old ? old->count : 0)));
    if (sort == nullptr) return kServerNoMemory;
    sort->header.relation = child->relation;
    for (uint16_t i = 0; old != nullptr && i < old->count; ++i) sort->items[sort->count++] = old->items[i];
    ColumnReference first{};
    bool keyed = false;  // a grouping column already leads as one of the group keys
    if (distinct_column(parent, &first))
        for (uint16_t k = 0; k < sort->count && !keyed; ++k) keyed = sort->items[k].column == first;
    if (distinct_column(parent, &first) && !keyed) append_order(sort, first);
    ResultDescription* copy = copy_description(d);
    ResultCode code = copy != nullptr ? full_order(sort, d) : kServerNoMemory;
    if (code != 0) {
        sort->child = nullptr;
        release_relation_tree(&sort->header);
        return code;
    }
    if (need == SortNeed::kOrdered) copy->access_flags |= kDescUniqueRows;  // order, keep duplicates
    if (need == SortNeed::kDistinct) copy->access_flags &= static_cast<uint8_t>(~kDescUniqueRows);
    sort->header.description = copy;
    if (old != nullptr) free_node(child);
    *slot = &sort->header;
    return 0;
}

bool carries_record_id(const ResultDescription* d) {
    for (uint16_t i = 0; i < d->column_count; ++i) {
        if (d->columns[i].relation == kComputedRelation && d->columns[i].column >= kRecordIdColumnBase)
            return true;
    }
    return false;
}

// The unique flag of a node, its children's flags already settled.
ResultCode check_uniqueness(ProjectionWork* work, RelationNode* node) {
    ResultDescription* d = node->description;
    bool unique = false;
    switch (node->kind) {
        case kRelSort:
        case kRelGroup:
            unique = is_unique(*relation_slots(node).first);
            break;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            // Set rules give distinct rows; bag rules keep those of a distinct left
            // operand (MINUS ALL) or of either one (INTERSECT ALL). A statement that
            // keeps its rows as they come takes every relation as unique.
            const auto* set = as<SetOperationNode>(node);
            const bool left = distinct_operand(set, &set->left) || is_unique(set->left);
            const bool right = distinct_operand(set, &set->right) || is_unique(set->right);
            unique = work->all_unique || set->all_rows == 0 || (node->kind == kRelMinus && left) ||
                     (node->kind == kRelIntersect && (left || right));
            break;
        }
        default: {
            const ResultCode code = set_base_included(work, node);
            if (code != 0) return code;
            unique =
                d->row_length > kMaxSortableRow ||
                included_rows_unique(work, node, d->columns, d->column_count, carries_record_id(d));
            break;
        }
    }
    d->access_flags = static_cast<uint8_t>((d->access_flags & ~kDescUniqueRows) | (unique ? kDescUniqueRows : 0));
    return 0;
}

// Settles the unique flags bottom-up, with the needed columns of the finished pass.
ResultCode settle_uniqueness(ProjectionWork* work, RelationNode* root) {
    WorkStack<RelationNode*> pending;
    WorkStack<RelationNode*> post_order;
    if (!pending.push(root)) return kServerNoMemory;
    while (!pending.empty()) {
        RelationNode* node = pending.pop();
        if (!post_order.push(node)) return kServerNoMemory;
        const RelationChildren children = relation_children(node);
        for (RelationNode* child : {children.first, children.second}) {
            if (child != nullptr && !pending.push(child)) return kServerNoMemory;
        }
    }
    while (!post_order.empty()) {
        RelationNode* node = post_order.pop();
        if (node->description == nullptr) continue;
        const ResultCode code = check_uniqueness(work, node);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace

ResultDescription* copy_description(const ResultDescription* description) {
    const size_t columns = sizeof(ResultColumn) * description->column_count;
    auto* copy = static_cast<ResultDescription*>(proc_alloc(sizeof(ResultDescription) + columns));
    if (copy == nullptr) return nullptr;
    *copy = *description;
    copy->columns = reinterpret_cast<ResultColumn*>(copy + 1);
    if (columns != 0) std::memcpy(copy->columns, description->columns, columns);
    return copy;
}

ResultCode full_order(SortNode* sort, const ResultDescription* description) {
    for (uint16_t i = 0; i < description->column_count; ++i) {
        const ColumnReference column{description->columns[i].relation, description->columns[i].column};
        // The duplicate count is summed when rows merge, never a key.
        if (is_duplicate_count(column.relation, column.column)) continue;
        bool present = false;
        for (uint16_t k = 0; k < sort->count && !present; ++k) present = sort->items[k].column == column;
        if (!present && append_order(sort, column) != 0) return kColumnLinkError;
    }
    // Every key a column of the rows; a key kept twice (a merge join comparing one
    // column with two of the other side) orders nothing more and is no fault.
    for (uint16_t k = 0; k < sort->count; ++k) {
        if (find_res_column(description, sort->items[k].column.relation,
                            sort->items[k].column.column) == nullptr)
            return kColumnLinkError;
    }
    return 0;
}

ResultCode unique_relation(ProjectionWork* work, QueryHeader* query, bool select_root) {
    if (query->root == nullptr) return 0;
    const ResultCode settled = settle_uniqueness(work, query->root);
    if (settled != 0) return settled;
    if (select_root && !is_unique(query->root)) {
        const ResultCode code = build_unique_rel(nullptr, &query->root, SortNeed::kUnique);
        if (code != 0) return code;
    }
    WorkStack<RelationNode*> stack;
    if (!stack.push(query->root)) return kServerNoMemory;
    while (!stack.empty()) {
        RelationNode* node = stack.pop();
        const RelationSlots slots = relation_slots(node);
        for (RelationNode** slot : {slots.first, slots.second}) {
            if (slot == nullptr || *slot == nullptr) continue;
            const SortNeed need = child_need(node, slot);
            if (node->kind == kRelApplyGid && (*slot)->kind == kRelGroup && need == SortNeed::kUnique) {
                // A DISTINCT item per group: the rows are made unique below the group,
                // its keys kept first, so that the group ids still follow the groups.
                RelationNode** below_group = &as<GroupNode>(*slot)->child;
                const ResultCode code = build_unique_rel(node, below_group, need);
                if (code != 0) return code;
                if (!stack.push(as<SortNode>(*below_group)->child)) return kServerNoMemory;
                continue;
            }
            // A DISTINCT item counts changes of its value: rows unique already still
            // come sorted on it.
            ColumnReference counted{};
            const bool sorted = is_set_operation(node->kind) ||
                                (need == SortNeed::kUnique && (!is_unique(*slot) || distinct_column(node, &counted)));
            if (sorted) {
                const ResultCode code = build_unique_rel(node, slot, need);
                if (code != 0) return code;
            }
            // The walk goes on below the sort: its input is the child that was there.
            RelationNode* below = *slot;
            if (sorted) below = as<SortNode>(below)->child;
            if (!stack.push(below)) return kServerNoMemory;
        }
    }
    return 0;
}

}  // namespace qx
