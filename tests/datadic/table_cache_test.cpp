// The open-table cache: uses counted per slot, idle tables, eviction of the one
// released longest ago, the purge source, locks on every open and failed opens that
// leave nothing behind.
#include <gtest/gtest.h>

#include "common/hooks/purge_sources.h"
#include "datadic/files/table_files.h"
#include "tests/datadic/dictionary_fixture.h"
#include "tests/trans/manual_clock.h"

namespace qx::test {
namespace {

// The tests drive the process-wide dd::isam_cache through opens, closes, forgets and service
// calls, then read its slots and counters directly. A successful open adds a use and a close takes
// one away; a table with no uses left keeps its slot as idle until something closes it. Opening a
// user table reads SysTables through the same cache, so SysTables holds an idle slot of its own
// and is part of the expected totals. Tests that depend on release times set them with a manual
// clock.
constexpr int32_t kFirstUserTable = 100;

class TableCache : public DictionaryTest {
  protected:
    // User tables 100 .. 100 + n - 1 of the Master, with SysTables rows and files.
    void create_user_tables(int n) {
        create_system_tables(kMasterDatabaseId, kSysTables);
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_systables(kMasterDatabaseId, 5, &error);
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < n; ++i) {
            const int32_t id = kFirstUserTable + i;
            const std::string file = "U" + std::to_string(id);
            ASSERT_EQ(dd::new_systable(a, id, file.c_str(), 1, 0), 0);
            FileDescriptorBlock fdb;
            ASSERT_EQ(dd::table_descriptor(&fdb, file.c_str(), kMasterDatabaseId, id, ""), 0);
            IndexDescription key{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0};
            ASSERT_EQ(dd::isam_create(&fdb, 10, 8, 1, &key, 10, 4087), 0) << file;
        }
        dd::exit_systables(a);
        commit_current();
    }
    // Drops the table pointer but not the use: a successful call must be matched by a close_table.
    Result32 open(int32_t table, int mode = 0, int32_t database = kMasterDatabaseId) {
        IsamTable* t = nullptr;
        return dd::open_table(&t, database, table, mode);
    }
    // Compares the whole slot word, the table number above 12 low bits that hold 1: table 100 is
    // (100 << 12) | 1 = 409601. It scans up to capacity, not in_use, and gives -1 when no slot
    // matches.
    int64_t slot_of(int32_t table) {
        for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i) {
            if (dd::isam_cache.slots[i].word == ((static_cast<uint32_t>(table) << 12) | 1)) return i;
        }
        return -1;
    }
};

TEST_F(TableCache, a_table_opened_twice_has_one_slot_and_becomes_idle_stamped_after_two_releases) {
    ManualClock clock;
    create_user_tables(1);
    IsamTable* first = nullptr;
    IsamTable* second = nullptr;
    ASSERT_EQ(dd::open_table(&first, kMasterDatabaseId, kFirstUserTable, 0), 0);
    ASSERT_EQ(dd::open_table(&second, kMasterDatabaseId, kFirstUserTable, 0), 0);
    EXPECT_EQ(first, second);
    const int64_t i = slot_of(kFirstUserTable);
    ASSERT_GE(i, 0);
    EXPECT_EQ(dd::isam_cache.slots[i].use_count, 2);
    EXPECT_EQ(dd::isam_cache.capacity, dd::kCacheGrowth);
    // The result is the number of uses left, here 2 - 1.
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, kFirstUserTable), 1);
    // Moving the clock between the closes shows that the stamp comes from the last release, not
    // the first.
    clock.advance(5000);
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, kFirstUserTable), 0);
    EXPECT_EQ(dd::isam_cache.slots[i].released, static_cast<uint32_t>(wall_clock_seconds()));
    EXPECT_EQ(dd::isam_cache.idle, 2u) << "the table and SysTables";
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, kFirstUserTable), 0) << "no use left to release";
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, 999), 0);
    // Forgetting an idle table closes it at once and gives 0; only SysTables then remains open.
    EXPECT_EQ(dd::forget_table(kMasterDatabaseId, kFirstUserTable), 0);
    EXPECT_EQ(slot_of(kFirstUserTable), -1);
    EXPECT_EQ(dd::open_table_count(), 1u);
}

TEST_F(TableCache, failed_opens_leave_no_slot_and_every_count_as_it_was) {
    create_system_tables(kMasterDatabaseId, kSysTables);
    const dd::IsamTableCache before = dd::isam_cache;
    // Files that do not exist, a virtual table, a table SysTables lacks.
    EXPECT_EQ(result_secondary(open(kSysDatabases)), kSysDatabasesError);
    EXPECT_EQ(open(kSysConnections), make_result(kVirtualTableOperation));
    EXPECT_EQ(open(500), make_result(kUnknownTable));
    // in_use counts occupied slots, idle ones included, so SysTables still counts after its read
    // has ended.
    EXPECT_EQ(dd::isam_cache.in_use, before.in_use + 1) << "only SysTables, read for table 500";
    EXPECT_EQ(slot_of(kSysDatabases), -1);
    EXPECT_EQ(slot_of(kSysConnections), -1);
    EXPECT_EQ(slot_of(500), -1);
}

TEST_F(TableCache, an_altered_table_is_opened_and_counted_with_object_in_use) {
    create_user_tables(1);
    ASSERT_EQ(open(kFirstUserTable), 0);
    dd::set_table_altered(kMasterDatabaseId, kFirstUserTable, 1);
    // Despite the error code this open holds a use, so the count is 2 and two closes are needed.
    EXPECT_EQ(open(kFirstUserTable), make_result(kObjectInUse));
    EXPECT_EQ(dd::forget_table(kMasterDatabaseId, kFirstUserTable), 2) << "in use: nothing closed";
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, kFirstUserTable), 1);
    EXPECT_EQ(dd::close_table(kMasterDatabaseId, kFirstUserTable), 0);
    EXPECT_EQ(dd::service_isam_cache(1), 1);
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(dd::service_isam_cache(1), 0) << "nothing idle";
}

TEST_F(TableCache, with_129_idle_tables_the_next_open_closes_the_one_released_longest_ago) {
    ManualClock clock;
    create_user_tables(130);
    for (int i = 0; i < 130; ++i) ASSERT_EQ(open(kFirstUserTable + i), 0) << i;
    // 130 user tables and SysTables need 131 slots; four steps of 32 give 128, the fifth 160.
    EXPECT_EQ(dd::isam_cache.capacity, 160u) << "grown by 32 at a time";
    // Released in the order 101, 102, ..., 228, then 100; 229 stays in use. SysTables
    // was released before all of them.
    for (int i = 1; i < 129; ++i) {
        clock.advance(1000);
        dd::close_table(kMasterDatabaseId, kFirstUserTable + i);
    }
    clock.advance(1000);
    // Table 100 goes last so that the release order differs from the number order: 101, not 100,
    // is the oldest user table.
    dd::close_table(kMasterDatabaseId, kFirstUserTable);
    // 129 released user tables and SysTables make 130; table 229 adds the 131st occupied slot.
    ASSERT_EQ(dd::isam_cache.idle, 130u);
    ASSERT_EQ(dd::isam_cache.in_use, 131u);
    ASSERT_EQ(open(kFirstUserTable + 129), 0);
    EXPECT_EQ(slot_of(kSysTables), -1) << "released longest ago";
    EXPECT_EQ(dd::isam_cache.in_use, 130u) << "one table per open";
    // The idle count is tested before table 228 is taken into use: 129 idle closes 101, leaving
    // 128, and reusing 228 leaves 127.
    ASSERT_EQ(open(kFirstUserTable + 128), 0);
    EXPECT_EQ(slot_of(kFirstUserTable + 1), -1);
    EXPECT_EQ(dd::isam_cache.idle, 127u);
    ASSERT_EQ(open(kFirstUserTable + 127), 0);
    EXPECT_GE(slot_of(kFirstUserTable + 2), 0) << "128 idle: nothing closed";
    // Table 229 appears twice because it was opened twice.
    for (int t : {127, 128, 129, 129}) dd::close_table(kMasterDatabaseId, kFirstUserTable + t);
}

TEST_F(TableCache, the_purge_source_closes_idle_tables_and_exit_closes_every_table) {
    create_user_tables(2);
    ASSERT_EQ(open(kFirstUserTable), 0);
    EXPECT_TRUE(dd::isam_cache.purge_registered);
    ASSERT_EQ(open(kFirstUserTable + 1), 0);
    dd::close_table(kMasterDatabaseId, kFirstUserTable);
    // The result is 1 although two idle tables go, table 100 and SysTables, so it is not a count
    // of closed tables.
    EXPECT_EQ(open_table_cache_service(1), 1);
    EXPECT_EQ(dd::open_table_count(), 1u) << "the table in use stays";
    // Table 101 still has a use here; exit closes it regardless and gives up the slot array.
    dd::exit_isam_cache();
    EXPECT_EQ(dd::open_table_count(), 0u);
    EXPECT_EQ(dd::isam_cache.slots, nullptr);
    EXPECT_FALSE(dd::isam_cache.purge_registered);
}

TEST_F(TableCache, every_open_locks_both_files_and_a_refused_lock_holds_no_use) {
    create_user_tables(1);
    begin_current();
    // Kept so that the first transaction can be made current again after the second one has run.
    const TransactionHandle writer = fake_process().transaction;
    ASSERT_EQ(open(kFirstUserTable, 5), 0);
    IsamTable* t = nullptr;
    ASSERT_EQ(dd::open_table(&t, kMasterDatabaseId, kFirstUserTable, 0), 0);
    const uint32_t sets[2] = {t->data_file->set_id, t->index_file->set_id};
    // Another transaction without a waiter is refused on the data file.
    unregister_lock_waiter();
    begin_current();
    EXPECT_EQ(result_primary(open(kFirstUserTable, 3)), -10105);
    // Both uses belong to the writer's two opens; the refused one added none.
    EXPECT_EQ(dd::isam_cache.slots[slot_of(kFirstUserTable)].use_count, 2);
    rollback_current();
    // Both sets are held by the writer in mode 5.
    SetLockCursor cursor;
    begin_set_lock_scan(&cursor);
    uint32_t set = 0;
    uint32_t number = 0;
    uint8_t mode = 0;
    int held = 0;
    while (next_set_lock(&cursor, &set, &number, &mode) == 1) {
        // The scan can also report locks on other sets, so only the table's two sets in mode 5 are
        // counted.
        if ((set == sets[0] || set == sets[1]) && mode == 5) ++held;
    }
    EXPECT_EQ(held, 2);
    // The writer must be current again for the rollback to end it and release its locks.
    use(writer);
    rollback_current();
    dd::close_table(kMasterDatabaseId, kFirstUserTable);
    dd::close_table(kMasterDatabaseId, kFirstUserTable);
}

}  // namespace
}  // namespace qx::test
