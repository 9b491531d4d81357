// Singly linked lists of literals: argument lists, value lists and print lists. A
// list is the pointer to its first node (null when empty); each node holds one
// literal that the list owns. Nodes come from the small-object allocator; failures
// raise nothing.
#pragma once

#include "values/literal.h"

namespace qx {

struct LiteralListNode {
    LiteralListNode* next;
    Literal* literal;
};

// A node after `node` (a first node when null) holding the literal; null when no
// memory is left, the literal then freed.
LiteralListNode* append_literal_list(LiteralListNode* node, Literal* literal);
// Pushes the literal at the front. 1; without memory 0, and the literal and the whole
// list are freed and *list emptied.
int add_literal_list(LiteralListNode** list, Literal* literal);
// Pops the first node; its literal (null for an empty list).
Literal* get_literal_list(LiteralListNode** list);
// Frees every node and free_literal's each literal.
void free_literal_list(LiteralListNode* first);

}  // namespace qx
