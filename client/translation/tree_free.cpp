/*
 * Releases client query trees by running the shared walk of query/tree/ under one policy,
 * kClientNodes, so that each node the walk frees passes through free_client_node, while the query
 * header goes straight to free_memory.
 */
#include "client/translation/tree_free.h"

#include "client/translation/host_inputs.h"
#include "common/base/assertion.h"
#include "common/memory/small_objects.h"
#include "query/tree/tree_release.h"

namespace qx {

namespace {

void report_unknown_kind() {
    cl_assert("FALSE", __FILE__, __LINE__);
}

// A watched translation learns of every node given back.
void free_client_node(void* node) {
    using translate::host_input_watch;
    // The watch is told before the memory goes back, while the address still belongs to this node.
    if (host_input_watch != nullptr && host_input_watch->node_freed != nullptr)
        host_input_watch->node_freed(host_input_watch->context, node);
    free_memory(node);
}

constexpr ReleasePolicy kClientNodes = {free_client_node, report_unknown_kind};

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
    // The support is reached through the header, so it goes before free_query frees that.
    free_query_support(query->support);
    free_query(query);
}

}  // namespace qx
