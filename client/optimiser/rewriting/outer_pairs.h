// Outer joins before the rules run: the pairs the outer comparisons name, their
// simplification by WHERE conditions that reject NULLs, and the marks of the pairs that
// stay outer.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Over the outermost query's tree, before any expression is optimised (the table
// entries exist). A query holding a subquery or a nested query relation is left alone.
// 0.
int16_t prepare_outer_pairs(RelationNode* root);

}  // namespace qx
