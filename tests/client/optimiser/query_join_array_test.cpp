// The query's join array: its size, what the walk files into it, and what is left in it
// when the query ends.
#include <algorithm>
#include <string>
#include <vector>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/joins/join_array.h"
#include "client/optimiser/state/relation_walk.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "tests/client/optimiser/optimiser_fixture.h"
#include "tests/client/optimiser/relation_builders.h"
#include "tests/client/tree_printer.h"

namespace qx::test {
namespace {

class QueryJoinArray : public OptimiserTest {
  protected:
    // The outermost query of `tables` table entries over `root`, its join array made
    // and its relations numbered, as the passes do before the walk.
    void start(RelationNode* root, uint16_t tables, uint16_t derived = 0) {
        free_query(query_);
        query_ = new_query(root, tables);
        reset_opt_stack(query_);
        ASSERT_EQ(new_join_array(tables, derived), 0);
        ASSERT_EQ(set_relation_index(query_->root), 0);
    }
    void TearDown() override {
        opt_global.table_entry_count = 0;
        opt_global.statement_code = 0;
        OptimiserTest::TearDown();
    }
};

ExpressionNode* col(int16_t relation, int16_t column) {
    return c(column, kI4, relation);
}
RelationNode* join_of(RelationNode* left, RelationNode* right, ExpressionNode* equal = nullptr) {
    JoinNode* node = new_join_rel(left, right, equal, nullptr);
    return &node->header;
}

// The array's non-empty chains: "s0:1" sargable of relation 0 holds one, "o" other,
// "e0-1" / "t0-1" equality and theta chains of a pair, "x" complex, "p" specs.
std::string chains() {
    JoinArray& array = *opt_join.array;
    std::string out;
    auto put = [&out](const std::string& name, size_t count) {
        if (count != 0) out += (out.empty() ? "" : " ") + name + ":" + std::to_string(count);
    };
    const auto n = static_cast<int>(array.relations.size());
    for (int i = 0; i < n; ++i) {
        const JoinRelation& r = array.relations[static_cast<size_t>(i)];
        put("s" + std::to_string(i), r.sargable.size());
        put("o" + std::to_string(i), r.other.size());
        put("p" + std::to_string(i), r.computed.size());
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const JoinPair& p = join_pair(&array, i, j);
            put("e" + std::to_string(i) + "-" + std::to_string(j), p.equal.size());
            put("t" + std::to_string(i) + "-" + std::to_string(j), p.theta.size());
        }
    }
    put("x", array.complex.size());
    return out;
}

TEST_F(QueryJoinArray, the_array_has_room_for_every_relation_and_a_pair_for_every_two) {
    struct Row {
        uint16_t entries, derived;
        int16_t code;
        uint16_t capacity;
        uint32_t pairs;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 0},      {1, 0, 0, 1, 0},       {2, 0, 0, 2, 1},
        {3, 2, 0, 5, 10},     {200, 56, 0, 256, 32640},
        // relation numbers are one byte
        {200, 57, kOptBadStructure, 0, 0}, {257, 0, kOptBadStructure, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.entries) + " + " + std::to_string(row.derived));
        EXPECT_EQ(new_join_array(row.entries, row.derived), row.code);
        EXPECT_EQ(join_array_capacity(), row.capacity);
        EXPECT_EQ(join_array_pairs(), row.pairs);
        EXPECT_EQ(free_join_array(), 0);
    }
}

// Each row: the tree the walk optimises, the chains it leaves filed, and the tree after
// the walk.
TEST_F(QueryJoinArray, the_walk_files_the_conditions_of_from_parts_the_rebuild_takes_apart) {
    struct Row {
        const char* name;
        RelationNode* (*build)();
        uint16_t derived;
        const char* filed;
        const char* tree;
    };
    const Row rows[] = {
        {"restriction, join, theta, OR over one, complex",
         [] {
             return restrict_over(
                 join_of(join_of(table(0), table(1)), table(2)),
                 and_(and_(cmp(kCompGreater, col(0, 1), k(5)), cmp(kCompEqual, col(0, 1), col(1, 1))),
                      and_(and_(cmp(kCompGreater, col(1, 2), col(2, 2)),
                                or_(cmp(kCompEqual, col(2, 1), k(1)), cmp(kCompEqual, col(2, 3), k(2)))),
                           cmp(kCompEqual, add(col(0, 3), col(1, 3)), col(2, 3)))));
         },
         0, "s0:1 o2:1 e0-1:1 t1-2:1 x:1", "restrict(join(join(T0, T1; -; -), T2; -; -); 1:100B)"},
        {"a join's condition", [] { return join_of(table(0), table(1), cmp(kCompEqual, col(1, 2), col(0, 1))); }, 0,
         "e0-1:1", "join(T0, T1; 1:100B; -)"},
        {"a restrict over a restrict of the same FROM part gives way once filed",
         [] {
             return restrict_over(restrict_over(table(0), cmp(kCompEqual, col(0, 2), k(7))),
                                  cmp(kCompLess, col(0, 1), k(3)));
         },
         0, "s0:2", "restrict(T0; 1:100B)"},
        {"a derived table's restriction waits over its project",
         [] { return restrict_over(project_over(table(0)), cmp(kCompEqual, c(0, kI4, -1), k(2))); }, 1, "o3:1",
         "restrict(project(T0; {-1,0}={0,1}:400D); 1:100B)"},
        // kept: a FROM part over an aggregate is not taken apart, nor is a constant filed
        {"over an apply", [] { return restrict_over(apply_over(table(0)), cmp(kCompEqual, c(0, kI4, -1), k(2))); },
         1, "", "restrict(apply(T0; 2:{0,1}:400D->{-1,0}); [18120000:100B {-1,0}:400D 2:400D])"},
        {"a FROM part kept over an aggregate beside a table: only the one inside is filed",
         [] {
             RelationNode* aggregate = apply_over(restrict_over(table(1), cmp(kCompGreater, col(1, 2), k(2))));
             return restrict_over(join_of(table(0), aggregate), cmp(kCompEqual, col(0, 1), c(0, kI4, -1)));
         },
         1, "s1:1",
         "restrict(join(T0, apply(restrict(T1; 1:100B); 2:{0,1}:400D->{-1,0}); -; -); "
         "[18120000:100B {0,1}:400D {-1,0}:400D])"},
        {"an outer code over two relations",
         [] { return restrict_over(join_of(table(0), table(1)), cmp(kCompEqualFirstNull, col(0, 1), col(1, 1))); }, 0,
         "", "restrict(join(T0, T1; -; -); [20120000:100B {0,1}:400D {1,1}:400D])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.build(), 3, row.derived);
        ASSERT_EQ(opt_relation(&query_->root), 0);
        EXPECT_EQ(chains(), row.filed);
        EXPECT_EQ(relation_text(query_->root), row.tree);
        free_join_array();
    }
}

// A FROM part holding an aggregate keeps its plan: the FROM parts inside its leaves
// are rebuilt, and a TRUE restrict heading it goes.
TEST_F(QueryJoinArray, a_from_part_over_an_aggregate_is_rebuilt_inside_and_loses_its_true_restrict) {
    struct Row {
        const char* name;
        RelationNode* (*build)();
        const char* walked;
        const char* rebuilt;
    };
    const Row rows[] = {
        {"a HAVING folded to TRUE",
         [] { return restrict_over(grouped_apply_over(restrict_over(table(0), cmp(kCompLess, col(0, 1), k(3)))), cmp(kCompEqual, k(1), k(1))); },
         "restrict(applygid(group(restrict(T0; 1:100B); {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0}); 1:100B)",
         "applygid(group(restrict(T0; [10120000:100B {0,1}:400D 3:400D]); {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0})"},
        {"a HAVING that stays",
         [] { return restrict_over(grouped_apply_over(table(0)), cmp(kCompGreater, c(0, kI4, -1), k(2))); },
         "restrict(applygid(group(T0; {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0}); [8120000:100B {-1,0}:400D 2:400D])",
         "restrict(applygid(group(T0; {-1,-1};); {-1,-1}; 2:{0,1}:400D->{-1,0}); [8120000:100B {-1,0}:400D 2:400D])"},
        {"an aggregate beside a table, a TRUE restrict over their join",
         [] {
             RelationNode* aggregate = apply_over(restrict_over(table(1), cmp(kCompGreater, col(1, 2), k(2))));
             return restrict_over(join_of(table(0), aggregate, cmp(kCompEqual, col(0, 1), c(0, kI4, -1))),
                                  cmp(kCompEqual, k(1), k(1)));
         },
         "restrict(join(T0, apply(restrict(T1; 1:100B); 2:{0,1}:400D->{-1,0}); "
         "[18120000:100B {0,1}:400D {-1,0}:400D]; -); 1:100B)",
         "join(T0, apply(restrict(T1; [8120000:100B {1,2}:400D 2:400D]); 2:{0,1}:400D->{-1,0}); "
         "[18120000:100B {0,1}:400D {-1,0}:400D]; -)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.build(), 2, 1);
        ASSERT_EQ(opt_relation(&query_->root), 0);
        EXPECT_EQ(relation_text(query_->root), row.walked);
        ASSERT_EQ(build_rest_join(&query_->root), 0);
        EXPECT_EQ(relation_text(query_->root), row.rebuilt);
        EXPECT_EQ(free_join_array(), 0);
    }
}

// A FROM part takes the walk's filings into its own chains as they stand, newest first
// as filed; a pair it numbers the other way round, or every filing beside an outer
// pair, comes back oldest first to be filed again.
TEST_F(QueryJoinArray, a_from_part_takes_the_walks_filings_as_they_stand_unless_it_would_file_them_elsewhere) {
    struct Row {
        const char* name;
        std::vector<int16_t> keys;  // the query's relation each part relation stands for
        bool outer;                 // the part's relation 1 null-extended
        const char* part;           // the part's chains, as indexes into the filed order
        const char* refiled;
    };
    const Row rows[] = {
        {"numbered alike", {0, 1}, false, "s0:1,0 e0-1:3,2", ""},
        {"a pair numbered the other way round", {1, 0}, false, "s1:1,0", "2,3"},
        {"beside an outer pair", {0, 1}, true, "", "0,1,2,3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(restrict_over(join_of(table(0), table(1)),
                            and_(and_(cmp(kCompGreater, col(0, 1), k(5)), cmp(kCompLess, col(0, 2), k(9))),
                                 and_(cmp(kCompEqual, col(0, 1), col(1, 1)), cmp(kCompEqual, col(0, 2), col(1, 2))))),
              2);
        ASSERT_EQ(opt_relation(&query_->root), 0);
        ASSERT_EQ(chains(), "s0:2 e0-1:2");
        // the filed conjuncts in the order the walk filed them
        std::vector<ExpressionNode*> filed(opt_join.array->relations[0].sargable.rbegin(),
                                           opt_join.array->relations[0].sargable.rend());
        const Chain& equal = join_pair(opt_join.array, 0, 1).equal;
        filed.insert(filed.end(), equal.rbegin(), equal.rend());
        auto indexes = [&filed](const std::vector<ExpressionNode*>& chain) {
            std::string out;
            for (const ExpressionNode* e : chain) {
                const auto at = std::find(filed.begin(), filed.end(), e) - filed.begin();
                out += (out.empty() ? "" : ",") + std::to_string(at);
            }
            return out;
        };
        JoinArray part;
        for (const int16_t key : row.keys) {
            JoinRelation r{};
            r.relation = key;
            r.base = true;
            add_relation(&r.relations, key);
            part.relations.push_back(r);
        }
        part.pairs.resize(1);
        if (row.outer) {
            part.relations[1].null_extended = 1;
            part.pairs[0].preserved = kPreservedLower;
        }
        std::vector<ExpressionNode*> conditions;
        take_walk_filings(&part, row.keys, &conditions);
        std::string taken;
        for (size_t i = 0; i < part.relations.size(); ++i)
            if (!part.relations[i].sargable.empty())
                taken += "s" + std::to_string(i) + ":" + indexes(part.relations[i].sargable);
        if (!part.pairs[0].equal.empty()) taken += " e0-1:" + indexes(part.pairs[0].equal);
        EXPECT_EQ(taken, row.part);
        EXPECT_EQ(indexes(conditions), row.refiled);
        EXPECT_EQ(chains(), "") << "the query's array keeps nothing of them";
        for (ExpressionNode* e : conditions) free_expression(e);
        EXPECT_EQ(free_join_array(&part), static_cast<int>(filed.size() - conditions.size()));
        free_join_array();
    }
}

TEST_F(QueryJoinArray, a_condition_on_a_relation_of_an_outer_pair_stays_for_the_rebuild) {
    start(restrict_over(join_of(table(0), table(1)),
                        and_(cmp(kCompEqual, col(0, 1), k(1)), cmp(kCompEqual, col(1, 1), k(2)))),
          2);
    opt_query_stack[0].entries = static_cast<OptTableEntry*>(calloc_memory(2, sizeof(OptTableEntry)));
    opt_query_stack[0].entries[1].flags = kEntryNullExtended;
    opt_global.table_entry_count = 2;
    ASSERT_EQ(opt_relation(&query_->root), 0);
    EXPECT_EQ(chains(), "s0:1");
    EXPECT_EQ(relation_text(query_->root), "restrict(join(T0, T1; -; -); [18120000:100B {1,1}:400D 2:400D])");
}

// The rebuild takes back what the walk filed for its relations and places it; what no
// FROM part takes is freed and counted with the array.
TEST_F(QueryJoinArray, what_no_from_part_places_is_counted_when_the_array_is_freed) {
    start(restrict_over(join_of(table(0), table(1)),
                        and_(cmp(kCompEqual, col(0, 1), col(1, 1)), cmp(kCompGreater, col(1, 2), k(4)))),
          2);
    ASSERT_EQ(opt_relation(&query_->root), 0);
    EXPECT_EQ(chains(), "s1:1 e0-1:1");
    ASSERT_EQ(build_rest_join(&query_->root), 0);
    EXPECT_EQ(chains(), "");
    EXPECT_EQ(free_join_array(), 0);

    // T0 inside a derived table: its column belongs to the derived table (relation 2)
    // in the FROM part around it, and the conjunct stays for the rebuild
    start(restrict_over(join_of(project_over(table(0)), table(1)),
                        and_(cmp(kCompEqual, col(0, 1), col(1, 1)), cmp(kCompEqual, c(0, kI4, -1), col(1, 2)))),
          2, 1);
    ASSERT_EQ(opt_relation(&query_->root), 0);
    EXPECT_EQ(chains(), "e1-2:1");
    ASSERT_EQ(build_rest_join(&query_->root), 0);
    EXPECT_EQ(chains(), "");
    EXPECT_EQ(free_join_array(), 0);

    // filed with no FROM part to take it: a restriction, a theta condition, a join
    // condition over a computed operand and that operand's projection spec
    start(table(0), 2);
    opt_global.statement_code = kStmtSelect;
    opt_global.next_derived_column = 509;
    opt_join.from_part = kInRebuiltFromPart;
    add_relation(&opt_join.from_part_leaves, 0);
    add_relation(&opt_join.from_part_leaves, 1);
    ExpressionNode* condition =
        and_(and_(cmp(kCompEqual, add(col(0, 1), k(1)), col(1, 1)), cmp(kCompGreater, col(0, 2), k(4))),
             cmp(kCompLess, col(1, 3), col(0, 3)));
    ASSERT_EQ(opt_join_expr(&condition), 0);
    EXPECT_EQ(printed(condition), "TRUE");
    free_expression(condition);
    EXPECT_EQ(chains(), "s0:1 p0:1 e0-1:1 t0-1:1");
    EXPECT_EQ(free_join_array(), 4);
    EXPECT_EQ(join_array_capacity(), 0) << "the array ends with the count";
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Three base relations; with `outer`, 0 LEFT JOIN 1 and 1 LEFT JOIN 2 named by their
// keys.
struct ThreeRelations {
    JoinArray array;
    explicit ThreeRelations(bool outer) {
        for (int16_t r = 0; r < 3; ++r) array.relations.push_back(JoinRelation{nullptr, r, true, {}, {}, {}, {}, {}, {}, {}});
        array.pairs.resize(3);
        if (!outer) return;
        std::vector<ExpressionNode*> keys = {cmp(kCompEqualFirstNull, col(0, 1), col(1, 1)),
                                             cmp(kCompEqualFirstNull, col(1, 2), col(2, 2))};
        set_outer_pairs(&array, keys);
        for (ExpressionNode* key : keys) free_expression(key);
    }
    ~ThreeRelations() { free_join_array(&array); }
};

// An ON filter's carrier `c = TRUE` in ON form whose c the rules folded to FALSE, marked
// (or not) with the relation its filter read.
ExpressionNode* folded_filter(int16_t marked_relation) {
    ExpressionNode* carrier = cmp(kCompEqualFirstNull, truth(kFalse), truth(kTrue));
    carrier->spare = static_cast<uint16_t>(marked_relation + 1);
    return carrier;
}

TEST_F(OptimiserTest, an_on_filter_folded_to_a_constant_is_filed_with_its_own_relations_join) {
    struct Row {
        const char* name;
        int16_t marked;   // -1: not marked
        int16_t code;
        size_t theta01, theta12, other2, complex;
    };
    const Row rows[] = {
        {"of the first join's kept table: that join's residual", 0, 0, 1, 0, 0, 0},
        {"of the table both joins read, which the translation ties to its join: refused", 1, kOptNotImplemented, 0,
         0, 0, 1},
        {"of the last join's extended table: its restriction", 2, 0, 0, 0, 1, 0},
        {"unmarked beside two outer joins: refused", -1, kOptNotImplemented, 0, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThreeRelations three(true);
        EXPECT_EQ(opt_join_expr(&three.array, folded_filter(row.marked)), row.code);
        EXPECT_EQ(join_pair(&three.array, 0, 1).theta.size(), row.theta01);
        EXPECT_EQ(join_pair(&three.array, 1, 2).theta.size(), row.theta12);
        EXPECT_EQ(three.array.relations[2].other.size() + three.array.relations[2].sargable.size(), row.other2);
        EXPECT_EQ(three.array.complex.size(), row.complex);
    }
}

TEST_F(OptimiserTest, an_on_form_test_over_one_relation_inside_a_where_or_is_no_on_condition) {
    struct Row {
        const char* name;
        ExpressionNode* (*condition)();
        int16_t code;
        size_t theta01, complex;
    };
    const Row rows[] = {
        {"x *= 5 the rules made of x IS NULL OR x = 5: the pair's theta condition",
         [] { return or_(cmp(kCompEqualSecondNull, col(0, 1), k(5)), cmp(kCompGreater, col(1, 2), k(1))); }, 0, 1,
         0},
        {"an ON comparison of the two relations without their outer join: refused",
         [] { return or_(cmp(kCompEqualFirstNull, col(0, 1), col(1, 1)), cmp(kCompGreater, col(1, 2), k(1))); },
         kOptNotImplemented, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThreeRelations three(false);
        EXPECT_EQ(opt_join_expr(&three.array, row.condition()), row.code);
        EXPECT_EQ(join_pair(&three.array, 0, 1).theta.size(), row.theta01);
        EXPECT_EQ(three.array.complex.size(), row.complex);
    }
}

}  // namespace
}  // namespace qx::test
