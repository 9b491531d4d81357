/*
 * Turns a relation tree into Selections by recursion: prep_relation picks a preparer by node kind,
 * and the preparers of nodes with inputs call prep_relation again for those inputs. File-level
 * globals carry the Selection made last and the statement's QueryObjects between the preparers.
 * The QueryObjects have to be set before the tree is prepared, because code that looks a table up
 * by index reads them from here.
 */
#include "query/prepare/relation_prep.h"

#include "common/base/codes.h"
#include "query/group/applying.h"
#include "query/group/grouping.h"
#include "query/index/index_access.h"
#include "query/join/join_prep.h"
#include "query/merge/merge_prep.h"
#include "query/prepare/relation_leaves.h"
#include "query/prepare/unary_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/sort/sort_relation.h"

namespace qx {
namespace {

using RelationPreparer = ResultCode (*)(RelationNode* node, Selection** out);

// The table below is indexed by the kind itself, so its entries must follow the order of the kind
// values, and a new last kind needs both this bound and the table extended.
inline constexpr uint32_t kPreparedNodeKinds = kRelSort + 1;

// By node kind (relation_prep.h); null: -12457.
constexpr RelationPreparer kPreparers[kPreparedNodeKinds] = {
    prep_leaf_relation,       // 0 base
    prep_index_relation,      // 1 index
    prep_join_relation,       // 2 join
    prep_restrict_relation,   // 3 restriction
    prep_project_relation,    // 4 projection
    prep_project_relation,    // 5 projection by reference
    prep_binary_relation,     // 6 minus
    prep_binary_relation,     // 7 union
    prep_binary_relation,     // 8 intersect
    prep_group_relation,      // 9 group
    prep_apply_relation,      // 10 apply
    prep_apply_gid_relation,  // 11 apply per group
    prep_sort_relation,       // 12 sort
};

Selection* g_current_relation = nullptr;
QueryObject* g_query_objects = nullptr;
int16_t g_query_object_count = 0;

}  // namespace

ResultCode prep_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    // The bound is tested before the table is indexed; a larger kind would read past its end.
    if (node == nullptr || node->kind >= kPreparedNodeKinds) return kServerNotImplemented;
    RelationPreparer preparer = kPreparers[node->kind];
    if (preparer == nullptr) return kServerNotImplemented;
    ResultCode code = preparer(node, out);
    // The code is not tested first, because a preparer can leave a Selection in *out together with
    // a failure. When a restriction's child fails, for example, the child's Selection comes back
    // and is relabelled here with the restriction's node and description.
    if (Selection* s = *out) {
        g_current_relation = s;
        s->logical_node = node;
        s->description = node->description;
        if (s->description != nullptr) s->output_row_length = s->description->row_length;
    }
    return code;
}

ResultCode Init_Rel_Support(Selection** out) {
    *out = static_cast<Selection*>(proc_alloc(sizeof(Selection)));
    return *out == nullptr ? kServerNoMemory : 0;
}

Selection* current_relation() {
    return g_current_relation;
}

void set_current_relation(Selection* selection) {
    g_current_relation = selection;
}

QueryObject* query_object_array() {
    return g_query_objects;
}

int16_t query_object_count() {
    return g_query_object_count;
}

// Only the pointer is kept, so the array must outlive its use by the preparation.
void set_query_object_array(QueryObject* objects, int16_t count) {
    g_query_objects = objects;
    g_query_object_count = count;
}

}  // namespace qx
