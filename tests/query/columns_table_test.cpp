// The work areas of the pass, column pruning from expressions, and the descriptions of
// base and index relations: their columns, record id, duplicate count, uniqueness and
// the covering flag.
#include "query/columns/table_projection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/base/codes.h"
#include "query/columns/index_layout.h"
#include "query/columns/needed_columns.h"
#include "query/columns/uniqueness.h"
#include "query/tree/tree_release.h"
#include "tests/query/current_process_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {
namespace {

// Table 0: (id INTEGER primary key, name CHAR(3), note VARCHAR(300)); table 1: (k SMALLINT),
// without a key, with a unique index on k when a test gives it one.
const TypeWord kTable0Types[] = {kInt4Type, make_type_word(kTypeChar, 0, 3),
                                 make_type_word(kTypeVarchar, 0, 300)};
const TypeWord kTable1Types[] = {kInt2Type};
// Column numbers start at 1. The array serves both the primary key of table 0 and the unique index
// of table 1, because id and k are each the first column of their table.
const uint16_t kIdColumn[] = {1};
const TableKey kPrimary[] = {{kKeyPrimary, 1, kIdColumn}};
// An index of table 0 on (note, id).
constexpr uint32_t kIndexWord = 0x5002;
// The key order, 3 before 1, is the reverse of the column order, so a test can tell which of the
// two a description follows.
const uint16_t kIndexKeys[] = {3, 1};
const TableIndexKeys kUniqueK[] = {{1, 1, kIdColumn}};

// SetUp opens a work area for two tables and loads the table map through the callbacks of
// source(). A test then marks columns as needed, in the map for tables or in the registry for
// computed columns, projects a node and examines the description left in its header. The static
// switches let a test change what the callbacks answer, which takes effect at the next
// load_table_map.
class TableProjectionTest : public CurrentProcessTest {
  protected:
    // The switches are static because the callbacks capture nothing and receive a null context, so
    // they cannot reach the fixture object.
    static inline ResultCode describe_error = 0;
    static inline uint16_t table1_indexes = 0;  // 1: table 1 has its unique index

    void SetUp() override {
        CurrentProcessTest::SetUp();
        // Static members outlive a test, so they are put back here, and before load_table_map,
        // whose callback reads them.
        describe_error = 0;
        table1_indexes = 0;
        ASSERT_EQ(open_projection_work(&work_, 2), 0);
        header_.table_count = 2;
        header_.tables = entries_;
        ASSERT_EQ(load_table_map(&work_, header_, source_), 0);
    }
    // Undoes SetUp in reverse order: the work area goes first, while the base fixture is still set
    // up.
    void TearDown() override {
        close_projection_work(&work_);
        CurrentProcessTest::TearDown();
    }

    // The first callback describes a table, chosen by its object word; the second gives the key
    // columns of an index. The arrays handed out are namespace constants, so the pointers stay
    // valid for as long as the tests run.
    static TableColumnsSource source() {
        return TableColumnsSource{nullptr, [](const void*, const QueryTableEntry& entry, TableColumns* out) {
                                      // A simulated failure returns before the output is written.
                                      if (describe_error != 0) return describe_error;
                                      if (entry.object_word == 0) {
                                          *out = TableColumns{3, kTable0Types, TableKeys{3, 1, kPrimary, 0, nullptr}, nullptr};
                                      } else {
                                          *out = TableColumns{1, kTable1Types, TableKeys{1, 0, nullptr, table1_indexes, kUniqueK},
                                                             nullptr};
                                      }
                                      return ResultCode{0};
                                  },
                                  [](const void*, uint32_t, uint32_t index_word, uint16_t* count,
                                     const uint16_t** columns) {
                                      // One index is known. Another index word gives the error
                                      // that the index test expects to get back from the
                                      // projection.
                                      if (index_word != kIndexWord) return kColumnLinkError;
                                      *count = 2;
                                      *columns = kIndexKeys;
                                      return ResultCode{0};
                                  }};
    }

    // Marks columns of one table as needed. A failed ASSERT in here leaves only this helper; the
    // calling test goes on.
    void need(std::initializer_list<int16_t> columns, int16_t table = 0) {
        for (int16_t c : columns) ASSERT_EQ(mark_needed_column(&work_, {table, c}), 0);
    }

    // Projects the node and returns the description it now holds. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const ResultDescription* project(BaseNode* node, bool inside_apply = false) {
        EXPECT_EQ(project_base_relation(&work_, node, inside_apply), 0);
        return node->header.description;
    }

    const TableColumnsSource source_ = source();
    // The entries differ only in their second value, by which source() tells table 0 from table 1.
    QueryTableEntry entries_[2] = {{1, 0}, {1, 1}};
    QueryHeader header_{};
    ProjectionWork work_{};
};

TEST_F(TableProjectionTest, table_map_load_stops_at_the_dictionary_failure) {
    describe_error = kColumnLinkError;
    // SetUp has loaded the map once without error; this second load meets the failure and must
    // hand its code on unchanged.
    EXPECT_EQ(load_table_map(&work_, header_, source_), kColumnLinkError);
}

TEST_F(TableProjectionTest, expressions_mark_table_and_computed_columns_needed) {
    // The references sit at different depths and name both kinds of relation: 0 and 1 are marked
    // in the table map, the negative -1 in the registry.
    ExpressionNode* e = and_(eq(col(0, 3), col(1, 1)),
                             op2(kLess, op2(kAdd, col(-1, 2), col(-1, 255)), lit(4)));
    EXPECT_EQ(mark_expression_columns(&work_, e), 0);
    // The marks are kept in the work area and not in the tree, so the tree can be released before
    // they are checked.
    release_expression_tree(e);
    EXPECT_TRUE(test_column_bit(work_.tables[0].needed, 3));
    EXPECT_FALSE(test_column_bit(work_.tables[0].needed, 1));
    EXPECT_TRUE(test_column_bit(work_.tables[1].needed, 1));
    EXPECT_TRUE(test_calc_column(work_.registry, -1, 2));
    // The expression named this column by its plain number, 255.
    EXPECT_TRUE(test_calc_column(work_.registry, -1, kDuplicateCountColumn));
}

TEST_F(TableProjectionTest, columns_no_table_or_registry_holds_are_refused) {
    // In order: a third table that does not exist, a column past the three of table 0, column 0
    // although numbering starts at 1, a second column of the one-column table 1, and a column and
    // a relation just outside the registry.
    const ColumnReference refused[] = {{2, 1}, {0, 4}, {0, 0}, {1, 2}, {-1, 512}, {-129, 0}};
    for (ColumnReference c : refused) {
        SCOPED_TRACE(testing::Message() << c.relation << "," << c.column);
        EXPECT_EQ(mark_needed_column(&work_, c), kColumnLinkError);
        // The same reference inside an expression must pass its error out of the tree walk. The
        // tree still belongs to the test and is released after the failure too.
        ExpressionNode* e = eq(col(c.relation, c.column), lit(1));
        EXPECT_EQ(mark_expression_columns(&work_, e), kColumnLinkError);
        release_expression_tree(e);
    }
}

TEST_F(TableProjectionTest, needed_columns_in_column_order_then_record_id) {
    // Marked in the order 3, 2, so the description must follow the column numbers and not the
    // order of marking.
    need({3, 2});
    BaseNode node{};
    node.header.kind = kRelBase;
    node.rowid_column = kRecordIdColumnBase;
    // The record id is asked for in two places: the node names its column, and the registry holds
    // the needed bit for it.
    set_calc_column(work_.registry, kComputedRelation, kRecordIdColumnBase);
    const ResultDescription* d = project(&node);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->column_count, 3);
    EXPECT_EQ(d->columns[0].column, 2);
    EXPECT_EQ(d->columns[0].type, kTable0Types[1]);
    EXPECT_EQ(d->columns[1].column, 3);
    EXPECT_EQ(d->columns[2].relation, kComputedRelation);
    EXPECT_EQ(d->columns[2].column, kRecordIdColumnBase);
    EXPECT_EQ(d->columns[2].type, kCountType);
    // CHAR(3) 0..3, VARCHAR(300) 4..304, record id indicator 307 and value at 308.
    EXPECT_EQ(d->columns[1].value_offset, 4u);
    EXPECT_EQ(d->columns[2].value_offset, 308u);
    // The record id is the last value: 308 plus 4 bytes gives the row length of 312.
    EXPECT_EQ(d->row_length, 312u);
    // Projecting the relation that delivers the record id also takes its needed bit back out of
    // the registry.
    EXPECT_FALSE(test_calc_column(work_.registry, kComputedRelation, kRecordIdColumnBase));
    EXPECT_NE(d->access_flags & kDescUniqueRows, 0);  // the record id makes rows unique
}

TEST_F(TableProjectionTest, duplicate_count_only_inside_an_apply_that_needs_it) {
    need({1}, 1);
    set_calc_column(work_.registry, kComputedRelation, kDuplicateCountColumn);
    BaseNode node{};
    node.object = 1;
    // The needed bit is set but the node is outside an apply, so only k is delivered. The bit must
    // survive this call, as the next projection relies on it.
    EXPECT_EQ(project(&node, false)->column_count, 1);
    const ResultDescription* d = project(&node, true);
    ASSERT_EQ(d->column_count, 2);
    EXPECT_TRUE(is_duplicate_count(d->columns[1].relation, d->columns[1].column));
    // With the bit gone, being inside an apply is not enough: the count needs both conditions.
    reset_calc_column(work_.registry, kComputedRelation, kDuplicateCountColumn);
    EXPECT_EQ(project(&node, true)->column_count, 1);
}

// A table may hold equal rows: all its columns make rows unique only under a unique
// key or index, or beside the record id.
TEST_F(TableProjectionTest, rows_are_unique_by_key_all_columns_under_a_key_or_no_columns) {
    const struct {
        const char* name;
        int16_t table;
        std::vector<int16_t> needed;
        bool all_unique;
        uint16_t indexes;  // of table 1
        bool record_id;
        uint8_t access_expected;
    } cases[] = {
        {"primary_key_needed", 0, {1, 2}, false, 0, false, kDescUniqueRows},
        {"all_columns_needed", 0, {1, 2, 3}, false, 0, false, kDescUniqueRows},
        {"no_column_needed", 0, {}, false, 0, false, kDescUniqueRows | kDescNoColumns},
        {"key_not_needed", 0, {2, 3}, false, 0, false, 0},
        {"select_flag_makes_every_relation_unique", 0, {2}, true, 0, false, kDescUniqueRows},
        {"all_columns_of_a_table_without_key", 1, {1}, false, 0, false, 0},
        {"all_columns_of_a_table_with_a_unique_index", 1, {1}, false, 1, false, kDescUniqueRows},
        {"all_columns_and_the_record_id_of_a_table_without_key", 1, {1}, false, 0, true, kDescUniqueRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table1_indexes = c.indexes;
        // The unique index is read when the map is loaded, so the new setting needs a new load.
        // The load also has to drop the columns marked by the previous case, or the case without
        // needed columns would fail.
        ASSERT_EQ(load_table_map(&work_, header_, source_), 0);
        for (int16_t col : c.needed) need({col}, c.table);
        work_.all_unique = c.all_unique;
        BaseNode node{};
        node.object = c.table;
        if (c.record_id) {
            // The record id column depends on the table: the base for table 0, the base plus 1 for
            // table 1.
            node.rowid_column = static_cast<int16_t>(kRecordIdColumnBase + c.table);
            set_calc_column(work_.registry, kComputedRelation, node.rowid_column);
        }
        const ResultDescription* d = project(&node);
        ASSERT_NE(d, nullptr);
        // The whole flag byte is compared, so an unexpected extra flag fails the case as well.
        EXPECT_EQ(d->access_flags, c.access_expected);
    }
}

TEST_F(TableProjectionTest, long_text_columns_are_flagged_in_the_table_map) {
    need({2});
    BaseNode node{};
    project(&node);
    EXPECT_EQ(work_.tables[0].flags & kTableLongText, 0);
    // Needed columns add up: name stays marked from before, and the note of 300 characters is what
    // brings the flag.
    need({3});
    project(&node);
    EXPECT_NE(work_.tables[0].flags & kTableLongText, 0);
}

// The projection asks again at every node; the flags must follow the needed columns
// wherever they went since the last answer, also back to a set seen before.
TEST_F(TableProjectionTest, table_flags_follow_the_needed_columns_between_classifications) {
    // The sets grow and shrink, and two of them come back after others. An answer kept from an
    // earlier set, or a flag that is only ever added, would fail here.
    const struct {
        const char* name;
        std::vector<int> needed;
        uint8_t expected;
    } steps[] = {
        {"none", {}, kTableNoneNeeded},
        {"name", {2}, 0},
        {"name_and_id", {1, 2}, kTableUniqueKeyNeeded},
        {"all", {1, 2, 3}, kTableUniqueKeyNeeded | kTableAllNeeded | kTableLongText},
        {"note", {3}, kTableLongText},
        {"name_again", {2}, 0},
        {"none_again", {}, kTableNoneNeeded},
        {"id", {1}, kTableUniqueKeyNeeded},
    };
    // The flags under test in this table; the rest of the byte is masked out of the comparison.
    constexpr uint8_t kClassFlags = kTableUniqueKeyNeeded | kTableAllNeeded | kTableNoneNeeded | kTableLongText;
    TableMapEntry& entry = work_.tables[0];
    // A flag outside that mask, set once before the loop, to show that classifying leaves it in
    // place.
    entry.flags |= kTableIncluded;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The set is rewritten directly, with no notice to classify_table, which therefore has to
        // go by the bits themselves.
        std::memset(entry.needed, 0, sizeof entry.needed);
        for (int c : step.needed) set_column_bit(entry.needed, c);
        classify_table(&entry);
        EXPECT_EQ(entry.flags & kClassFlags, step.expected);
        classify_table(&entry);
        EXPECT_EQ(entry.flags & kClassFlags, step.expected) << "asked twice";
        EXPECT_EQ(entry.flags & kTableIncluded, kTableIncluded) << "other flags kept";
    }
}

// Long texts are found in every word of the needed set, and needed bits past the
// table's last column read no type (the types end with the table).
TEST_F(TableProjectionTest, long_text_flag_reads_only_the_needed_columns_of_the_table) {
    const TypeWord text = make_type_word(kTypeVarchar, 0, 300);
    const TypeWord name = make_type_word(kTypeChar, 0, 3);
    // A word holds 32 columns, numbered from 1, so column c has bit c - 1: 32 is the last of the
    // first word, 33 the first of the second and 65 the first of the third. The case of texts not
    // needed marks their direct neighbours, so being off by one would raise the flag.
    const struct {
        const char* name;
        uint16_t columns;
        std::vector<int> texts;
        std::vector<int> needed;
        bool flagged;
    } cases[] = {
        {"first word, last bit", 70, {32}, {1, 32}, true},
        {"second word, first bit", 70, {33}, {33}, true},
        {"third word", 70, {65}, {2, 40, 65}, true},
        {"texts not needed", 70, {31, 33, 64}, {1, 32, 34, 63, 65, 70}, false},
        {"needed past the last column", 33, {33}, {34, 64, 200}, false},
        {"the last column", 33, {33}, {34, 33}, true},
        {"no column needed", 70, {1, 2, 3}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector has exactly as many types as the table has columns. In the case of 33
        // columns, reading a type for column 34 would go past its end.
        std::vector<TypeWord> types(c.columns, name);
        // Column numbers start at 1 and vector positions at 0.
        for (int t : c.texts) types[t - 1] = text;
        TableMapEntry entry{};
        entry.table = TableColumns{c.columns, types.data(), TableKeys{c.columns, 0, nullptr, 0, nullptr}, nullptr};
        // Sets the bits by hand, because mark_needed_column refuses a column past the end of the
        // table.
        for (int n : c.needed) set_column_bit(entry.needed, n);
        classify_table(&entry);
        EXPECT_EQ((entry.flags & kTableLongText) != 0, c.flagged);
    }
}

TEST_F(TableProjectionTest, table_outside_the_header_is_refused) {
    BaseNode node{};
    // The header lists two tables, 0 and 1, so 2 is the first number past its end.
    node.object = 2;
    EXPECT_EQ(project_base_relation(&work_, &node, false), kColumnLinkError);
}

TEST_F(TableProjectionTest, index_delivers_its_keys_in_key_order_and_may_cover_the_table) {
    // The index covers the table when the needed columns are all among its keys, note and id, and
    // the record id is not needed. Failing either condition is enough to lose the flag.
    const struct {
        const char* name;
        std::vector<int16_t> needed;
        bool record_id_needed;
        bool covers;
    } cases[] = {
        {"keys_hold_needed_columns", {1, 3}, false, true},
        {"a_needed_column_is_no_key", {1, 2}, false, false},
        {"record_id_needed", {1}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The map is not reloaded between the cases, so the needed columns are cleared here and
        // the registry bits below; otherwise a case would inherit the needs of the one before.
        for (uint32_t& word : work_.tables[0].needed) word = 0;
        for (int16_t col : c.needed) need({col});
        clear_calc_needed(work_.registry);
        if (c.record_id_needed) set_calc_column(work_.registry, kComputedRelation, kRecordIdColumnBase);
        IndexNode node{};
        node.header.kind = kRelIndex;
        node.index_word = kIndexWord;
        node.rowid_column = kRecordIdColumnBase;
        ASSERT_EQ(project_index_relation(&work_, &node, false), 0);
        const ResultDescription* d = node.header.description;
        // The same three columns come back in all cases: both keys and the record id, whether or
        // not they are needed. Only the covering flag varies.
        ASSERT_EQ(d->column_count, 3);
        EXPECT_EQ(d->columns[0].column, 3);
        EXPECT_EQ(d->columns[0].type, kLongTextKeyType);  // VARCHAR(300) as its key prefix
        EXPECT_EQ(d->columns[1].column, 1);
        EXPECT_EQ(d->columns[2].column, kRecordIdColumnBase);
        EXPECT_EQ((d->result_flags & kDescIndexCovers) != 0, c.covers);
    }
    IndexNode unknown{};
    // The callback of source() does not know index word 1, and its error must come out of the
    // projection.
    unknown.index_word = 1;
    EXPECT_EQ(project_index_relation(&work_, &unknown, false), kColumnLinkError);
}

// A key column counts as delivered when a column it is equal-joined to is delivered,
// directly or as a plain copy.
TEST_F(TableProjectionTest, key_column_counts_as_delivered_through_an_equal_join_alias) {
    // Builds a column list with just relation and column filled in and asks whether it delivers a
    // key of table 0.
    const auto delivered = [&](std::initializer_list<ColumnReference> columns) {
        std::vector<ResultColumn> out;
        for (ColumnReference c : columns) {
            ResultColumn column{};
            column.relation = c.relation;
            column.column = c.column;
            out.push_back(column);
        }
        return delivered_key(work_, 0, out.data(), static_cast<uint16_t>(out.size()));
    };
    need({1, 2});
    EXPECT_FALSE(delivered({{0, 2}})) << "the key is needed, not delivered";
    EXPECT_TRUE(delivered({{0, 2}, {0, 1}}));
    ASSERT_TRUE(add_alias_pair(&work_, {1, 1}, {0, 1}));  // t1.k = t0.id
    // The alias pair alone delivers nothing: t1.k has to be among the columns, as it is in the
    // next check.
    EXPECT_FALSE(delivered({{0, 2}}));
    EXPECT_TRUE(delivered({{0, 2}, {1, 1}}));
    ASSERT_EQ(register_calc_column(work_.registry, -1, 5, kInt2Type, -1, 1, 1), 0);  // a copy of t1.k
    // Two steps lead to the key: (-1, 5) has (1, 1) as its source, and (1, 1) is paired with the
    // key column (0, 1).
    EXPECT_TRUE(delivered({{-1, 5}, {0, 2}}));
}

TEST(ProjectionWork, alias_list_holds_256_pairs) {
    ProjectionWork work{};
    ASSERT_EQ(open_projection_work(&work, 0), 0);
    // The same pair is added 256 times and takes a place each time, so equal pairs are not merged.
    // The next one finds the list full and is refused.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(add_alias_pair(&work, {0, 1}, {1, 1}));
    EXPECT_FALSE(add_alias_pair(&work, {0, 1}, {1, 1}));
    close_projection_work(&work);
    EXPECT_EQ(work.registry, nullptr);
    close_projection_work(&work);  // closing twice gives nothing back twice
}

}  // namespace
}  // namespace qx::test
