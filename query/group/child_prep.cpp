/*
 * Prepares a child relation and wraps the result in a one-input Selection.
 */
#include "query/group/child_prep.h"

#include "common/base/codes.h"
#include "query/prepare/relation_prep.h"
#include "query/select/selection_run.h"
#include "query/select/unary_selection.h"

namespace qx {

ResultCode prepare_over_child(RelationNode* child, int32_t kind, Selection** out) {
    *out = nullptr;
    Selection* input = nullptr;
    ResultCode code = prep_relation(child, &input);
    // Success without a Selection becomes an error here, so new_unary_selection is not called with
    // a null input.
    if (code == 0 && input == nullptr) code = kServerNotImplemented;
    if (code == 0) code = new_unary_selection(kind, input, out);
    if (code != 0) close_selection(input);
    return code;
}

}  // namespace qx
