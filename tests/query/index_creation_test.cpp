// CREATE INDEX in the query layer: an index on the same columns in the same order is
// refused, another order accepted; the row query delivers the index columns and the
// record id, sorted by all of them unless the key is a word index by its length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "query/columns/projection_work.h"
#include "query/index/index_creation.h"
#include "query/index/index_keys.h"
#include "query/process/result_description.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_nodes.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

// Checks two steps of creating an index: comparing the requested columns with those of the
// existing indexes, and building the tree of the query that reads the rows for the new one. Both
// start from a definition assembled byte by byte. The tree is inspected from the root down,
// through an optional sort and a projection to the base node. Nodes come from an allocator hook
// that records them in this list, which the fixture empties after each test.
std::vector<void*> nodes;

// The memory is zeroed, so fields that a node constructor leaves alone read as 0.
void* keep_node(size_t size) {
    nodes.push_back(std::calloc(1, size));
    return nodes.back();
}

// Releasing does nothing because TearDown frees each recorded block; freeing here as well would
// free it twice.
void drop_node(void*) {}

// The column numbers follow the fixed part as two-byte little-endian values, so two columns add 4
// bytes after kColumns. Bytes not stored here stay 0.
std::vector<uint8_t> definition(const std::vector<uint16_t>& columns) {
    std::vector<uint8_t> d(index_def::kColumns + 2 * columns.size());
    store_le32(d.data() + index_def::kDatabase, 7);
    store_le32(d.data() + index_def::kTable, 0x5001);
    d[index_def::kKind] = kIndexOnColumns;
    store_le16(d.data() + index_def::kCount, static_cast<uint16_t>(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k) store_le16(d.data() + index_def::kColumns + 2 * k, columns[k]);
    return d;
}

class IndexCreationTest : public ::testing::Test {
  protected:
    // The hook has to be in place before a test builds its first node, or that node would be
    // missing from the list.
    void SetUp() override { set_new_node_func(keep_node, drop_node); }
    void TearDown() override {
        set_new_node_func(nullptr, nullptr);
        for (void* node : nodes) std::free(node);
        nodes.clear();
    }
};

TEST_F(IndexCreationTest, the_same_columns_in_the_same_order_are_refused) {
    const uint16_t b[] = {2};
    const uint16_t ab[] = {1, 2};
    // The existing indexes cover column 2 alone and columns 1, 2 in that order.
    const TableIndexKeys indexes[] = {{0, 1, b}, {1, 2, ab}};
    TableColumns table{};
    table.keys.index_count = 2;
    table.keys.indexes = indexes;
    struct Case {
        std::vector<uint16_t> columns;
        ResultCode code;
    };
    // Number, identity and order of columns must all match: {1} is only the start of the second
    // index and {1, 2, 3} goes beyond it, so both are accepted.
    const Case cases[] = {
        {{2}, kDuplicateIndex}, {{1, 2}, kDuplicateIndex}, {{2, 1}, 0}, {{1}, 0}, {{1, 2, 3}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(same_index_exists(definition(c.columns).data(), table), c.code);
}

TEST_F(IndexCreationTest, the_row_query_projects_the_columns_and_the_record_id_sorted_by_all) {
    const TypeWord types[] = {make_type_word(13, 0, 4), make_type_word(6, 0, 3), make_type_word(6, 0, 600)};
    TableColumns columns{};
    columns.column_count = 3;
    columns.types = types;
    const IndexTable table{&columns, nullptr};
    struct Case {
        std::vector<uint16_t> columns;
        TypeWord index_type;
        bool sorted;
    };
    const Case cases[] = {
        {{2, 1}, make_type_word(21, 0, 12), true},
        {{1}, types[0], true},
        {{3}, make_type_word(6, 0, 600), false},  // a word index by its length
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> d = definition(c.columns);
        QueryHeader* query = nullptr;
        ASSERT_EQ(prep_index_query(d.data(), table, c.index_type, &query), 0);
        ASSERT_EQ(query->table_count, 1);
        EXPECT_EQ(query->tables[0].database, 7u);
        EXPECT_EQ(query->tables[0].object_word, 0x5001u);
        RelationNode* root = query->root;
        const auto n = static_cast<uint16_t>(c.columns.size());
        std::vector<ColumnReference> expected;
        for (uint16_t column : c.columns) expected.push_back({0, static_cast<int16_t>(column)});
        // The record id follows the key columns, so projection and sort each have n + 1 entries
        // and the loops below run up to and including n.
        expected.push_back({kComputedRelation, kRecordIdColumnBase});
        if (c.sorted) {
            ASSERT_EQ(root->kind, 12u);
            auto* sort = reinterpret_cast<SortNode*>(root);
            ASSERT_EQ(sort->count, n + 1);
            for (uint16_t i = 0; i <= n; ++i) {
                EXPECT_EQ(sort->items[i].column, expected[i]);
                EXPECT_EQ(sort->items[i].descending, 0);
            }
            // Stepping below the sort lets the same checks serve both shapes; without a sort the
            // projection is itself the root.
            root = sort->child;
        }
        ASSERT_EQ(root->kind, 4u);
        auto* project = reinterpret_cast<ProjectNode*>(root);
        ASSERT_EQ(project->count, n + 1);
        for (uint16_t i = 0; i <= n; ++i) {
            EXPECT_EQ(project->specs[i].column, expected[i]);
            auto* value = reinterpret_cast<ColumnNode*>(project->specs[i].value);
            // Column numbers start at 1 and the type array at 0, hence the minus one; the last
            // entry is the record id with the count type.
            EXPECT_EQ(value->header.type, i == n ? kCountType : types[c.columns[i] - 1]);
        }
        auto* base = reinterpret_cast<BaseNode*>(project->child);
        EXPECT_EQ(base->header.kind, 0u);
        EXPECT_EQ(base->rowid_column, kRecordIdColumnBase);
    }
}

}  // namespace
}  // namespace qx::test
