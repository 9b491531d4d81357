// Restrict nodes in the relation walk: a restrict needs a child, and one whose condition
// is TRUE gives way to a restrict, project or ungrouped apply below it.
#include <string>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/state/relation_walk.h"
#include "tests/client/optimiser/optimiser_fixture.h"
#include "tests/client/optimiser/relation_builders.h"
#include "tests/client/tree_printer.h"

namespace qx::test {
namespace {

class RestrictNodes : public OptimiserTest {};

// 1 = 1: TRUE once the condition is optimised.
ExpressionNode* always() {
    return cmp(3, k(1), k(1));
}

TEST_F(RestrictNodes, a_true_restrict_gives_way_to_a_restrict_project_or_apply_and_a_childless_one_is_refused) {
    struct Row {
        const char* name;
        RelationNode* (*build)();
        int16_t code;
        const char* tree;  // after the walk, when it succeeds
    };
    const Row rows[] = {
        {"without child", [] { return restrict_over(nullptr, always()); }, kOptBadStructure, ""},
        {"FALSE without child", [] { return restrict_over(nullptr, truth(0)); }, kOptBadStructure, ""},
        {"TRUE over a restrict",
         [] { return restrict_over(restrict_over(table(), cmp(3, c(1), k(5))), always()); }, 0,
         "restrict(T0; [18120000:100B {0,1}:400D 5:400D])"},
        {"TRUE over a project", [] { return restrict_over(project_over(table()), always()); }, 0,
         "project(T0; {-1,0}={0,1}:400D)"},
        {"TRUE over an apply", [] { return restrict_over(apply_over(table()), always()); }, 0, "apply(T0; 2:{0,1}:400D->{-1,0})"},
        {"TRUE over TRUE over a project",
         [] { return restrict_over(restrict_over(project_over(table()), always()), always()); }, 0,
         "project(T0; {-1,0}={0,1}:400D)"},
        // these stay: a HAVING over its grouped apply, a FROM part's restrict until the
        // rebuild, and a condition that is not TRUE
        {"TRUE over a grouped apply", [] { return restrict_over(grouped_apply_over(table()), always()); }, 0,
         "restrict(applygid(group(T0; {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0}); 1:100B)"},
        {"TRUE over a table", [] { return restrict_over(table(), always()); }, 0, "restrict(T0; 1:100B)"},
        {"a HAVING over its grouped apply",
         [] { return restrict_over(grouped_apply_over(table()), cmp(kCompGreater, c(0, kI4, -1), k(2))); }, 0,
         "restrict(applygid(group(T0; {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0}); [8120000:100B {-1,0}:400D 2:400D])"},
        // the query is empty: answered without the data server
        {"FALSE over a table outside any join", [] { return restrict_over(table(), cmp(kCompEqual, k(1), k(2))); },
         kOptEmptyResult, ""},
        {"a condition over a project",
         [] { return restrict_over(project_over(table()), cmp(3, c(0, kI4, -1), k(2))); }, 0,
         "restrict(project(T0; {-1,0}={0,1}:400D); [18120000:100B {-1,0}:400D 2:400D])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RelationNode* node = row.build();
        // the outermost query's own path, as opt_statement starts it
        opt_global.on_main_path = 1;
        EXPECT_EQ(opt_relation(&node), row.code);
        if (row.code == 0) {
            EXPECT_EQ(relation_text(node), row.tree);
        }
        free_relation(node);
    }
}

}  // namespace
}  // namespace qx::test
