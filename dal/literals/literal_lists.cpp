/*
 * Builds and consumes linked lists that own their literals. Each insert takes over the literal
 * even when it fails, so the caller must not free it afterwards. Appending in order means passing
 * the last returned node back in; pushing at the front gives reverse order.
 */
#include "dal/literals/literal_lists.h"

#include "common/memory/small_objects.h"

namespace qx {

LiteralListNode* append_literal_list(LiteralListNode* node, Literal* literal) {
    auto* fresh = static_cast<LiteralListNode*>(alloc_memory(sizeof(LiteralListNode)));
    // Nodes already in the list are untouched here, unlike in add_literal_list, so the caller
    // still has to free them.
    if (fresh == nullptr) {
        free_literal(literal);
        return nullptr;
    }
    fresh->literal = literal;
    fresh->next = nullptr;
    if (node != nullptr) {
        fresh->next = node->next;
        node->next = fresh;
    }
    return fresh;
}

int add_literal_list(LiteralListNode** list, Literal* literal) {
    auto* fresh = static_cast<LiteralListNode*>(alloc_memory(sizeof(LiteralListNode)));
    if (fresh == nullptr) {
        free_literal(literal);
        free_literal_list(*list);
        *list = nullptr;
        return 0;
    }
    fresh->literal = literal;
    fresh->next = *list;
    *list = fresh;
    return 1;
}

Literal* get_literal_list(LiteralListNode** list) {
    LiteralListNode* first = *list;
    if (first == nullptr) return nullptr;
    Literal* literal = first->literal;
    *list = first->next;
    // Only the node is freed; the literal now belongs to the caller.
    free_memory(first);
    return literal;
}

void free_literal_list(LiteralListNode* first) {
    while (first != nullptr) {
        LiteralListNode* next = first->next;
        free_literal(first->literal);
        free_memory(first);
        first = next;
    }
}

}  // namespace qx
