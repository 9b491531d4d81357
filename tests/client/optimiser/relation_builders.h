// Hand-built relation trees for the optimiser's walk tests.
#pragma once

#include "tests/client/optimiser/optimiser_fixture.h"

namespace qx::test {

inline RelationNode* table(int16_t relation = 0) {
    return &new_base_rel(relation, 0, 0)->header;
}
inline RelationNode* restrict_over(RelationNode* child, ExpressionNode* condition) {
    RestrictNode* node = new_restrict_rel(child);
    node->condition = condition;
    return &node->header;
}
// {-1, 0} = column 1 of table 0.
inline RelationNode* project_over(RelationNode* child) {
    ProjectNode* node = new_project_rel(child, 1);
    EXPECT_EQ(append_project_spec(node, {{-1, 0}, c(1)}), 0);
    return &node->header;
}
// MAX(column 1 of table 0) as {-1, 0}.
inline RelationNode* apply_over(RelationNode* child) {
    ApplyNode* node = new_apply_rel(child, 1);
    node->items[0] = AggregateItem{kAggregateMax, 0, 0, c(1), {-1, 0}, {}};
    return &node->header;
}

// MAX(column 1 of table 0) as {-1, 0} per group of no columns: a HAVING's aggregate.
inline RelationNode* grouped_apply_over(RelationNode* child) {
    ApplyNode* node = new_apply_per_gid_rel(&new_group_rel(child, 0)->header, 1);
    node->count = 1;
    node->items[0] = AggregateItem{kAggregateMax, 0, 0, c(1), {-1, 0}, {}};
    return &node->header;
}

}  // namespace qx::test
