// Reading query trees out of received bytes (statement images, stored view and rule
// trees), which are outside input: every record is checked against the bytes before
// it is read, and nothing is built from a tree that fails.
//
// Rules the bytes must keep (the layout of query/tree/tree_layout.h):
//  1. A reference names base + offset with 0 < offset < length (the image's first
//     byte and one past its end are refused) and offset a multiple of 4; only the
//     nullable fields may hold 0.
//  2. A record, with its items, literal value or value list, lies inside the bytes.
//  3. Records come in depth-first pre-order: each begins at or after the end of the
//     record read before it. A record reached twice, or a cycle, breaks this rule.
//  4. Relation kinds are 0..13, expression kinds 0..6 and 8.
// A break of rules 1 to 3 gives kQueryStructureBad (-12823), of rule 4
// kQueryStructureUnknown (-12822); the first break found ends the walk.
//
// The walks keep their own stack, so a deep tree does not exhaust the thread's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct TreeImage {
    const uint8_t* bytes;
    size_t length;  // bytes received
    uint32_t base;  // recorded address: a reference is base + offset
};

// Checks the tree whose first record `reference` names, allocating nothing (unless
// the tree nests deeper than the walk's inline stack; kServerNoMemory when that
// fails). *position: in, where the tree may begin at the earliest; out, the end of
// its last record (unchanged on failure).
ResultCode check_query_tree(const TreeImage& image, uint32_t reference, size_t* position);
ResultCode check_expression_tree(const TreeImage& image, uint32_t reference, size_t* position);

// Checks and builds native nodes through the installed NodeAllocator. On failure
// (a refusal above, or kServerNoMemory when a node or the walk's stack cannot be had)
// *out is null and every node built has been given back.
ResultCode decode_query_tree(const TreeImage& image, uint32_t reference, size_t* position,
                             QueryHeader** out);
ResultCode decode_expression_tree(const TreeImage& image, uint32_t reference, size_t* position,
                                  ExpressionNode** out);

}  // namespace qx
