// The data server's entries of the open-table cache: an entry's table opened by
// database and object id, its sets given for the lock steps, uses counted, the altered
// mark seen by the next opener, an idle table forgotten, and every table closed by the
// cache's exit, as the data server's close calls it.
#include <gtest/gtest.h>

#include "datadic/cache/table_cache.h"
#include "query/process/query_tables.h"
#include "server/answers/cached_tables.h"
#include "tests/datadic/installation_fixture.h"

namespace qx::test {
namespace {

class ServerTables : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        dd::exit_isam_cache();  // the bootstrap's tables leave the cache
    }
    static QueryObject entry_of(int32_t database, uint32_t table) {
        QueryObject entry{};
        entry.database = database;
        entry.object = object_word(table, kObjectKindTable);
        return entry;
    }
};

TEST_F(ServerTables, entries_share_the_cached_table_and_see_the_altered_mark) {
    QueryObject first = entry_of(kModelDatabaseId, kSysColumns);
    QueryObject second = first;
    ASSERT_EQ(open_entry_table(nullptr, &first), 0);
    auto* table = static_cast<IsamTable*>(first.table);
    ASSERT_NE(table, nullptr);
    // Record locks live on the object set, the data file's; the table's set is the index file's.
    EXPECT_EQ(first.set_id, table->index_file->set_id);
    EXPECT_EQ(first.object_set_id, table->data_file->set_id);
    EXPECT_NE(first.set_id, first.object_set_id);
    EXPECT_EQ(dd::open_table_count(), 1u);

    set_entry_table_altered(&first, 1);
    EXPECT_EQ(open_entry_table(nullptr, &second), kObjectInUse)
        << "counted and filled all the same";
    EXPECT_EQ(second.table, first.table);
    EXPECT_EQ(second.set_id, first.set_id);
    set_entry_table_altered(&second, 0);

    EXPECT_EQ(close_entry_table(&second), 1);
    forget_entry_table(&first);
    EXPECT_EQ(dd::open_table_count(), 1u) << "a table in use is not forgotten";
    EXPECT_EQ(close_entry_table(&first), 0);
    forget_entry_table(&first);
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(close_entry_table(&first), 0) << "no longer cached";
}

TEST_F(ServerTables, a_table_without_files_fails_with_its_code_and_holds_no_use) {
    QueryObject entry = entry_of(kModelDatabaseId, 4000);
    const ResultCode code = open_entry_table(nullptr, &entry);
    EXPECT_EQ(code, kUnknownTable);
    EXPECT_EQ(entry.table, nullptr);
    EXPECT_EQ(cache_uses(), 0u) << "the SysTables lookup released its use too";
}

TEST_F(ServerTables, closing_the_server_closes_tables_still_in_use) {
    QueryObject entry = entry_of(kMasterDatabaseId, kSysUsers);
    ASSERT_EQ(open_entry_table(nullptr, &entry), 0);
    dd::exit_isam_cache();
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(dd::isam_cache.slots, nullptr);
}

}  // namespace
}  // namespace qx::test
