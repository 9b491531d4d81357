/*
 * Ties set operations to their preparer and their fetch. The two kind lists belong together: each
 * node kind here is prepared into one of the Selection kinds listed for the fetch.
 */
#include "query/merge/merge_install.h"

#include <initializer_list>

#include "query/merge/merge_prep.h"
#include "query/merge/merge_rows.h"
#include "query/prepare/relation_prep.h"
#include "query/select/selection_run.h"

namespace qx {

void install_merge_operators() {
    for (uint32_t node_kind : {kRelMinus, kRelUnion, kRelIntersect})
        set_relation_preparer(node_kind, prep_binary_relation);
    SelectionOperators ops;
    ops.fetch = merge_relation_row;
    for (int32_t kind : {kSelMergeUnion, kSelMergeIntersection, kSelMergeDifference})
        set_selection_operators(kind, ops);
}

}  // namespace qx
