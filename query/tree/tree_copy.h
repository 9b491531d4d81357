// Deep copies of query trees. A copy takes its nodes from the small-object allocator
// (alloc_memory), whatever NodeAllocator is installed, unless the caller names another
// pair (the data server copies with its process arena). Like the release walk the copy
// keeps its own stack, so trees of any depth are copied.
//
// What a copy does not carry: the data server's fields (a node's ResultDescription, a
// column's binding is kept, result areas and operator flags start empty, a header's
// QueryTableSet), and the reserved word at +2 of an expression. A QueryHeader copied by
// dup_query has no QuerySupport: that belongs to whoever holds the original.
#pragma once

#include "common/base/result_code.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Deep copy of an expression tree into *out (null for a null node): 0;
// kOptimizerNotImplemented (-12455) for a database variable (kind 7) or a kind above 8,
// kOptimizerNoMemory (-12593) when memory runs out. The first error stops the copy; a
// node already made stays in the copy with its missing operands null, and the caller
// frees the partial copy (release walk). A subquery whose relation tree cannot be
// copied is left out altogether, with -12593.
ResultCode copy_expression(ExpressionNode** out, const ExpressionNode* node);
ResultCode copy_expression_using(const NodeAllocator& allocator, ExpressionNode** out,
                                 const ExpressionNode* node);

// copy_expression, but a failed copy is freed: null with *err = kOutOfMemory (-10112).
ExpressionNode* dup_expression(const ExpressionNode* node, ResultCode* err);
// Deep copy of a relation tree of kinds 0..13 with their expressions; a kind above 13,
// an expression the copy refuses or exhausted memory: everything copied is freed, null
// with *err = kOutOfMemory. A null node gives null and leaves *err alone.
RelationNode* dup_relation(const RelationNode* node, ResultCode* err);
RelationNode* dup_relation_using(const NodeAllocator& allocator, const RelationNode* node,
                                 ResultCode* err);
// The header with its table entries and its relation tree; support and table set null.
QueryHeader* dup_query(const QueryHeader* query, ResultCode* err);

}  // namespace qx
