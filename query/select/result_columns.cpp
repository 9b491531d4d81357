/*
 * Connects output columns to the places their values come from. bind_projection resolves the
 * columns that a projection's expressions read, using the callbacks of selection_binding_source,
 * which handle stored rows, joined rows and the rows of a single child. set_result_columns walks a
 * Selection tree from the root down and binds the descriptions themselves: by expression for
 * projections, by offset for restrictions and joins. The flag for either binding is set only after
 * each column of the description has passed.
 */
#include "query/select/result_columns.h"

#include "common/base/codes.h"
#include "query/join/join_state.h"
#include "query/process/query_tables.h"
#include "query/process/result_description.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/row_projection.h"
#include "query/tree/tree_nodes.h"

namespace qx {

namespace {

bool is_scan(int32_t kind) {
    return kind == kSelIndex || kind == kSelRecordAccess || kind == kSelSequentialScan ||
           kind == kSelRestrictSeqScan || kind == kSelVirtualScan;
}

// Null unless the Selection executes a projection node; the kind test is what makes the cast to
// ProjectNode valid.
const ProjectNode* projection_of(const Selection* s) {
    const RelationNode* node = s->logical_node;
    if (node == nullptr || (node->kind != kRelProject && node->kind != kRelProjectRef))
        return nullptr;
    return as<ProjectNode>(node);
}

ResultCode locate_stored(const Selection* s, ColumnReference column, ColumnPlace* out) {
    // Column numbers start at 1, so column 3 is stored_columns[2]. Zero, negative numbers, numbers
    // past the table's columns and other relations are refused before the array is indexed.
    if (column.relation != static_cast<int16_t>(s->relation_id) || column.column < 1 ||
        column.column > s->stored_column_count)
        return kColumnLinkError;
    const StoredColumn& c = s->stored_columns[column.column - 1];
    out->row = s->row_buffer;
    out->row_length = static_cast<uint32_t>(s->row_length);
    out->value_offset = c.value_offset;
    out->indicator_offset = c.indicator_offset;
    out->type = c.type;
    out->table_column = true;
    out->database = s->object != nullptr ? s->object->database : 0xFFFF;
    out->sequence_word = c.sequence_word;
    return 0;
}

// A join holds its left child's row, then its right child's (join_state.h).
ResultCode locate_joined(const Selection* s, ColumnReference column, ColumnPlace* out) {
    const Selection* child = s->first;
    const ResultColumn* c = nullptr;
    uint32_t start = 0;
    if (child != nullptr) c = find_res_column(child->description, column.relation, column.column);
    // The right child is searched only when the left has no match, so a column present in both
    // resolves to the left row.
    if (c == nullptr && s->second != nullptr) {
        child = s->second;
        c = find_res_column(child->description, column.relation, column.column);
        start = join_right_offset(s);
    }
    if (c == nullptr) return kColumnLinkError;
    // The offsets stay relative to the child's own row, so the row pointer moves instead: with a
    // right row starting at 40 and a value offset of 8, the value lies at row_buffer + 48.
    out->row = s->row_buffer + start;
    out->row_length = child->output_row_length;
    out->value_offset = c->value_offset;
    out->indicator_offset = c->indicator_offset;
    out->type = c->type;
    return 0;
}

ResultCode locate_column(void* relation, ColumnReference column, ColumnPlace* out) {
    const auto* s = static_cast<const Selection*>(relation);
    // Tested before the children, because a Selection over stored rows resolves columns from its
    // table layout and not from a child's description.
    if ((s->flags & kSelStoredRows) != 0) return locate_stored(s, column, out);
    if (s->kind == kSelJoin) return locate_joined(s, column, out);
    // A unary operator's child delivers into the operator's row buffer.
    const Selection* child = s->first;
    const ResultColumn* c =
        child != nullptr ? find_res_column(child->description, column.relation, column.column)
                         : nullptr;
    if (c == nullptr) return kColumnLinkError;
    out->row = s->row_buffer;
    out->row_length = child->output_row_length;
    out->value_offset = c->value_offset;
    out->indicator_offset = c->indicator_offset;
    out->type = c->type;
    return 0;
}

// Returns the address of the id, not its value, so what is bound once can read the id of whichever
// row is current. A virtual scan's id lives in the counter its producer uses.
uint8_t* record_id(void* relation) {
    auto* s = static_cast<Selection*>(relation);
    if (s->kind == kSelVirtualScan && s->virtual_scan != nullptr)
        return reinterpret_cast<uint8_t*>(s->virtual_scan->row_counter);
    return reinterpret_cast<uint8_t*>(&s->record_id);
}

}  // namespace

BindingSource selection_binding_source(Selection* selection) {
    BindingSource source;
    source.relation = selection;
    source.locate_column = locate_column;
    // The record id callback is supplied only for Selections that read stored rows.
    if ((selection->flags & kSelStoredRows) != 0) source.record_id = record_id;
    return source;
}

// Prepares each item's expression against the rows this Selection reads, and finds out whether the
// row can still move whole. It can only clear kSelMoveWhole, so the caller sets that flag
// beforehand if the column counts allow it.
ResultCode bind_projection(Selection* selection) {
    const ProjectNode* node = projection_of(selection);
    if (node == nullptr) return kServerNotImplemented;
    const BindingSource source = selection_binding_source(selection);
    bool computes = false;
    bool whole = true;
    for (uint16_t i = 0; i < node->count; ++i) {
        ExpressionNode* e = node->specs[i].value;
        const ColumnReference c = node->specs[i].column;
        const bool laid_out = find_res_column(selection->description, c.relation, c.column) != nullptr;
        if (e == nullptr) {
            // An item the projection pass pruned has no expression and no column.
            if (laid_out) return kColumnLinkError;
            whole = false;
            continue;
        }
        // Pruned with its expression: nothing reads it, and the child need not deliver
        // what it reads (it is not bound).
        if (laid_out) {
            const ResultCode code = prep_expression(e, source);
            if (code != 0) return code;
        }
        // A pruned computation does not mark the Selection as computing, yet it still rules out a
        // whole move, since its item is no plain column.
        if (e->kind != kExprColumn) {
            computes = computes || laid_out;
            whole = false;
            continue;
        }
        const ColumnReference from = as<ColumnNode>(e)->column;
        // Items are counted from 0 and columns from 1. Columns 1, 2, 3 in that order keep the
        // whole move; with 2, 1, 3 the first item is column 2 instead of 1 and ends it.
        if (from.relation != static_cast<int16_t>(selection->relation_id) || from.column != i + 1)
            whole = false;
    }
    // place_projection reads this flag through folds_into: a child that computes takes no further
    // projection.
    if (computes) selection->flags |= kSelComputes;
    if (!whole) selection->flags &= static_cast<uint8_t>(~kSelMoveWhole);
    return 0;
}

// Matches columns to items by relation and column number, not by position, because pruned items
// have no column in the description and shift the ones after them.
ResultCode set_result_column_expr(Selection* selection) {
    const ProjectNode* node = projection_of(selection);
    ResultDescription* d = selection->description;
    if (node == nullptr || d == nullptr) return kColumnLinkError;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        ResultColumn& c = d->columns[i];
        c.expression = nullptr;
        // The search ends at the first matching item that has an expression; a match without one
        // is passed over.
        for (uint16_t k = 0; k < node->count && c.expression == nullptr; ++k) {
            const ProjectSpec& spec = node->specs[k];
            if (spec.column.relation == c.relation && spec.column.column == c.column)
                c.expression = spec.value;
        }
        if (c.expression == nullptr) return kColumnLinkError;
    }
    selection->flags |= kSelBoundByExpr;
    return 0;
}

ResultCode set_result_column_offset(Selection* selection) {
    ResultDescription* d = selection->description;
    // A join needs its state here, since that says which output columns come from the left row.
    if (d == nullptr || (selection->kind == kSelJoin && selection->state == nullptr))
        return kColumnLinkError;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        ResultColumn& c = d->columns[i];
        const ResultColumn* from = nullptr;
        if (selection->kind == kSelJoin) {
            // The join computes its duplicate count; its other columns come from the
            // left row up to `left_columns`, then from the right row.
            if (static_cast<int32_t>(i) == join_state(selection)->output_count_column) continue;
            // With left_columns at 3, outputs 0 to 2 are looked up in the left child and those
            // from 3 on in the right.
            const Selection* side =
                i < join_state(selection)->left_columns ? selection->first : selection->second;
            from = find_res_column(side->description, c.relation, c.column);
        } else {
            // Outside joins a second child takes precedence, and the first is searched only if the
            // second lacks the column.
            if (selection->second != nullptr)
                from = find_res_column(selection->second->description, c.relation, c.column);
            if (from == nullptr && selection->first != nullptr)
                from = find_res_column(selection->first->description, c.relation, c.column);
        }
        // A copy never reads past the source column (rule 1).
        if (from == nullptr || type_length(c.type) > type_length(from->type))
            return kColumnLinkError;
        c.source_indicator_offset = from->indicator_offset;
        c.source_value_offset = from->value_offset;
        c.move = choose_move_func(c.type);
    }
    selection->flags |= kSelBoundByOffset;
    return 0;
}

// Binds a node before its children and stops at the first error, so nodes already visited keep
// their bindings. A null root counts as success, which lets callers pass an absent child.
ResultCode set_result_columns(Selection* root) {
    if (root == nullptr) return 0;
    const int32_t kind = root->kind;
    ResultCode code = 0;
    // A scan without a projection gets no binding here and simply ends its branch in the switch
    // below.
    if ((is_scan(kind) && projection_of(root) != nullptr) || kind == kSelProjection) {
        code = set_result_column_expr(root);
    } else if (kind == kSelRestriction || kind == kSelJoin) {
        code = set_result_column_offset(root);
    }
    if (code != 0) return code;
    switch (kind) {
        case kSelJoin:
        case kSelMergeUnion:
        case kSelMergeIntersection:
        case kSelMergeDifference:
            code = set_result_columns(root->first);
            return code != 0 ? code : set_result_columns(root->second);
        case kSelSort:
        case kSelApply:
        case kSelProjection:
        case kSelRestriction:
        case kSelGrouping:
            return set_result_columns(root->first);
        // The walk ends here without visiting any children.
        case kSelBaseCount:
            return 0;
        default:
            // Scans are leaves; a kind not listed fails the whole walk.
            return is_scan(kind) ? 0 : kServerNotImplemented;
    }
}

}  // namespace qx
