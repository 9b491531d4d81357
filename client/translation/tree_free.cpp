#include "client/translation/tree_free.h"

#include "common/base/assertion.h"
#include "common/memory/small_objects.h"
#include "query/tree/tree_release.h"

namespace qx {

namespace {

void report_unknown_kind() {
    cl_assert("FALSE", __FILE__, __LINE__);
}

constexpr ReleasePolicy kClientNodes = {free_memory, report_unknown_kind};

}  // namespace

void free_expression(ExpressionNode* node) {
    release_expression_tree(node, kClientNodes);
}

void free_relation(RelationNode* node) {
    release_relation_tree(node, kClientNodes);
}

void free_query(QueryHeader* query) {
    if (query == nullptr) return;
    free_relation(query->root);
    free_memory(query);
}

void free_client_query(QueryHeader* query) {
    if (query == nullptr) return;
    free_query_support(query->support);
    free_query(query);
}

}  // namespace qx
