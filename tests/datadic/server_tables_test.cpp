// The data server's bridge entries of the open-table cache: an entry's table opened by
// database and object id, its sets given for the lock steps, uses counted, the altered
// mark seen by the next opener, an idle table forgotten, and every table closed by the
// core's exit of the cache.
#include <gtest/gtest.h>

#include "datadic/cache/table_cache.h"
#include "query/process/query_tables.h"
#include "server/answers/cached_tables.h"
#include "server/bridges/server_bridges.h"
#include "server/core/core_bridges.h"
#include "tests/datadic/installation_fixture.h"

namespace qx::test {
namespace {

class ServerTables : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        dd::exit_isam_cache();  // the bootstrap's tables leave the cache
        install_cached_tables();
    }
    void TearDown() override {
        unregister_server_bridges();
        unregister_data_server_bridges();
        InstalledTest::TearDown();
    }
    static QueryObject entry_of(int32_t database, uint32_t table) {
        QueryObject entry{};
        entry.database = database;
        entry.object = object_word(table, kObjectKindTable);
        return entry;
    }
};

TEST_F(ServerTables, entries_share_the_cached_table_and_see_the_altered_mark) {
    const ServerBridges& b = server_bridges();
    QueryObject first = entry_of(kModelDatabaseId, kSysColumns);
    QueryObject second = first;
    ASSERT_EQ(b.open_table(nullptr, &first), 0);
    auto* table = static_cast<IsamTable*>(first.table);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(first.set_id, table->data_file->set_id);
    EXPECT_EQ(first.object_set_id, table->index_file->set_id);
    EXPECT_NE(first.set_id, first.object_set_id);
    EXPECT_EQ(dd::open_table_count(), 1u);

    b.set_table_altered(&first, 1);
    EXPECT_EQ(b.open_table(nullptr, &second), kObjectInUse) << "counted and filled all the same";
    EXPECT_EQ(second.table, first.table);
    EXPECT_EQ(second.set_id, first.set_id);
    b.set_table_altered(&second, 0);

    EXPECT_EQ(b.close_table(&second), 1);
    b.forget_table(&first);
    EXPECT_EQ(dd::open_table_count(), 1u) << "a table in use is not forgotten";
    EXPECT_EQ(b.close_table(&first), 0);
    b.forget_table(&first);
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(b.close_table(&first), 0) << "no longer cached";
}

TEST_F(ServerTables, a_table_without_files_fails_with_its_code_and_holds_no_use) {
    QueryObject entry = entry_of(kModelDatabaseId, 4000);
    const ResultCode code = server_bridges().open_table(nullptr, &entry);
    EXPECT_EQ(code, kUnknownTable);
    EXPECT_EQ(entry.table, nullptr);
    EXPECT_EQ(cache_uses(), 0u) << "the SysTables lookup released its use too";
}

TEST_F(ServerTables, closing_the_server_closes_tables_still_in_use) {
    QueryObject entry = entry_of(kMasterDatabaseId, kSysUsers);
    ASSERT_EQ(server_bridges().open_table(nullptr, &entry), 0);
    core_bridges().exit_isam_cache();
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(dd::isam_cache.slots, nullptr);
}

}  // namespace
}  // namespace qx::test
