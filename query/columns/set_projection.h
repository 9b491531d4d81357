// Set operations (MINUS, UNION, INTERSECT) in the projection pass. Their inputs
// deliver every column they project, since rows are compared whole; once both are
// projected, the node's description is the left input's, with the unique flag kept
// from it and each column the operation computes renamed to the node's item.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

inline constexpr bool is_set_operation(uint32_t kind) {
    return kind == kRelMinus || kind == kRelUnion || kind == kRelIntersect;
}

// During the inspection: the node's columns registered with the types of its left
// input's projection items (computed by the node's derived relation).
ResultCode register_set_columns(ProjectionWork* work, SetOperationNode* node, int16_t relation);

// After both inputs: the node's description.
ResultCode describe_set_operation(ProjectionWork* work, SetOperationNode* node);

}  // namespace qx
