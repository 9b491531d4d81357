// Column sets, unique keys, single-row relations and the small predicates on operator
// words and literals.
#include "query/tree/key_matching.h"

#include <gtest/gtest.h>

#include <vector>

#include "query/tree/tree_predicates.h"
#include "query/tree/tree_release.h"
#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx {
namespace {

using namespace test;

class KeyMatching : public QueryTreeTest {};

// The set always has the full kColumnSetWords words, however few columns are given, so two sets
// can be compared whole with == and copied whole into a column map.
std::vector<uint32_t> set_of(std::initializer_list<int> columns) {
    std::vector<uint32_t> set(kColumnSetWords, 0);
    for (int c : columns) set_column_bit(set.data(), c);
    return set;
}

TEST_F(KeyMatching, a_contains_b_needs_b_not_empty_and_inside_a) {
    struct Case {
        std::vector<uint32_t> a, b;
        // How many columns are looked at. Column 33 is the first one of the second word: {1, 33}
        // counts as inside {1} with 32 bits, but not with 33.
        uint32_t bits;
        int expected;
    } cases[] = {
        {set_of({1, 2, 3}), set_of({2, 3}), 256, 1},
        {set_of({1, 2, 3}), set_of({2, 4}), 256, 0},
        {set_of({1, 2, 3}), set_of({}), 256, 0},
        {set_of({}), set_of({}), 256, 0},
        {set_of({1, 40, 256}), set_of({40, 256}), 256, 1},
        {set_of({1}), set_of({256}), 256, 0},
        {set_of({1}), set_of({1, 33}), 32, 1},  // only the first word is looked at
        {set_of({1}), set_of({1, 33}), 33, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(a_contains_b(cases[i].a.data(), cases[i].b.data(), cases[i].bits),
                  cases[i].expected)
            << i;
}

// A table of 6 columns: primary key (1), candidate key (2, 3), a key of kind 2 on 4
// (not unique); unique indexes on (1) and (3, 2), a word index on (4).
struct KeyedTable {
    const uint16_t primary[1] = {1};
    const uint16_t candidate[2] = {2, 3};
    const uint16_t other[1] = {4};
    const uint16_t index_1[1] = {1};
    // The reverse of the candidate key's order, on purpose: the index still backs that key, so
    // columns are matched as a set and not by position.
    const uint16_t index_32[2] = {3, 2};
    const uint16_t index_4[1] = {4};
    TableKey keys[3] = {{kKeyPrimary, 1, primary}, {kKeyCandidate, 2, candidate}, {2, 1, other}};
    // The first number tells whether the index is unique: 1 for those on (1) and (3, 2), 0 for the
    // word index.
    TableIndexKeys indexes[3] = {{1, 1, index_1}, {1, 2, index_32}, {0, 1, index_4}};
    // The view points into the arrays of this same object. A copied KeyedTable would still refer
    // to the original's arrays, so the tests keep one object alive and copy at most the view.
    TableKeys view{6, 3, keys, 3, indexes};
};

// Columns beyond the key do no harm: {2, 3, 5} covers (2, 3). Half of a key is not enough, as {2}
// shows, and {4} fails because the only key on it is of the kind that is not unique.
TEST_F(KeyMatching, unique_keys_match_by_their_columns_and_with_need_index_by_a_unique_index) {
    KeyedTable t;
    struct Case {
        std::vector<uint32_t> set;
        int need_index;
        int expected;
    } cases[] = {
        {set_of({1}), 0, 1},        {set_of({1}), 1, 1},       {set_of({2}), 0, 0},
        {set_of({2, 3}), 0, 1},     {set_of({2, 3, 5}), 1, 1}, {set_of({4}), 0, 0},
        {set_of({5, 6}), 0, 0},     {set_of({}), 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(match_unique_key(t.view, cases[i].set.data(), cases[i].need_index),
                  cases[i].expected)
            << i;

    // Without its index the candidate key still matches, but not with need_index; an
    // index of as many columns on other columns does not stand in for it.
    const uint16_t index_45[2] = {4, 5};
    TableIndexKeys others[2] = {{1, 1, t.index_1}, {1, 2, index_45}};
    // Copying the view keeps the keys of the table and lets the test swap the indexes alone, so a
    // changed answer can come only from them.
    TableKeys no_index = t.view;
    no_index.indexes = others;
    no_index.index_count = 2;
    const auto set = set_of({2, 3});
    EXPECT_EQ(match_unique_key(no_index, set.data(), 0), 1);
    EXPECT_EQ(match_unique_key(no_index, set.data(), 1), 0);
    // A one-column index that is not unique in fact backs nothing.
    TableIndexKeys word_only[1] = {{0, 1, t.index_1}};
    TableKeys word = t.view;
    word.indexes = word_only;
    word.index_count = 1;
    const auto one = set_of({1});
    EXPECT_EQ(match_unique_key(word, one.data(), 1), 0);
}

// The answer comes from the table's keys: (1, 5) is not among its listed indexes and is still
// unique, because it contains the primary key. (2, 4) holds only half of the candidate key, and an
// index of no columns covers nothing.
TEST_F(KeyMatching, an_index_is_unique_when_its_columns_cover_a_key) {
    KeyedTable t;
    const uint16_t a[] = {1, 5};
    const uint16_t b[] = {3, 2};
    const uint16_t c[] = {2, 4};
    const uint16_t d[] = {4};
    EXPECT_EQ(is_index_unique(2, a, t.view), 1);
    EXPECT_EQ(is_index_unique(2, b, t.view), 1);
    EXPECT_EQ(is_index_unique(2, c, t.view), 0);
    EXPECT_EQ(is_index_unique(1, d, t.view), 0);
    EXPECT_EQ(is_index_unique(0, d, t.view), 0);
}

// Three outcomes: a full set gives the result flag, an empty one the access flag, and a partial
// one neither. Forty columns reach into a second word, so a full set there needs the whole first
// word and 8 bits of the next.
TEST_F(KeyMatching, match_all_columns_flags_all_or_none_of_the_columns) {
    struct Case {
        uint16_t columns;
        std::vector<uint32_t> used;
        uint8_t result, access;
    } cases[] = {
        {3, set_of({1, 2, 3}), kResultAllColumnsUsed, 0},
        {3, set_of({1, 3}), 0, 0},
        {3, set_of({}), 0, kAccessNoColumnUsed},
        {40, set_of({}), 0, kAccessNoColumnUsed},
        {40, [] {
             std::vector<uint32_t> s(kColumnSetWords, 0);
             for (int c = 1; c <= 40; ++c) set_column_bit(s.data(), c);
             return s;
         }(),
         kResultAllColumnsUsed, 0},
        {40, set_of({1, 2, 3}), 0, 0},
        {32, set_of({32}), 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TableColumnMap entry{};
        entry.column_count = cases[i].columns;
        // Flags set before are cleared; others are kept.
        entry.result_flags = kResultAllColumnsUsed | 0x01;
        // Both flags start out set, so a case that expects neither proves that they are cleared.
        // Bit 0x01 stands for the other flags: 3 columns with {1, 3} used must end with 0x01 in
        // both bytes.
        entry.access_flags = kAccessNoColumnUsed | 0x01;
        std::copy(cases[i].used.begin(), cases[i].used.end(), entry.used);
        match_all_columns(&entry);
        EXPECT_EQ(entry.result_flags, cases[i].result | 0x01) << i;
        EXPECT_EQ(entry.access_flags, cases[i].access | 0x01) << i;
    }
}

// The class, the negation and the ANY bit all count in telling a plain equality, whereas bit 25
// and the low 16 bits are ignored.
TEST_F(KeyMatching, comparison_words_and_true_literals) {
    struct Word {
        OperatorWord word;
        bool equal;
    } words[] = {
        {kEqual, true},
        {kEqual | (1u << 25), true},   // bit 25 is not looked at
        {kEqual | (1u << 24), false},  // ANY
        {kRowEqual, false},
        {kEqual | kNegateBit, false},  // <>
        {kLess, false},
        {make_operator(kClassQuantified, 3, 2), false},
        {make_operator(kClassCompare, 3, 3), false},
        {kEqual | 0xFFFF, true},  // the low half is the server's
    };
    for (const Word& w : words) EXPECT_EQ(is_comp_equal(w.word), w.equal) << std::hex << w.word;

    ExpressionNode* yes = lit(1, kBooleanType);
    ExpressionNode* no = lit(0, kBooleanType);
    ExpressionNode* maybe = lit(1, kBooleanType);
    // A boolean literal is true only when its value is exactly 1; any nonzero byte is not enough.
    as<LiteralNode>(maybe)->value[0] = 2;
    ExpressionNode* null_true = lit(1, kBooleanType);
    // The value stays 1 here, so the null flag must be tested as well as the value.
    as<LiteralNode>(null_true)->null_flag = 1;
    // The value is again 1, but the literal is not of the boolean type, and that alone makes it
    // fail.
    ExpressionNode* one = lit(1);
    ExpressionNode* column = col(0, 1, kBooleanType);
    EXPECT_TRUE(is_true_literal(yes));
    EXPECT_FALSE(is_true_literal(no));
    EXPECT_FALSE(is_true_literal(maybe));
    EXPECT_FALSE(is_true_literal(null_true));
    EXPECT_FALSE(is_true_literal(one));
    EXPECT_FALSE(is_true_literal(column));
    EXPECT_FALSE(is_true_literal(nullptr));
    // These nodes were never linked into a tree, so each is freed by itself.
    for (ExpressionNode* n : {yes, no, maybe, null_true, one, column}) free_node(n);
}

// The dictionary of the single-row tests: table entry {3, 0x1001} is KeyedTable,
// others unknown.
bool describe(const void* context, const QueryTableEntry& entry, TableKeys* keys) {
    // Only the object word decides. For an unknown table false is returned and *keys is left
    // untouched, so a caller must not read it then.
    if (entry.object_word != 0x1001) return false;
    *keys = static_cast<const KeyedTable*>(context)->view;
    return true;
}

// An equality pins a column when the column stands first and a literal second; reversed, negated,
// under OR or against another column it does not count. The columns pinned through nested ANDs are
// taken together: 4, 3 and 2 contain the key (2, 3), while 2 alone does not. The restriction has
// to sit directly on the base relation, though projections and sorts above it are looked through.
TEST_F(KeyMatching, single_row_relations_by_shape) {
    KeyedTable t;
    const TableKeysSource dictionary{&t, describe};
    const QueryTableEntry tables[2] = {{3, 0x1001}, {3, 0x2001}};
    // The flags are set by hand and the join has no condition, so the answer rests on the flags
    // alone. One side must carry 0x10 in its result flags and the opposite side 0x01 in its access
    // flags; both bits on one side, or 0x10 on both without 0x01, give 0.
    auto joined = [](uint8_t left_result, uint8_t left_access, uint8_t right_result,
                     uint8_t right_access) {
        JoinNode* j = new_join_rel(base(0), base(1), nullptr, nullptr);
        j->left->result_flags = left_result;
        j->left->access_flags = left_access;
        j->right->result_flags = right_result;
        j->right->access_flags = right_access;
        return &j->header;
    };
    struct Case {
        const char* name;
        RelationNode* node;
        int expected;
    } cases[] = {
        {"key equal to a literal", restrict_(base(0), eq(col(0, 1), lit(5))), 1},
        {"literal first", restrict_(base(0), eq(lit(5), col(0, 1))), 0},
        {"composite key through ANDs",
         restrict_(base(0), and_(eq(col(0, 4), lit(1)), and_(eq(col(0, 3), lit(1)),
                                                           eq(col(0, 2), lit(2))))),
         1},
        {"half of the composite key", restrict_(base(0), eq(col(0, 2), lit(2))), 0},
        {"under OR", restrict_(base(0), op2(kOr, eq(col(0, 1), lit(1)), eq(col(0, 1), lit(2)))), 0},
        {"not equal", restrict_(base(0), op2(kEqual | kNegateBit, col(0, 1), lit(5))), 0},
        {"column against a column", restrict_(base(0), eq(col(0, 1), col(0, 2))), 0},
        {"another relation's column", restrict_(base(0), eq(col(1, 1), lit(5))), 0},
        {"word index column", restrict_(base(0), eq(col(0, 4), lit(5))), 0},
        {"table the dictionary does not know", restrict_(base(1), eq(col(1, 1), lit(5))), 0},
        {"through projection and sort",
         &new_sort_rel(project(restrict_(base(0), eq(col(0, 1), lit(5))), {}), 0)->header, 1},
        {"restriction over a projection",
         restrict_(project(base(0), {}), eq(col(0, 1), lit(5))), 0},
        {"apply", &new_apply_rel(base(0), 0)->header, 1},
        {"apply per group", &new_apply_per_gid_rel(base(0), 0)->header, 0},
        {"base alone", base(0), 0},
        {"join: one row left, unique join columns right", joined(0x10, 0, 0, 0x01), 1},
        {"join: one row right, unique join columns left", joined(0, 0x01, 0x10, 0), 1},
        {"join: one row on both sides only", joined(0x10, 0, 0x10, 0), 0},
        {"join: unique join columns on the one-row side", joined(0x10, 0x01, 0, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_single_row_rel(dictionary, tables, 2, c.node), c.expected) << c.name;
        // Each case owns its tree, and it is released as soon as it has been asked about.
        release_relation_tree(c.node);
    }

    // A nested query relation is what its root is.
    QueryHeader* inner = query(restrict_(base(0), eq(col(0, 1), lit(5))), 2);
    QueryNode* nested = new_query_rel(inner->root, inner, -2, 0);
    // Only the header goes. Its root lives on under the nested node and is released with that node
    // at the end.
    free_node(inner);
    EXPECT_EQ(is_single_row_rel(dictionary, tables, 2, &nested->header), 1);
    // With a table count of 0, relation 0 has no entry and so no keys to look up: the same tree
    // that gave 1 now gives 0.
    EXPECT_EQ(is_single_row_rel(dictionary, tables, 0, &nested->header), 0);
    release_relation_tree(&nested->header);
}

TEST_F(KeyMatching, set_expr_cmap_reports_new_columns_only) {
    ExpressionNode* c = and_(eq(col(0, 2), lit(1)), eq(col(0, 3), lit(1)));
    std::vector<uint32_t> set(kColumnSetWords, 0);
    // The result tells whether anything was added, not how much: two new columns give 1. The
    // second call finds both present and gives 0, and so does asking for relation 1, which the
    // expression never mentions.
    EXPECT_EQ(set_expr_cmap(c, 0, set.data()), 1);
    EXPECT_EQ(set, set_of({2, 3}));
    EXPECT_EQ(set_expr_cmap(c, 0, set.data()), 0);
    EXPECT_EQ(set_expr_cmap(c, 1, set.data()), 0);
    release_expression_tree(c);
}

}  // namespace
}  // namespace qx
