// Outer joins before the rules run: the pairs the outer comparisons name, their
// simplification by WHERE conditions that reject NULLs, and the marks of the pairs that
// stay outer.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Over the outermost query's tree, before any expression is optimised (the table
// entries exist); a query holding a subquery or a nested query relation is not
// simplified. 0, or -12455 when a comparison in ON form is left anywhere: an outer join
// that stays outer (its ON filters would otherwise be read as WHERE conditions).
int16_t prepare_outer_pairs(RelationNode* root);

}  // namespace qx
