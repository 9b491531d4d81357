// The projection pass's walk over the tree.
#include "query/columns/relation_projection.h"

#include "common/base/codes.h"
#include "query/columns/aggregate_projection.h"
#include "query/columns/calc_inspection.h"
#include "query/columns/included_columns.h"
#include "query/columns/index_replacement.h"
#include "query/columns/join_marks.h"
#include "query/columns/needed_columns.h"
#include "query/process/query_tables.h"
#include "query/columns/relation_children.h"
#include "query/columns/set_projection.h"
#include "query/columns/table_projection.h"
#include "query/columns/unique_sorts.h"
#include "query/process/server_process.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

struct Frame {
    RelationNode** slot;
    int32_t parent_kind;
    bool inside_apply;
    bool after_children;  // second visit: the children are projected
    bool answer_rows;     // the node's rows are the statement's answer (the root, below a root sort)
    bool counted = false;  // the duplicate count was needed when the frame was pushed
};

bool duplicate_count_needed(const ProjectionWork* work) {
    return test_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn);
}

// The count an apply asks of its input holds for its subtree alone: a node takes the
// need its parent left, not one an apply in an earlier sibling's subtree set.
void need_duplicate_count(ProjectionWork* work, bool needed) {
    if (needed)
        set_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn);
    else
        reset_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn);
}

// Lays out the working description; its unique flag is provisional until
// unique_relation settles it with the needed columns of the whole pass.
ResultCode lay_out(ProjectionWork* work, RelationNode* node) {
    ResultCode code = set_base_included(work, node);
    if (code != 0) return code;
    const WorkingDescription* d = work->description;
    const bool unique = included_rows_unique(work, node, d->columns, d->head.column_count, false);
    node->description = calc_result_offsets(work->description, unique, &code);
    return code;
}

ResultCode project_restriction(ProjectionWork* work, RestrictNode* node) {
    start_description(work->description, &node->header);
    ResultCode code = set_base_included(work, node->child);
    if (code != 0) return code;
    set_calc_columns(work, duplicate_count_needed(work));
    code = lay_out(work, &node->header);
    if (code != 0) return code;
    return mark_expression_columns(work, node->condition);
}

ResultCode project_join(ProjectionWork* work, JoinNode* node) {
    start_description(work->description, &node->header);
    ResultCode code = 0;
    if ((node->right->access_flags & kDescRecordAccessSide) == 0) {
        code = set_base_included(work, node->left);
        if (code != 0) return code;
        set_calc_columns(work, false);
    }
    code = set_base_included(work, node->right);
    if (code != 0) return code;
    set_calc_columns(work, duplicate_count_needed(work));
    code = lay_out(work, &node->header);
    if (code == 0) code = mark_expression_columns(work, node->equal);
    if (code == 0) code = mark_expression_columns(work, node->other);
    return code;
}

bool item_needed(const ProjectionWork* work, int32_t parent_kind, ColumnReference column) {
    if (parent_kind == kNoParent || is_set_operation(static_cast<uint32_t>(parent_kind))) return true;
    if (column.relation < 0) return test_calc_column(work->registry, column.relation, column.column);
    return column.relation < work->table_count &&
           test_column_bit(work->tables[column.relation].needed, column.column);
}

// Whether the description delivers the column.
bool laid_out(const ResultDescription* d, ColumnReference column) {
    for (uint16_t i = 0; i < d->column_count; ++i)
        if (d->columns[i].relation == column.relation && d->columns[i].column == column.column) return true;
    return false;
}

// A projection with room for `extra` more items in place of *slot: the same node word,
// reference and items; the old record is given back. Null when no node can be had.
ProjectNode* grown_projection(RelationNode** slot, uint16_t extra) {
    auto* old = as<ProjectNode>(*slot);
    ProjectNode* grown = new_project_rel(old->child, static_cast<uint16_t>(old->count + extra));
    if (grown == nullptr) return nullptr;
    grown->header = old->header;
    grown->reference = old->reference;
    for (uint16_t i = 0; i < old->count; ++i) grown->specs[grown->count++] = old->specs[i];
    *slot = &grown->header;
    free_node(old);
    return grown;
}

// With a duplicate count needed below, the projection also passes on the needed
// columns of its input and the count: each one it does not yet deliver becomes an
// item reading that column (the node grows in its slot when it has no room).
ResultCode complete_project_rel(ProjectionWork* work, RelationNode** slot) {
    auto* node = as<ProjectNode>(*slot);
    ResultCode code = set_base_included(work, node->child);
    if (code != 0) return code;
    WorkingDescription* d = work->description;
    const uint16_t own = d->head.column_count;
    set_calc_columns(work, true);
    uint16_t kept = own;
    for (uint16_t i = own; i < d->head.column_count; ++i) {
        const ResultColumn c = d->columns[i];
        bool present = false;
        for (uint16_t j = 0; j < kept && !present; ++j)
            present = d->columns[j].relation == c.relation && d->columns[j].column == c.column;
        if (!present) d->columns[kept++] = c;
    }
    d->head.column_count = kept;
    const auto extra = static_cast<uint16_t>(kept - own);
    if (extra > node->capacity - node->count) {
        node = grown_projection(slot, extra);
        if (node == nullptr) return kServerNoMemory;
    }
    for (uint16_t i = own; i < kept; ++i) {
        const ResultColumn& c = d->columns[i];
        ColumnNode* column = new_column_var(c.type, c.relation, c.column);
        if (column == nullptr) return kServerNoMemory;
        code = append_project_spec(node, {{c.relation, c.column}, &column->header});
        if (code != 0) return code;
    }
    return 0;
}

ResultCode project_projection(ProjectionWork* work, int32_t parent_kind, RelationNode** slot) {
    auto* node = as<ProjectNode>(*slot);
    start_description(work->description, &node->header);
    for (uint16_t i = 0; i < node->count; ++i) {
        ProjectSpec& spec = node->specs[i];
        if (!item_needed(work, parent_kind, spec.column)) continue;
        if (spec.value == nullptr) {
            const TypeWord type = passed_column_type(work, spec.column);
            if (type == 0) return kColumnLinkError;
            ColumnNode* column = new_column_var(type, spec.column.relation, spec.column.column);
            if (column == nullptr) return kServerNoMemory;
            spec.value = &column->header;
        }
        set_column(work->description, spec.column.relation, spec.column.column, spec.value->type);
    }
    ResultCode code = duplicate_count_needed(work) ? complete_project_rel(work, slot) : 0;
    if (code != 0) return code;
    node = as<ProjectNode>(*slot);
    code = lay_out(work, &node->header);
    if (code != 0) return code;
    // What this projection computes is not needed below it; what its kept items read is.
    // An item is kept when it is laid out: the needed marks are no guide once reset.
    const ResultDescription* laid = node->header.description;
    for (uint16_t i = 0; i < laid->column_count; ++i) {
        const ResultColumn& c = laid->columns[i];
        if (c.relation < 0 && !is_duplicate_count(c.relation, c.column))
            reset_calc_column(work->registry, c.relation, c.column);
    }
    for (uint16_t i = 0; code == 0 && i < node->count; ++i) {
        const ProjectSpec& spec = node->specs[i];
        if (spec.value != nullptr && laid_out(laid, spec.column))
            code = mark_expression_columns(work, spec.value);
    }
    return code;
}

ResultCode mark_order_columns(ProjectionWork* work, const SortNode* node) {
    for (uint16_t i = 0; i < node->count; ++i) {
        const ResultCode code = mark_needed_column(work, node->items[i].column);
        if (code != 0) return code;
    }
    return 0;
}

// The collating sequence of a column: its table column's domain's, following plain
// copies of computed columns back to their source; 0 none.
uint32_t column_sequence(const ProjectionWork* work, ColumnReference column, int16_t* table) {
    for (int32_t hops = 0; column.relation < 0 && hops < kMaxDerivedRelations; ++hops) {
        const CalcColumn* c = get_calc_column(work->registry, column.relation, column.column);
        if (c == nullptr || c->source_relation == -1) return 0;
        column = ColumnReference{c->source_relation, c->source_column};
    }
    if (column.relation < 0 || column.relation >= work->table_count) return 0;
    const TableColumns& t = work->tables[column.relation].table;
    if (t.sequences == nullptr || column.column < 1 || column.column > t.column_count) return 0;
    *table = column.relation;
    return t.sequences[column.column - 1];
}

// Order items without a sequence of their own take their column's domain's.
void set_order_sequences(const ProjectionWork* work, SortNode* node) {
    for (uint16_t i = 0; i < node->count; ++i) {
        OrderItem& item = node->items[i];
        if (item.sequence_flags != 0) continue;
        int16_t table = 0;
        const uint32_t sequence = column_sequence(work, item.column, &table);
        if (sequence == 0) continue;
        item.sequence_flags = 1;
        item.sequence_relation = table;
        item.sequence_word = sequence;
    }
}

// A sort delivers its child's rows: a copy of the child's description.
ResultCode copy_child_description(SortNode* node) {
    node->header.description = copy_description(node->child->description);
    return node->header.description != nullptr ? 0 : kServerNoMemory;
}

}  // namespace

ResultCode project_relation(ProjectionWork* work, int32_t parent_kind, RelationNode** slot) {
    WorkStack<Frame> stack;
    const bool counted = duplicate_count_needed(work);
    // Each frame keeps the need of the duplicate count as it stood when it was pushed.
    const auto push = [&stack, work](Frame frame) {
        frame.counted = duplicate_count_needed(work);
        return stack.push(frame);
    };
    if (!push(Frame{slot, parent_kind, false, false, parent_kind == kNoParent})) return kServerNoMemory;
    ResultCode code = 0;
    while (code == 0 && !stack.empty()) {
        const Frame frame = stack.pop();
        need_duplicate_count(work, frame.counted);
        RelationNode* node = *frame.slot;
        const auto kind = static_cast<int32_t>(node->kind);
        if (frame.after_children) {
            if (node->kind == kRelJoin) {
                auto* join = as<JoinNode>(node);
                mark_join_sides(join->left->description, join->right->description);
                code = index_projection(work, frame.slot);
            } else if (node->kind == kRelGroup) {
                code = describe_group(work, as<GroupNode>(node));
            } else if (is_set_operation(node->kind)) {
                code = describe_set_operation(work, as<SetOperationNode>(node));
            } else {
                code = copy_child_description(as<SortNode>(node));
                set_order_sequences(work, as<SortNode>(node));
            }
            continue;
        }
        // Every operator has its inputs: a tree from a client is not trusted.
        const RelationChildren children = relation_children(node);
        const bool binary = node->kind == kRelJoin || is_set_operation(node->kind);
        const bool unary = node->kind >= kRelRestrict && node->kind <= kRelSort && !binary;
        if ((unary || binary) && (children.first == nullptr || (binary && children.second == nullptr))) {
            code = kQueryStructureBad;
            break;
        }
        switch (node->kind) {
            case kRelBase:
                code = project_base_relation(work, as<BaseNode>(node), frame.inside_apply);
                break;
            case kRelIndex:
                code = project_index_relation(work, as<IndexNode>(node), frame.inside_apply);
                break;
            case kRelJoin: {
                auto* join = as<JoinNode>(node);
                code = project_join(work, join);
                if (code == 0 && !(push(Frame{frame.slot, frame.parent_kind, frame.inside_apply, true, false}) &&
                                   push(Frame{&join->right, kind, frame.inside_apply, false, false}) &&
                                   push(Frame{&join->left, kind, frame.inside_apply, false, false})))
                    code = kServerNoMemory;
                break;
            }
            case kRelRestrict: {
                auto* restrict = as<RestrictNode>(node);
                code = project_restriction(work, restrict);
                if (code == 0 && !push(Frame{&restrict->child, kind, frame.inside_apply, false, false}))
                    code = kServerNoMemory;
                break;
            }
            case kRelProject:
            case kRelProjectRef: {
                code = project_projection(work, frame.parent_kind, frame.slot);
                auto* project = as<ProjectNode>(*frame.slot);
                if (code == 0 && !push(Frame{&project->child, kind, frame.inside_apply, false, false}))
                    code = kServerNoMemory;
                break;
            }
            case kRelSort: {
                auto* sort = as<SortNode>(node);
                code = mark_order_columns(work, sort);
                if (code == 0 && !(push(Frame{frame.slot, frame.parent_kind, frame.inside_apply, true, false}) &&
                                   push(Frame{&sort->child, kind, frame.inside_apply, false, frame.answer_rows})))
                    code = kServerNoMemory;
                break;
            }
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect: {
                auto* set = as<SetOperationNode>(node);
                if (!(push(Frame{frame.slot, frame.parent_kind, frame.inside_apply, true, false}) &&
                      push(Frame{&set->right, kind, frame.inside_apply, false, false}) &&
                      push(Frame{&set->left, kind, frame.inside_apply, false, false})))
                    code = kServerNoMemory;
                break;
            }
            case kRelGroup: {
                auto* group = as<GroupNode>(node);
                code = prepare_group(work, group);
                if (code == 0 && !(push(Frame{frame.slot, frame.parent_kind, frame.inside_apply, true, false}) &&
                                   push(Frame{&group->child, kind, frame.inside_apply, false, false})))
                    code = kServerNoMemory;
                break;
            }
            case kRelApply:
            case kRelApplyGid: {
                code = project_apply(work, frame.slot, frame.inside_apply, frame.answer_rows);
                auto* apply = as<ApplyNode>(*frame.slot);  // may have been rebuilt
                if (code == 0 && !push(Frame{&apply->child, kind, true, false, false})) code = kServerNoMemory;
                break;
            }
            default:
                code = kServerNotImplemented;
                break;
        }
    }
    need_duplicate_count(work, counted);
    return code;
}

ResultCode project_query(QueryHeader* query, const TableColumnsSource& dictionary,
                         bool update_or_delete, TableColumns* described) {
    ProjectionWork work{};
    ResultCode code = open_projection_work(&work, query->table_count);
    if (code != 0) return code;
    work.all_unique = !update_or_delete && (query->select_flags & (kSelectAllRows | kSelectRowsAsSent)) != 0;
    // Equal rows are kept: every row of a relation counts, with or without columns.
    work.description->rows_counted = work.all_unique;
    code = load_table_map(&work, *query, dictionary);
    if (code == 0) code = inspect_calc_columns(&work, query, update_or_delete);
    work.text_query = query;
    if (code == 0 && query->root != nullptr) code = project_relation(&work, kNoParent, &query->root);
    if (code == 0) code = unique_relation(&work, query, !update_or_delete);
    // What the statement reads of each table stays with its entry (the access check).
    QueryTableSet* set = query->table_set;
    for (uint16_t i = 0; code == 0 && set != nullptr && i < query->table_count && i < set->count; ++i) {
        static_assert(sizeof set->entries[i].read_columns == sizeof(uint32_t) * kColumnSetWords);
        for (size_t w = 0; w < kColumnSetWords; ++w) {
            set->entries[i].read_columns[w] = work.tables[i].needed[w] | work.tables[i].index_keys[w];
        }
    }
    for (uint16_t t = 0; code == 0 && described != nullptr && t < query->table_count; ++t) {
        described[t] = work.tables[t].table;
    }
    close_projection_work(&work);
    return code;
}

}  // namespace qx
