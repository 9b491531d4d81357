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

bool plain_scan(const Selection* s) {
    return s->kind == kSelSequentialScan && (s->flags & kSelStoredRows) != 0 &&
           (s->flags & kSelComputes) == 0 && s->logical_node != nullptr &&
           s->logical_node->kind == kRelBase;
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
        s->description = node->description;
        if (s->description != nullptr) s->output_row_length = s->description->row_length;
        code = unary_derived_order(s);
        if (code != 0) return code;
    }
    s->logical_node = node;
    s->description = node->description;
    s->predicate = restriction->condition;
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
    code = place_projection(projection, child, &s);
    if (s != nullptr) *out = s;
    return code;
}

}  // namespace qx
