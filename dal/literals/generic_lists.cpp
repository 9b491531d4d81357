/*
 * Keeps a singly linked list with a tail pointer, so appending and joining need no walk. The count
 * and the first and last pointers change together in each operation that links or unlinks nodes.
 * The data stays the caller's: it is freed only if the function given to free_list does so.
 */
#include "dal/literals/generic_lists.h"

#include "common/memory/small_objects.h"

namespace qx {

GenericList* create_list() {
    // All zero is a valid empty list with the cursor before the first node.
    return static_cast<GenericList*>(calloc_memory(1, sizeof(GenericList)));
}

int add_list_node(GenericList* list, void* data) {
    if (data == nullptr) return 0;
    auto* node = static_cast<ListNode*>(alloc_memory(sizeof(ListNode)));
    if (node == nullptr) return 0;
    node->next = nullptr;
    node->data = data;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    ++list->count;
    return 1;
}

int32_t list_size(const GenericList* list) {
    return list->count;
}

void reset_list(GenericList* list) {
    list->cursor = nullptr;
}

void* next_list_node(GenericList* list) {
    ListNode* next = list->cursor != nullptr ? list->cursor->next : list->first;
    // At the end the cursor stays on the last node, so a node appended later is still returned by
    // the next call.
    if (next == nullptr) return nullptr;
    list->cursor = next;
    return next->data;
}

int set_list_node(GenericList* list, void* data) {
    if (list->cursor == nullptr) return 0;
    list->cursor->data = data;
    return 1;
}

void* front_list_node(GenericList* list) {
    ListNode* first = list->first;
    if (first == nullptr) return nullptr;
    list->first = first->next;
    // Without this the next add would link its node behind a freed one.
    if (list->last == first) list->last = nullptr;
    // The node after a cursor on the first node is now the first: before it is right.
    if (list->cursor == first) list->cursor = nullptr;
    --list->count;
    void* data = first->data;
    free_memory(first);
    return data;
}

GenericList* cat_lists(GenericList* a, GenericList* b) {
    if (b == nullptr) return a;
    if (b->first != nullptr) {
        if (a->last != nullptr)
            a->last->next = b->first;
        else
            a->first = b->first;
        a->last = b->last;
        a->count += b->count;
    }
    // The nodes now belong to a, whose cursor is unchanged; b must be another list than a.
    free_memory(b);
    return a;
}

void free_list(GenericList* list, void (*fn)(void* data)) {
    if (list == nullptr) return;
    ListNode* node = list->first;
    while (node != nullptr) {
        ListNode* next = node->next;
        if (fn != nullptr) fn(node->data);
        free_memory(node);
        node = next;
    }
    free_memory(list);
}

}  // namespace qx
