/*
 * Decides whether a projection runs inside its child Selection or in a new one above it, then
 * attaches the node, binds its items and picks the row transform.
 */
#include "query/select/projection_prep.h"

#include "common/base/codes.h"
#include "query/process/result_description.h"
#include "query/select/result_columns.h"
#include "query/select/row_transforms.h"
#include "query/select/unary_selection.h"

namespace qx {

namespace {

bool executes_projection(const Selection* s) {
    const RelationNode* n = s->logical_node;
    return n != nullptr && (n->kind == kRelProject || n->kind == kRelProjectRef);
}

bool folds_into(const Selection* child) {
    return (child->flags & kSelStoredRows) != 0 && (child->flags & kSelComputes) == 0 &&
           child->kind != kSelBaseCount && !executes_projection(child);
}

}  // namespace

ResultCode place_projection(ProjectNode* node, Selection* child, Selection** out) {
    *out = nullptr;
    ResultDescription* d = node->header.description;
    if (child == nullptr || d == nullptr) return kColumnLinkError;
    Selection* s = child;
    bool move = false;
    bool compressed_input = false;
    if (folds_into(child)) {
        // Equal counts only make a whole-row move possible: bind_projection withdraws it when an
        // item is not the stored column at its own position.
        move = node->count == child->stored_column_count;
        compressed_input = child->kind != kSelVirtualScan && child->stored_compression != 0;
    } else {
        const ResultCode made = new_unary_selection(kSelProjection, child, &s);
        if (made != 0) return made;
        compressed_input = (child->flags & kSelCompressOut) != 0;
    }
    *out = s;
    // The node and description must be in place before bind_projection, which reads both through
    // the Selection. When folding, they replace the child's own.
    s->logical_node = &node->header;
    s->description = d;
    s->output_row_length = d->row_length;
    if (move)
        s->flags |= kSelMoveWhole;
    else
        s->flags &= static_cast<uint8_t>(~kSelMoveWhole);
    const ResultCode code = bind_projection(s);
    if (code != 0) return code;
    // The move flag is read again here because binding may have cleared it since it was set above.
    return choose_project_func(s, compressed_input, (s->flags & kSelMoveWhole) != 0,
                               (s->flags & kSelCompressOut) != 0, d->column_count == 0);
}

}  // namespace qx
