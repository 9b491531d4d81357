// Reading query trees out of received bytes (statement images, stored view and rule
// trees), which are outside input: the bytes pass tree_checker.h's walk whole before
// the first node is built, and nothing is built from a tree that fails.
//
// The walks keep their own stack, so a deep tree does not exhaust the thread's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_checker.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Checks and builds native nodes through the installed NodeAllocator. On failure
// (a refusal above, or kServerNoMemory when a node or the walk's stack cannot be had)
// *out is null and every node built has been given back.
ResultCode decode_query_tree(const TreeImage& image, uint32_t reference, size_t* position,
                             QueryHeader** out);
ResultCode decode_expression_tree(const TreeImage& image, uint32_t reference, size_t* position,
                                  ExpressionNode** out);
// Where a built literal took its value: the value's offset in the image, its length,
// the node's copy of it and the literal's type.
struct LiteralPlace {
    uint32_t image_offset;
    uint32_t length;
    uint8_t* value;
    TypeWord type;
};
// The literals of a build in the order built; `count` above `capacity` means some
// were not listed.
struct LiteralPlaces {
    LiteralPlace* places;
    size_t capacity;
    size_t count;
};

// Builds a query tree that check_query_tree has already passed in this image, unchanged
// since (a request's tree checked on arrival); no check of its own. `literals`, when
// given, is told where every literal's value went.
ResultCode decode_checked_query_tree(const TreeImage& image, uint32_t reference, QueryHeader** out,
                                     LiteralPlaces* literals = nullptr);
// A stored expression tree (a rule's): its root record begins the bytes, named by no
// reference (check_stored_expression_tree).
ResultCode decode_stored_expression_tree(const TreeImage& image, ExpressionNode** out);

}  // namespace qx
