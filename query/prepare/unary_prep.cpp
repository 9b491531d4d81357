/*
 * Prepares restrictions and projections on top of an already prepared child, changing the child's
 * Selection in place where possible and adding a new one otherwise. Control goes down through
 * prep_relation to the child and comes back with its Selection, which is put in *out at once so
 * that a later failure still hands it up. Where a Selection is added, the order of the child's
 * rows is carried over to it.
 */
#include "query/prepare/unary_prep.h"

#include "common/base/codes.h"
#include "query/eval/expression_binding.h"
#include "query/prepare/derived_order.h"
#include "query/prepare/relation_prep.h"
#include "query/process/result_description.h"
#include "query/select/projection_prep.h"
#include "query/select/result_columns.h"
#include "query/select/unary_selection.h"

namespace qx {

namespace {

// The logical node must still be the base node: once a projection has been folded into the scan,
// prep_relation has given it the projection's node, and a restriction above then gets a filter of
// its own.
bool plain_scan(const Selection* s) {
    return s->kind == kSelSequentialScan && (s->flags & kSelStoredRows) != 0 &&
           (s->flags & kSelComputes) == 0 && s->logical_node != nullptr &&
           s->logical_node->kind == kRelBase;
}

// True only when each output column is the very same column of the input; one computed or renamed
// column makes it false. A projection without columns passes.
bool passes_columns_on(const ProjectNode* projection) {
    for (uint16_t i = 0; i < projection->count; ++i) {
        const ExpressionNode* value = projection->specs[i].value;
        if (value == nullptr || value->kind != kExprColumn ||
            !(reinterpret_cast<const ColumnNode*>(value)->column == projection->specs[i].column))
            return false;
    }
    return true;
}

}  // namespace

ResultCode prep_restrict_relation(RelationNode* node, Selection** out) {
    auto* restriction = reinterpret_cast<RestrictNode*>(node);
    Selection* child = nullptr;
    ResultCode code = prep_relation(restriction->child, &child);
    *out = child;
    if (code != 0) return code;
    if (child == nullptr) return kServerNotImplemented;
    Selection* s = child;
    if (plain_scan(child)) {
        child->kind = kSelRestrictSeqScan;
    } else {
        code = new_unary_selection(kSelRestriction, child, &s);
        if (code != 0) return code;
        *out = s;
        // prep_relation fills in the description and row length only after this function returns,
        // so they are set here for unary_derived_order to work with.
        s->description = node->description;
        if (s->description != nullptr) s->output_row_length = s->description->row_length;
        code = unary_derived_order(s);
        if (code != 0) return code;
    }
    s->logical_node = node;
    s->description = node->description;
    s->predicate = restriction->condition;
    // Preparing the child left the child as the current relation; the Selection that evaluates the
    // predicate must replace it before the predicate is bound.
    set_current_relation(s);
    return prep_expression(restriction->condition, selection_binding_source(s));
}

ResultCode prep_project_relation(RelationNode* node, Selection** out) {
    auto* projection = reinterpret_cast<ProjectNode*>(node);
    Selection* child = nullptr;
    ResultCode code = prep_relation(projection->child, &child);
    *out = child;
    if (code != 0) return code;
    if (child == nullptr) return kServerNotImplemented;
    Selection* s = nullptr;
    // Taken before place_projection, because folding can give the child a new description while
    // derive_order still needs the one its order items were placed by.
    const ResultDescription* child_rows = child->description;
    code = place_projection(projection, child, &s);
    if (s != nullptr) *out = s;
    // Folded into its input, the projection lays the same rows out anew: the order
    // they come in is placed by the new description.
    if (code == 0 && s == child) code = derive_order(s, s->order_items, s->order_count, child_rows);
    // A projection that only passes columns on keeps its input's order (an index read
    // alone in place of a record access may be a join's ordered side).
    if (code == 0 && s != nullptr && s != child && passes_columns_on(projection)) code = unary_derived_order(s);
    return code;
}

}  // namespace qx
