// Index choice and the join array over hand-built restrictions: the weight and the
// ranking step by step, which indexes become candidates and which one wins, the key
// condition an index relation takes, the filing of conjuncts, the copying of
// restrictions across equalities, and join trees of tables without indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "client/optimiser/index_choice/index_choice.h"
#include "client/optimiser/joins/join_array.h"
#include "client/optimiser/joins/join_trees.h"
#include "query/process/result_description.h"
#include "tests/client/optimiser/optimiser_fixture.h"
#include "tests/client/plan_dump.h"

namespace qx::test {
namespace {

client::TableIndexInfo index_on(std::vector<uint16_t> columns, uint8_t unique = 0, uint32_t word = 0) {
    client::TableIndexInfo info{};
    info.word = word;
    info.unique = unique;
    info.usable = 1;
    info.column_count = static_cast<uint16_t>(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) info.columns[k] = columns[k];
    return info;
}

IndexCandidate candidate(uint16_t k, uint8_t eq_like, uint8_t restricted, uint8_t unique = 0, uint8_t covering = 0) {
    IndexCandidate c{};
    c.index.column_count = k;
    c.equal_or_like_prefix = eq_like;
    c.equal_prefix = eq_like;
    c.restricted_prefix = restricted;
    c.unique = unique;
    c.covering = covering;
    c.key_length = 4u * k;
    return c;
}

ExpressionNode* like(int16_t column, const char* pattern) {
    return cmp(kCompLike, c(column, chars(8)), t(pattern, chars(static_cast<uint32_t>(std::strlen(pattern)))));
}
ExpressionNode* words_eq(int16_t column, const char* word) {
    return cmp(kCompEqual, op(builtin(kBiWords, 1), chars(8), {c(column, chars(300))}), t(word, chars(8)));
}

// A join array over base relations 0..n-1 of the query.
JoinArray base_relations(int16_t n) {
    JoinArray array;
    for (int16_t r = 0; r < n; ++r) {
        JoinRelation rel{};
        rel.node = &new_base_rel(r, 0, 0)->header;
        rel.relation = r;
        rel.base = true;
        array.relations.push_back(rel);
    }
    array.pairs.resize(static_cast<size_t>(n * (n - 1) / 2));
    return array;
}

class IndexChoice : public OptimiserTest {
  protected:
    void TearDown() override {
        for (ExpressionNode* e : chain_) free_expression(e);
        OptimiserTest::TearDown();
    }
    // The chosen index's position in `indexes`, -1 when none qualifies.
    int chosen(const std::vector<client::TableIndexInfo>& indexes, std::vector<ColumnReference> order = {},
               const ColumnSet* used = nullptr) {
        IndexChoiceInput in{};
        in.relation = 0;
        in.column_count = static_cast<uint16_t>(types_.size());
        in.column_types = types_.data();
        in.indexes = indexes.data();
        in.index_count = static_cast<int>(indexes.size());
        in.sargable = &chain_;
        in.order = order.data();
        in.order_count = static_cast<uint16_t>(order.size());
        in.used = used;
        IndexCandidate best{};
        if (restrict_index(in, &best) == 0) return -1;
        for (size_t i = 0; i < indexes.size(); ++i)
            if (indexes[i].word == best.index.word) return static_cast<int>(i);
        return -2;
    }
    // Columns 1..4 INTEGER, 5 CHAR(8), 6 CHAR(300).
    std::vector<TypeWord> types_{kI4, kI4, kI4, kI4, chars(8), chars(300)};
    std::vector<ExpressionNode*> chain_;
};

TEST_F(IndexChoice, pair_entries_number_every_pair_once) {
    for (uint32_t n = 2; n <= 12; ++n) {
        std::set<uint32_t> seen;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j) {
                const uint32_t e = pair_entry(i, j, n);
                EXPECT_GE(e, 1u);
                EXPECT_LE(e, n * (n - 1) / 2);
                seen.insert(e);
            }
        EXPECT_EQ(seen.size(), n * (n - 1) / 2) << n;
    }
    EXPECT_EQ(pair_entry(0, 1, 3), 1u);
    EXPECT_EQ(pair_entry(1, 2, 3), 3u);
}

TEST_F(IndexChoice, the_weight_rewards_long_prefixes_unique_keys_and_covering) {
    struct Case {
        uint16_t k;
        int x;
        uint8_t unique, covering;
        long double weight;
    };
    const Case cases[] = {
        {3, 0, 0, 0, 0},         {1, 1, 0, 0, 1},          {3, 1, 0, 0, 1.0L / 3},  {4, 2, 0, 0, 1.0L},
        {2, 2, 1, 0, 3.0L},      {2, 1, 1, 0, 0.5L},       {2, 2, 1, 1, 6.0L},      {3, 2, 0, 1, 2 * (2.0L / 3 + 0.5L)},
    };
    for (const Case& w : cases) {
        IndexCandidate cand = candidate(w.k, 0, 0, w.unique, w.covering);
        EXPECT_DOUBLE_EQ(static_cast<double>(ind_weight(cand, w.x)), static_cast<double>(w.weight))
            << w.k << " " << w.x;
    }
}

TEST_F(IndexChoice, the_ranking_decides_at_the_first_difference) {
    struct Case {
        const char* step;
        IndexCandidate a, b;
        int sign;
    };
    IndexCandidate text = candidate(1, 1, 1);
    text.fulltext = 1;
    IndexCandidate single = candidate(1, 1, 1, 1);
    IndexCandidate ordered = candidate(2, 0, 0);
    ordered.order_prefix = 1;
    IndexCandidate covering = candidate(2, 0, 0, 0, 1);
    IndexCandidate short_key = candidate(2, 1, 1);
    short_key.key_length = 2;
    const Case cases[] = {
        {"full-text", text, single, 1},
        {"single row beats any weight", single, candidate(3, 3, 3), 1},
        {"single row beats a covering index that delivers the order, of any weight", single, [] {
             IndexCandidate c = candidate(3, 3, 3, 0, 1);
             c.order_prefix = 3;
             c.key_length = 1;
             return c;
         }(), 1},
        {"a unique index bound on part of its key is no single row", candidate(2, 1, 1, 1), candidate(2, 2, 2), -1},
        {"equal prefix weight", candidate(2, 2, 2), candidate(2, 1, 2), 1},
        {"restricted prefix weight", candidate(2, 1, 2), candidate(2, 1, 1), 1},
        {"order prefix", ordered, candidate(2, 0, 0), 1},
        {"covering", covering, candidate(2, 0, 0), 1},
        {"shorter key", short_key, candidate(2, 1, 1), 1},
        {"fewer key columns", candidate(1, 0, 0), [] {
             IndexCandidate c = candidate(2, 0, 0);
             c.key_length = 4;
             return c;
         }(), 1},
        {"equal", candidate(2, 1, 1), candidate(2, 1, 1), 0},
    };
    for (const Case& r : cases) {
        const int ab = cmp_mIndex(r.a, r.b);
        const int ba = cmp_mIndex(r.b, r.a);
        EXPECT_EQ((ab > 0) - (ab < 0), r.sign) << r.step;
        EXPECT_EQ((ba > 0) - (ba < 0), -r.sign) << r.step;
    }
}

TEST_F(IndexChoice, candidates_need_a_third_of_their_key_restricted) {
    chain_ = {cmp(kCompEqual, c(1), k(1))};
    EXPECT_EQ(chosen({index_on({1, 2, 3}, 0, 1)}), 0);
    EXPECT_EQ(chosen({index_on({1, 2, 3, 4}, 0, 1)}), -1);
    chain_.push_back(cmp(kCompGreater, c(2), k(5)));
    EXPECT_EQ(chosen({index_on({1, 2, 3, 4}, 0, 1)}), 0);
    // an index whose first column is free serves nothing
    EXPECT_EQ(chosen({index_on({3, 1}, 0, 1)}), -1);
    // an unusable index is never scored
    client::TableIndexInfo dropped = index_on({1}, 0, 1);
    dropped.usable = 0;
    EXPECT_EQ(chosen({dropped}), -1);
}

TEST_F(IndexChoice, the_best_index_follows_the_ranking_and_the_first_of_equals_wins) {
    chain_ = {cmp(kCompEqual, c(1), k(5)), cmp(kCompEqual, c(2), k(1)), cmp(kCompEqual, c(3), k(2))};
    // a unique index on (a) with a = 5 beats (b, c) bound twice
    EXPECT_EQ(chosen({index_on({2, 3}, 0, 1), index_on({1}, 1, 2)}), 1);
    // without the uniqueness the longer equality prefix wins
    EXPECT_EQ(chosen({index_on({1}, 0, 1), index_on({2, 3}, 0, 2)}), 1);
    // equal scores: the first listed
    EXPECT_EQ(chosen({index_on({2}, 0, 1), index_on({3}, 0, 2)}), 0);
    EXPECT_EQ(chosen({index_on({3}, 0, 2), index_on({2}, 0, 1)}), 0);
}

TEST_F(IndexChoice, like_prefixes_words_order_and_covering_make_candidates) {
    chain_ = {like(5, "ab*")};
    EXPECT_EQ(chosen({index_on({5}, 0, 1)}), 0);
    EXPECT_TRUE(is_locatable_like(chain_[0]));
    free_expression(chain_[0]);
    // LIKE '%b' restricts its column, but not as a locatable prefix
    chain_ = {like(5, "*b")};
    EXPECT_FALSE(is_locatable_like(chain_[0]));
    free_expression(chain_[0]);
    // the prefix counts where it decides: against a range on column 1 (the shorter
    // key), and as the first column of (5, 1) against an equality on (1)
    struct Prefix {
        const char* pattern;
        std::vector<client::TableIndexInfo> indexes;
        int chosen;
    };
    const Prefix prefixes[] = {
        {"ab*", {index_on({1}, 0, 1), index_on({5}, 0, 2)}, 1},
        {"*b", {index_on({1}, 0, 1), index_on({5}, 0, 2)}, 0},
        {"?b", {index_on({1}, 0, 1), index_on({5}, 0, 2)}, 0},
        {"ab*", {index_on({1}, 0, 1), index_on({5, 1}, 0, 2)}, 1},
        {"*b", {index_on({1}, 0, 1), index_on({5, 1}, 0, 2)}, 0},
    };
    for (const Prefix& row : prefixes) {
        const bool two_columns = row.indexes[1].column_count == 2;
        chain_ = {like(5, row.pattern), two_columns ? cmp(kCompEqual, c(1), k(1)) : cmp(kCompGreater, c(1), k(0))};
        EXPECT_EQ(chosen(row.indexes), row.chosen) << row.pattern << (two_columns ? " over (5, 1)" : " over (5)");
        for (ExpressionNode* e : chain_) free_expression(e);
    }
    // NOT LIKE and a NULL pattern locate nothing
    chain_ = {cmp(kCompLike, c(5, chars(8)), t("ab*", chars(3)), true),
              cmp(kCompLike, c(5, chars(8)), null_k(chars(3)))};
    EXPECT_FALSE(is_locatable_like(chain_[0]));
    EXPECT_FALSE(is_locatable_like(chain_[1]));
    for (ExpressionNode* e : chain_) free_expression(e);
    // a word index is chosen over any other when words() of its column is restricted
    chain_ = {words_eq(6, "word"), cmp(kCompEqual, c(1), k(1))};
    EXPECT_EQ(chosen({index_on({1}, 1, 1), index_on({6}, 2, 2)}), 1);
    for (ExpressionNode* e : chain_) free_expression(e);
    // without restrictions: an index delivering the requested order, one covering
    chain_.clear();
    EXPECT_EQ(chosen({index_on({1}, 0, 1), index_on({2}, 0, 2)}, {{0, 2}}), 1);
    ColumnSet used{};
    set_column_bit(&used, 3);
    EXPECT_EQ(chosen({index_on({1}, 0, 1), index_on({3, 4}, 0, 2)}, {}, &used), 1);
    EXPECT_EQ(chosen({index_on({1}, 0, 1), index_on({3, 4}, 0, 2)}), -1);
}

TEST_F(IndexChoice, the_key_condition_takes_the_key_columns_restrictions) {
    chain_ = {cmp(kCompEqual, c(1), k(5)), cmp(kCompGreater, c(3), k(2)), cmp(kCompGreater, c(2), k(7))};
    IndexCandidate best = candidate(2, 1, 2);
    best.index = index_on({1, 2}, 0, 0x5040);
    IndexNode* index = nullptr;
    ExpressionNode* folded = nullptr;
    ASSERT_EQ(build_index_rel(best, 0, 9, &chain_, &index, &folded), 0);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(folded, nullptr);
    EXPECT_EQ(index->index_word, 0x5040u);
    EXPECT_EQ(index->database, 9u);
    EXPECT_EQ(index->equal_prefix, 1);
    EXPECT_EQ(index->rowid_column, kRecordIdColumnBase);
    EXPECT_EQ(printed(index->key), "((c0.1 = 5) AND (c0.2 > 7))");
    ASSERT_EQ(chain_.size(), 1u);
    EXPECT_EQ(printed(chain_[0]), "(c0.3 > 2)");
    free_relation(&index->header);
    // a key condition that folds to FALSE builds no index relation
    chain_.push_back(cmp(kCompEqual, c(1), k(1)));
    chain_.push_back(cmp(kCompEqual, c(1), k(2)));
    ASSERT_EQ(build_index_rel(best, 0, 9, &chain_, &index, &folded), 0);
    EXPECT_EQ(index, nullptr);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(printed(folded), "FALSE");
    free_expression(folded);
}

TEST_F(IndexChoice, conjuncts_are_filed_by_the_relations_they_reference) {
    JoinArray array = base_relations(2);
    auto col_of = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    ExpressionNode* condition =
        and_(and_(cmp(kCompEqual, col_of(0, 1), col_of(1, 2)), cmp(kCompEqual, col_of(1, 2), col_of(0, 1))),
             and_(and_(cmp(kCompGreater, col_of(1, 2), k(5)), or_(cmp(kCompEqual, col_of(0, 1), k(1)),
                                                                   cmp(kCompEqual, col_of(0, 3), k(2)))),
                  and_(or_(cmp(kCompEqual, col_of(0, 1), k(1)), cmp(kCompEqual, col_of(1, 3), k(2))),
                       and_(cmp(kCompEqual, add(col_of(0, 1), k(1)), col_of(1, 2)), truth(1)))));
    ASSERT_EQ(opt_join_expr(&array, condition), 0);
    JoinPair& pair = join_pair(&array, 0, 1);
    // the mirrored duplicate is dropped; the lower relation's column comes first
    ASSERT_EQ(pair.equal.size(), 1u);
    EXPECT_EQ(printed(pair.equal[0]), "(c0.1 = c1.2)");
    // computed operands and a disjunction over both relations wait for the join
    EXPECT_EQ(pair.theta.size(), 2u);
    EXPECT_EQ(array.relations[1].sargable.size(), 1u);
    ASSERT_EQ(array.relations[0].other.size(), 1u);
    EXPECT_EQ(printed(array.relations[0].other[0]), "((c0.1 = 1) OR (c0.3 = 2))");
    // b.y > 5 is copied to a.x across the equality
    ASSERT_EQ(distribute_restrict(&array), 0);
    ASSERT_EQ(array.relations[0].sargable.size(), 1u);
    EXPECT_EQ(printed(array.relations[0].sargable[0]), "(c0.1 > 5)");
    for (JoinRelation& r : array.relations) free_relation(r.node);
    EXPECT_EQ(free_join_array(&array), 6);
}

TEST_F(IndexChoice, tables_without_indexes_join_sorted_on_their_equalities) {
    JoinArray array = base_relations(3);
    auto col_of = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    // t0 and t1 on two keys, t2 only by a theta condition
    ASSERT_EQ(opt_join_expr(&array, and_(and_(cmp(kCompEqual, col_of(0, 1), col_of(1, 1)),
                                               cmp(kCompEqual, col_of(0, 2), col_of(1, 3))),
                                          cmp(kCompLess, col_of(2, 1), col_of(0, 1)))),
              0);
    RelationNode* tree = nullptr;
    ASSERT_EQ(build_join(&array, {}, &tree), 0);
    ASSERT_EQ(tree->kind, kRelJoin);
    const auto* top = as<JoinNode>(tree);
    EXPECT_EQ(top->equal, nullptr);
    EXPECT_EQ(printed(top->other), "(c0.1 > c2.1)");
    // the pair's join: both inputs sorted on the join columns in the same order
    const RelationNode* inner = top->left->kind == kRelJoin ? top->left : top->right;
    ASSERT_EQ(inner->kind, kRelJoin);
    const auto* keyed = as<JoinNode>(inner);
    EXPECT_EQ(printed(keyed->equal), "((c0.2 = c1.3) AND (c0.1 = c1.1))");
    for (const RelationNode* side : {keyed->left, keyed->right}) {
        ASSERT_EQ(side->kind, kRelSort);
        EXPECT_EQ(side->join_keys, 2);
        const auto* sort = as<SortNode>(side);
        ASSERT_EQ(sort->count, 2);
        EXPECT_EQ(sort->items[0].column.column, 1);
        EXPECT_EQ(as<SortNode>(side)->child->join_keys, 2);
    }
    EXPECT_EQ(free_join_array(&array), 0);
    free_relation(tree);
}

// Conditions over relations 0..2 (a, b, c; base tables without indexes) filed and
// joined: the tree each gives, where each conjunct ends.
TEST_F(IndexChoice, conditions_are_placed_where_their_relations_meet) {
    auto col = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    auto eq = [](ExpressionNode* a, ExpressionNode* b) { return cmp(kCompEqual, a, b); };
    struct Row {
        const char* name;
        std::function<ExpressionNode*()> condition;
        int relations;
        const char* tree;
    };
    const Row rows[] = {
        {"a.x = b.y AND b.y > 5 restricts a as well",
         [&] { return and_(eq(col(0, 1), col(1, 2)), cmp(kCompGreater, col(1, 2), k(5))); }, 2,
         "join #0 eq (c0.1 = c1.2) other null\n"
         "  sort #1 keys1 c1.2\n"
         "    restrict #1 keys1 (c1.2 > 5)\n"
         "      T1 #1\n"
         "  sort #0 keys1 c0.1\n"
         "    restrict #0 keys1 (c0.1 > 5)\n"
         "      T0 #0\n"},
        {"a.x = b.y AND b.y = a.x joins on one equality",
         [&] { return and_(eq(col(0, 1), col(1, 2)), eq(col(1, 2), col(0, 1))); }, 2,
         "join #0 eq (c0.1 = c1.2) other null\n"
         "  sort #1 keys1 c1.2\n"
         "    T1 #1 keys1\n"
         "  sort #0 keys1 c0.1\n"
         "    T0 #0 keys1\n"},
        {"a.x = 1 OR a.z = 2 restricts a",
         [&] { return and_(eq(col(0, 1), col(1, 2)), or_(eq(col(0, 1), k(1)), eq(col(0, 3), k(2)))); }, 2,
         "join #0 eq (c0.1 = c1.2) other null\n"
         "  sort #0 keys1 c0.1\n"
         "    restrict #0 keys1 ((c0.3 = 2) OR (c0.1 = 1))\n"
         "      T0 #0\n"
         "  sort #1 keys1 c1.2\n"
         "    T1 #1 keys1\n"},
        {"a.x = 1 OR b.z = 2 is applied once a and b are joined",
         [&] { return and_(eq(col(0, 1), col(1, 2)), or_(eq(col(0, 1), k(1)), eq(col(1, 3), k(2)))); }, 2,
         "join #0 eq (c0.1 = c1.2) other ((c0.1 = 1) OR (c1.3 = 2))\n"
         "  sort #1 keys1 c1.2\n"
         "    T1 #1 keys1\n"
         "  sort #0 keys1 c0.1\n"
         "    T0 #0 keys1\n"},
        {"a.x = 1 OR c.z = 2 waits for c, joined after b",
         [&] {
             return and_(and_(eq(col(0, 1), col(1, 1)), eq(col(1, 2), col(2, 2))),
                         or_(eq(col(0, 1), k(1)), eq(col(2, 3), k(2))));
         },
         3,
         "join #0 eq (c1.2 = c2.2) other ((c0.1 = 1) OR (c2.3 = 2))\n"
         "  sort #0 keys1 c1.2\n"
         "    join #0 keys1 eq (c0.1 = c1.1) other null\n"
         "      sort #1 keys1 c1.1\n"
         "        T1 #1 keys1\n"
         "      sort #0 keys1 c0.1\n"
         "        T0 #0 keys1\n"
         "  sort #2 keys1 c2.2\n"
         "    T2 #2 keys1\n"},
        {"an IS NULL test of the null-extended side of an outer join is applied above it",
         [&] {
             return and_(cmp(kCompEqualFirstNull, col(0, 1), col(1, 1)), op(comp(kCompIsNull, 1), kBool, {col(1, 2)}));
         },
         2,
         "restrict #0 c1.2 IS NULL\n"
         "  join #0 eq (c0.1 = c1.1) other null\n"
         "    sort #0 acc2 keys1 c0.1\n"
         "      T0 #0 acc2 keys1\n"
         "    sort #1 keys1 c1.1\n"
         "      T1 #1 keys1\n"},
        {"an ON filter of the null-extended side stays below the outer join",
         [&] {
             return and_(cmp(kCompEqualFirstNull, col(0, 1), col(1, 1)), cmp(kCompGreaterOrNull, col(1, 2), k(1)));
         },
         2,
         "join #0 eq (c0.1 = c1.1) other null\n"
         "  sort #0 acc2 keys1 c0.1\n"
         "    T0 #0 acc2 keys1\n"
         "  sort #1 keys1 c1.1\n"
         "    restrict #1 keys1 (c1.2 > 1)\n"
         "      T1 #1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JoinArray array = base_relations(static_cast<int16_t>(row.relations));
        ExpressionNode* condition = row.condition();
        set_outer_pairs(&array, {condition});
        ASSERT_EQ(opt_join_expr(&array, condition), 0);
        RelationNode* tree = nullptr;
        ASSERT_EQ(build_join(&array, {}, &tree), 0);
        EXPECT_EQ(plan_text(tree), row.tree);
        EXPECT_EQ(free_join_array(&array), 0);
        free_relation(tree);
    }
}

// An outer join without an equality between its tables: named by a comparison of codes
// 4-6 anywhere in its ON (under OR too), it is a nested loop whose first input is the
// side it keeps, each kept side flagged outer (acc2), its ON the loop's other
// condition; so is a full join whose ON holds more than its equalities. An ON
// comparison of two relations no outer pair joins is refused: joined inner the kept
// rows would be lost.
TEST_F(IndexChoice, an_outer_join_without_a_mergeable_on_is_a_nested_loop_from_its_kept_side) {
    auto col = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    // x = y OR x <> y in ON form, x of the kept relation: the translation's mark
    auto mark = [&](int16_t kept, int16_t extended) {
        return or_(cmp(kCompEqualFirstNull, col(kept, 2), col(extended, 2)),
                   cmp(kCompEqualFirstNull, col(kept, 2), col(extended, 2), true));
    };
    struct Row {
        const char* name;
        std::function<ExpressionNode*()> condition;
        int16_t code;
        const char* tree;
    };
    const Row rows[] = {
        {"LEFT: a.x <> b.y keeps a",
         [&] { return cmp(kCompEqualFirstNull, col(0, 1), col(1, 1), true); }, 0,
         "join #0 eq null other (c0.1 <> c1.1)\n"
         "  T0 #0 acc2\n"
         "  T1 #1\n"},
        {"RIGHT: a.x <> b.y keeps b, which comes first",
         [&] { return cmp(kCompEqualSecondNull, col(0, 1), col(1, 1), true); }, 0,
         "join #0 eq null other (c0.1 <> c1.1)\n"
         "  T1 #1 acc2\n"
         "  T0 #0\n"},
        {"RIGHT: a.x < b.y marked, with a filter of each side",
         [&] {
             return and_(and_(cmp(kCompLessOrNull, col(0, 2), col(1, 2)), mark(1, 0)),
                         and_(cmp(kCompGreaterOrNull, col(0, 3), k(1)), cmp(kCompGreaterOrNull, col(1, 3), k(2))));
         },
         0,
         "join #0 eq null other ((c1.3 > 2) AND (((c1.2 = c0.2) OR (c1.2 <> c0.2)) AND (c0.2 < c1.2)))\n"
         "  T1 #1 acc2\n"
         "  restrict #0 (c0.3 > 1)\n"
         "    T0 #0\n"},
        {"FULL: a.x <> b.y keeps both",
         [&] { return cmp(kCompEqualOrNull, col(0, 1), col(1, 1), true); }, 0,
         "join #0 eq null other (c0.1 <> c1.1)\n"
         "  T0 #0 acc2\n"
         "  T1 #1 acc2\n"},
        {"FULL: a.x = b.y with a.z > 1 in its ON joins in the loop",
         [&] {
             return and_(cmp(kCompEqualOrNull, col(0, 1), col(1, 1)), cmp(kCompGreaterOrNull, col(0, 3), k(1)));
         },
         0,
         "join #0 eq null other ((c0.3 > 1) AND (c0.1 = c1.1))\n"
         "  T0 #0 acc2\n"
         "  T1 #1 acc2\n"},
        {"FULL: a.x = b.y alone is a merge join", [&] { return cmp(kCompEqualOrNull, col(0, 1), col(1, 1)); }, 0,
         "join #0 eq (c0.1 = c1.1) other null\n"
         "  sort #1 acc2 keys1 c1.1\n"
         "    T1 #1 acc2 keys1\n"
         "  sort #0 acc2 keys1 c0.1\n"
         "    T0 #0 acc2 keys1\n"},
        {"a.x < b.y unmarked", [&] { return cmp(kCompLessOrNull, col(0, 2), col(1, 2)); }, kOptNotImplemented, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JoinArray array = base_relations(2);
        ExpressionNode* condition = row.condition();
        set_outer_pairs(&array, {condition});
        int16_t rc = opt_join_expr(&array, condition);
        RelationNode* tree = nullptr;
        if (rc == 0) rc = build_join(&array, {}, &tree);
        EXPECT_EQ(rc, row.code);
        if (rc == 0) {
            EXPECT_EQ(plan_text(tree), row.tree);
        }
        free_join_array(&array);
        free_relation(tree);
    }
}

// The always-false restricts of a tree, by the relation each is over.
void false_restricts(const RelationNode* node, std::set<int>* over) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kRelRestrict: {
            const auto* r = as<RestrictNode>(node);
            if ((node->result_flags & kResultAlwaysFalse) != 0 && r->child->kind == kRelBase)
                over->insert(as<BaseNode>(r->child)->object);
            false_restricts(r->child, over);
            return;
        }
        case kRelSort: false_restricts(as<SortNode>(node)->child, over); return;
        case kRelJoin:
            false_restricts(as<JoinNode>(node)->left, over);
            false_restricts(as<JoinNode>(node)->right, over);
            return;
        default: return;
    }
}

TEST_F(IndexChoice, a_restriction_folded_to_false_empties_the_relations_built_after_it) {
    auto col_of = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    struct Row {
        int16_t folded;    // the relation whose restriction is FALSE
        bool outer;        // relation 1 null-extended by an outer join with 0
        std::set<int> empty;
    };
    const Row rows[] = {
        {0, false, {0, 1, 2}},  // built first: every later relation is empty too
        {2, false, {2}},        // built last
        {1, true, {1}},         // a null-extended side is empty alone
    };
    for (const Row& row : rows) {
        JoinArray array = base_relations(3);
        ASSERT_EQ(opt_join_expr(&array, and_(cmp(kCompEqual, col_of(0, 1), col_of(1, 1)),
                                              cmp(kCompEqual, col_of(1, 2), col_of(2, 2)))),
                  0);
        if (row.outer) {
            join_pair(&array, 0, 1).preserved = kPreservedLower;
            array.relations[0].preserved = 1;
            array.relations[1].null_extended = 1;
        }
        // a restriction and FALSE: the conjunction folds
        array.relations[static_cast<size_t>(row.folded)].other.push_back(cmp(kCompGreater, col_of(row.folded, 3), k(2)));
        array.relations[static_cast<size_t>(row.folded)].other.push_back(truth(0));
        RelationNode* tree = nullptr;
        ASSERT_EQ(build_join(&array, {}, &tree), 0) << row.folded;
        std::set<int> empty;
        false_restricts(tree, &empty);
        EXPECT_EQ(empty, row.empty) << "folded on " << row.folded;
        EXPECT_EQ(free_join_array(&array), 0);
        free_relation(tree);
    }
}

TEST_F(IndexChoice, order_lists_follow_the_index_that_gives_the_whole_order) {
    struct Row {
        std::vector<uint16_t> key;
        uint8_t order_prefix, equal_prefix, skipped;
        std::vector<int16_t> order;    // columns of the join's equalities, chain order
        std::vector<int> permutation;  // empty: the index does not give the order
        const char* why;
    };
    const Row rows[] = {
        {{1, 3}, 2, 0, 0, {3, 1}, {1, 0}, "the key order differs from the chain order"},
        {{1, 3}, 2, 0, 0, {1, 3}, {0, 1}, "the same order"},
        {{1, 3, 4}, 3, 0, 0, {4, 1, 3}, {1, 2, 0}, "three keys"},
        {{1, 3}, 1, 0, 0, {3, 1}, {}, "an order prefix shorter than the list"},
        {{2, 1, 3}, 2, 1, 0, {1, 3}, {}, "an equality column before the order columns"},
        {{2, 1}, 1, 0, 1, {1}, {}, "a skipped column before the order column"},
        {{1, 3}, 2, 0, 0, {1, 5}, {}, "an item the key does not hold"},
        {{1}, 1, 0, 0, {}, {}, "no order list"},
    };
    for (const Row& row : rows) {
        IndexCandidate c = candidate(static_cast<uint16_t>(row.key.size()), row.equal_prefix, 0);
        c.index = index_on(row.key);
        c.order_prefix = row.order_prefix;
        c.skipped = row.skipped;
        std::vector<ColumnReference> own, partner;
        for (size_t j = 0; j < row.order.size(); ++j) {
            own.push_back(ColumnReference{0, row.order[j]});
            partner.push_back(ColumnReference{1, static_cast<int16_t>(10 + j)});
        }
        std::vector<int> permutation{7};
        EXPECT_EQ(modify_prefered_order(c, own, &permutation), !row.permutation.empty()) << row.why;
        EXPECT_EQ(permutation, row.permutation) << row.why;
        const std::vector<ColumnReference> before = own;
        inherite_order(&own, permutation);
        inherite_order(&partner, permutation);
        // item k of both lists stays a pair of the same equality
        for (size_t k = 0; k < own.size(); ++k) {
            const auto at = static_cast<size_t>(partner[k].column - 10);
            EXPECT_EQ(own[k].column, before[at].column) << row.why;
        }
        EXPECT_EQ(check_index(c, own), !row.permutation.empty()) << row.why;
        // the list in chain order is the index's only where the permutation keeps it
        const bool identity = !row.permutation.empty() && std::is_sorted(row.permutation.begin(), row.permutation.end());
        EXPECT_EQ(check_index(c, before), identity) << row.why;
    }
}

TEST_F(IndexChoice, theta_and_complex_conditions_are_taken_once_their_relations_are_joined) {
    JoinArray array = base_relations(4);
    auto col_of = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    add_to_chain(&join_pair(&array, 0, 2).theta, cmp(kCompLess, col_of(0, 1), col_of(2, 1)));
    add_to_chain(&join_pair(&array, 0, 2).theta, cmp(kCompLess, col_of(0, 2), col_of(2, 2)));
    add_to_chain(&join_pair(&array, 1, 2).theta, cmp(kCompGreater, col_of(1, 1), col_of(2, 1)));
    add_to_chain(&join_pair(&array, 2, 3).theta, cmp(kCompGreater, col_of(2, 1), col_of(3, 1)));
    add_to_chain(&array.complex, cmp(kCompEqual, add(col_of(0, 1), col_of(1, 1)), col_of(2, 3)));
    add_to_chain(&array.complex, cmp(kCompEqual, add(col_of(0, 1), col_of(3, 1)), k(4)));
    add_to_chain(&array.complex, cmp(kCompEqual, k(1), k(2)));
    JoinSet joined;
    joined.set(0);
    joined.set(1);
    // relation 2 joins 0 and 1: pairs {0, 2} then {1, 2}, each chain oldest first;
    // {2, 3} waits for 3
    ExpressionNode* out = nullptr;
    ASSERT_EQ(build_theta_expr(&array, 2, joined, &out), 0);
    EXPECT_EQ(printed(out), "((c1.1 > c2.1) AND ((c0.2 < c2.2) AND (c0.1 < c2.1)))");
    EXPECT_TRUE(join_pair(&array, 0, 2).theta.empty());
    EXPECT_EQ(join_pair(&array, 2, 3).theta.size(), 1u);
    free_expression(out);
    // only the complex condition over joined relations is ready; one over none never is
    out = nullptr;
    joined.set(2);
    ASSERT_EQ(complex_expr(&array, joined, &out), 0);
    EXPECT_EQ(printed(out), "((c0.1 + c1.1) = c2.3)");
    free_expression(out);
    EXPECT_EQ(array.complex.size(), 2u);
    for (JoinRelation& r : array.relations) free_relation(r.node);
    EXPECT_EQ(free_join_array(&array), 3);
}

// A conjunct of no relation (x <> NULL folds to MAYBE, NOT (x = NULL) to NOT MAYBE)
// that is FALSE or MAYBE empties the whole FROM part, outer joins or not: every
// relation gets an always-false restrict, and the join above them reads no product to
// apply it (a product of five tables of 50 rows under "other MAYBE" used to be read
// whole). TRUE goes; an unknowable literal is left as a condition over the whole.
TEST_F(IndexChoice, a_conjunct_of_no_relation_folded_to_false_or_maybe_empties_every_relation) {
    auto col_of = [](int16_t relation, int16_t column) { return c(column, kI4, relation); };
    auto not_ = [](ExpressionNode* x) { return op(make_operator(kClassBoolean, 4, 1), kBool, {x}); };
    struct Row {
        const char* what;
        std::function<ExpressionNode*()> constant;
        bool outer;  // relation 1 null-extended by an outer join with 0
        std::set<int> empty;
        const char* over_the_whole;  // the other condition of the top join
    };
    const Row rows[] = {
        {"FALSE", [] { return truth(kFalse); }, false, {0, 1, 2}, "FALSE"},
        {"MAYBE", [] { return truth(kMaybe); }, false, {0, 1, 2}, "MAYBE"},
        {"MAYBE beside an outer join", [] { return truth(kMaybe); }, true, {0, 1, 2}, "MAYBE"},
        {"NOT MAYBE", [&] { return not_(truth(kMaybe)); }, false, {0, 1, 2}, "NOT MAYBE"},
        {"NOT (TRUE AND NOT FALSE)", [&] { return not_(and_(truth(kTrue), not_(truth(kFalse)))); }, false,
         {0, 1, 2}, "NOT (TRUE AND NOT FALSE)"},
        {"TRUE", [] { return truth(kTrue); }, false, {}, "null"},
        {"unknowable", [] { return truth(kUnknowable); }, false, {}, "UNKNOWABLE"},
        {"NOT FALSE", [&] { return not_(truth(kFalse)); }, false, {}, "NOT FALSE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        JoinArray array = base_relations(3);
        // relation 2 reached by no condition: a product
        ASSERT_EQ(opt_join_expr(&array, and_(cmp(kCompEqual, col_of(0, 1), col_of(1, 1)), row.constant())), 0);
        if (row.outer) {
            join_pair(&array, 0, 1).preserved = kPreservedLower;
            array.relations[0].preserved = 1;
            array.relations[1].null_extended = 1;
        }
        RelationNode* tree = nullptr;
        ASSERT_EQ(build_join(&array, {}, &tree), 0);
        std::set<int> empty;
        false_restricts(tree, &empty);
        EXPECT_EQ(empty, row.empty);
        ASSERT_EQ(tree->kind, kRelJoin);
        EXPECT_EQ(printed(as<JoinNode>(tree)->other), row.over_the_whole);
        EXPECT_EQ(free_join_array(&array), 0);
        free_relation(tree);
    }
}

}  // namespace
}  // namespace qx::test
