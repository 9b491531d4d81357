// Renumbering of a separately built query placed inside another one (a merged view,
// a derived table, the sides of a set operation): every ColumnReference and relation
// number of the tree, or of its QuerySupport, is rewritten in place.
//
// One reference {r, c}:
//   r < 0:  merge on and r == -1: c += computed shift; otherwise r -= negative shift.
//   r >= 0: at level 0 r += base shift; deeper it names a table of a nested query.
// A kind-13 node counts itself in *nested, moves its own number by the negative shift
// and renumbers its embedded root at level 0 with the negative shift alone. A subquery
// expression renumbers its root one level deeper; an outer column (kind 1) uses its own
// level field. The optimiser's unnesting has a renumbering of its own (qx::opt).
#pragma once

#include <cstdint>

#include "client/translation/query_support.h"
#include "query/tree/tree_nodes.h"

namespace qx::translate {

struct Renumbering {
    int16_t negative_shift;  // subtracted from nested relation numbers
    int16_t base_shift;      // added to base-table numbers at level 0
    bool merge;              // {-1, c}: shift c instead of the relation
    int16_t computed_shift;  // added to computed column numbers when merging
};

void adjust_column_var(ColumnReference* column, int level, const Renumbering& shifts);
void adjust_expression(ExpressionNode* node, int level, int16_t* nested,
                       const Renumbering& shifts);
void adjust_relation(RelationNode* node, int level, int16_t* nested, const Renumbering& shifts);
// Entry by entry at level 0.
void adjust_query_support(QuerySupport* support, const Renumbering& shifts);

}  // namespace qx::translate
