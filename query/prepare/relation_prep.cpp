#include "query/prepare/relation_prep.h"

#include <array>

#include "common/base/codes.h"
#include "query/prepare/base_prep.h"
#include "query/prepare/unary_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"

namespace qx {
namespace {

inline constexpr uint32_t kPreparedNodeKinds = kRelSort + 1;

std::array<RelationPreparer, kPreparedNodeKinds> builtin_preparers() {
    std::array<RelationPreparer, kPreparedNodeKinds> table{};
    table[kRelBase] = prep_base_relation;
    table[kRelRestrict] = prep_restrict_relation;
    table[kRelProject] = prep_project_relation;
    table[kRelProjectRef] = prep_project_relation;
    return table;
}

std::array<RelationPreparer, kPreparedNodeKinds> g_preparers = builtin_preparers();
Selection* g_current_relation = nullptr;
QueryObject* g_query_objects = nullptr;
int16_t g_query_object_count = 0;

}  // namespace

void set_relation_preparer(uint32_t node_kind, RelationPreparer preparer) {
    if (node_kind < kPreparedNodeKinds) g_preparers[node_kind] = preparer;
}

void install_builtin_preparers() {
    const auto builtin = builtin_preparers();
    for (uint32_t kind = 0; kind < kPreparedNodeKinds; ++kind)
        if (builtin[kind] != nullptr) g_preparers[kind] = builtin[kind];
}

void reset_relation_preparers() {
    g_preparers = builtin_preparers();
}

ResultCode prep_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    if (node == nullptr || node->kind >= kPreparedNodeKinds) return kServerNotImplemented;
    RelationPreparer preparer = g_preparers[node->kind];
    if (preparer == nullptr) return kServerNotImplemented;
    ResultCode code = preparer(node, out);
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

void set_query_object_array(QueryObject* objects, int16_t count) {
    g_query_objects = objects;
    g_query_object_count = count;
}

}  // namespace qx
