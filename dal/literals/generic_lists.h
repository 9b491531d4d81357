// Generic lists of non-null data pointers with a cursor, in the order they were
// added. The cursor starts before the first node; front_list_node keeps it (and the
// last node) valid. Header and nodes come from the small-object allocator; failures
// raise nothing.
#pragma once

#include <cstdint>

namespace qx {

struct ListNode {
    ListNode* next;
    void* data;
};

struct GenericList {
    int32_t count;
    ListNode* first;
    ListNode* last;
    ListNode* cursor;  // null: before the first node
};

// A zeroed header, or null.
GenericList* create_list();
// Appends; 1, or 0 for null data or no memory.
int add_list_node(GenericList* list, void* data);
int32_t list_size(const GenericList* list);
void reset_list(GenericList* list);
// Advances the cursor and returns that node's data; null at the end.
void* next_list_node(GenericList* list);
// Replaces the data of the cursor's node; 0 when the cursor is before the first node.
int set_list_node(GenericList* list, void* data);
// Removes the first node and returns its data (null for an empty list).
void* front_list_node(GenericList* list);
// Moves every node of b to the end of a and frees b's header; returns a.
GenericList* cat_lists(GenericList* a, GenericList* b);
// Calls fn on each node's data when fn is given, then frees nodes and header.
void free_list(GenericList* list, void (*fn)(void* data));

}  // namespace qx
