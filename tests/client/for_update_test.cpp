// FOR UPDATE over translated queries of the accessors' dictionary: the checks, the
// hidden key columns and the UpdateDescriptor.
#include <gtest/gtest.h>

#include "client/select/for_update.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/memory/small_objects.h"
#include "tests/client/dictionary_fixture.h"

namespace qx::test {
namespace {

using DB = AccessorDatabase;

// Builds small projection queries by hand and passes them to update_mode, which either returns 1
// with an UpdateDescriptor or returns 0 and leaves an error in global_session. On success the
// tests compare the descriptor with the query itself, because update_mode also extends the
// projection and its QuerySupport when key columns are missing. Each test frees its query, and the
// descriptor separately where one was made.
class ForUpdate : public AccessorTest {
  protected:
    void SetUp() override {
        AccessorTest::SetUp();
        set_new_node_func(nullptr, nullptr);
    }
    // SELECT <columns of relation 0> FROM table, with its QuerySupport.
    static QueryHeader* select(uint32_t table, std::vector<int16_t> columns, uint16_t tables = 1) {
        std::vector<ProjectSpec> specs;
        for (int16_t c : columns) specs.push_back({{0, c}, col(0, c)});
        QueryHeader* q = new_query(project(base(0), specs), tables);
        // Every slot names the same table, so tables = 2 makes a two-table query while the
        // projection still reads relation 0 alone.
        for (uint16_t i = 0; i < tables; ++i) q->tables[i] = {DB::kId, table};
        q->support = new_query_support(static_cast<uint16_t>(columns.size()));
        // The support entries follow the order of the projection's specs, one for each selected
        // column.
        for (size_t i = 0; i < columns.size(); ++i) q->support->entries[i] = {{0, columns[i]}, nullptr};
        return q;
    }
    // The results are zero-based positions in the descriptor's selected list, not column numbers:
    // with selected {1, 4, 5, 6}, positions {1, 2, 3} mean columns 4, 5 and 6.
    static std::vector<uint16_t> key_positions(const UpdateDescriptor* d) {
        const auto* block = reinterpret_cast<const client::PrimaryKeyBlock*>(d->key_block);
        return {client::key_entries(block), client::key_entries(block) + block->count};
    }
};

TEST_F(ForUpdate, key_columns_not_selected_are_appended_hidden) {
    QueryHeader* q = select(DB::kTable, {1});
    UpdateDescriptor* d = nullptr;
    ASSERT_EQ(update_mode(q, entry_, &d), 1) << global_session.error;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->database, static_cast<uint32_t>(DB::kId));
    EXPECT_EQ(d->table, DB::kTable);
    ASSERT_EQ(d->selected_count, 4);
    EXPECT_EQ(std::vector<int16_t>(d->selected, d->selected + 4), (std::vector<int16_t>{1, 4, 5, 6}));
    EXPECT_EQ(key_positions(d), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(d->named_ids, nullptr);
    const auto* p = as<ProjectNode>(q->root);
    ASSERT_EQ(p->count, 4);
    // The hidden columns follow the selected one in the projection too, so index 3 holds the last
    // key column, 6.
    EXPECT_EQ(as<ColumnNode>(p->specs[3].value)->column.column, 6);
    EXPECT_EQ(p->specs[3].value->type, AccessorDatabase::kInt2);
    EXPECT_EQ(q->support->item_count, 4);
    EXPECT_EQ(q->support->hidden_count, 3);
    EXPECT_STREQ(q->support->descriptors[1].name, "x");
    EXPECT_GT(q->support->row_length, 0u);
    free_update_descriptor(d);
    free_client_query(q);
}

TEST_F(ForUpdate, a_selected_key_needs_no_hidden_column) {
    QueryHeader* q = select(DB::kKeyed, {1});
    UpdateDescriptor* d = nullptr;
    ASSERT_EQ(update_mode(q, entry_, &d), 1) << global_session.error;
    EXPECT_EQ(d->selected_count, 1);
    // Column 1 is itself the key here, so its position is 0 and nothing is appended.
    EXPECT_EQ(key_positions(d), (std::vector<uint16_t>{0}));
    EXPECT_EQ(q->support->hidden_count, 0);
    free_update_descriptor(d);
    free_client_query(q);
}

TEST_F(ForUpdate, queries_it_cannot_update_are_refused) {
    struct Row {
        const char* name;
        QueryHeader* (*build)();
        int16_t error;
    };
    const Row rows[] = {
        {"two tables", [] { return select(DB::kTable, {1}, 2); }, -12254},
        {"no primary key", [] { return select(DB::kKeyless, {1}); }, -12247},
        {"root not a projection",
         [] {
             QueryHeader* q = select(DB::kKeyed, {1});
             RelationNode* p = q->root;
             // The child is detached before the projection is freed, so that free_relation cannot
             // reach the node that is now the root.
             q->root = as<ProjectNode>(p)->child;
             as<ProjectNode>(p)->child = nullptr;
             free_relation(p);
             return q;
         },
         -12240},
        {"an item that is not a plain column",
         [] {
             QueryHeader* q = select(DB::kKeyed, {1});
             ProjectSpec& s = as<ProjectNode>(q->root)->specs[0];
             // The column becomes an operand of a comparison, so the item's value is no longer a
             // bare column node.
             s.value = eq(s.value, lit(1));
             return q;
         },
         -12240},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two rows expect the same -12240, so an error left by the row before could otherwise pass
        // for this one's.
        clear_error();
        QueryHeader* q = row.build();
        UpdateDescriptor* d = nullptr;
        EXPECT_EQ(update_mode(q, entry_, &d), 0);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(global_session.error, row.error);
        free_client_query(q);
    }
    // a sort over the projection is looked through
    QueryHeader* q = select(DB::kKeyed, {1});
    // The sort node becomes the root and the projection its input, unlike the refused case where
    // the projection is gone.
    q->root = &new_sort_rel(q->root, 0)->header;
    UpdateDescriptor* d = nullptr;
    EXPECT_EQ(update_mode(q, entry_, &d), 1);
    free_update_descriptor(d);
    free_client_query(q);
}

}  // namespace
}  // namespace qx::test
