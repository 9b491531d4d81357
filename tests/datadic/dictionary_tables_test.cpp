// The tables of a loaded dictionary in the open-table cache, the lookups of names
// through it, and the descriptions it gives the data server's process layer and the
// blob row functions, over the model of a new installation with a user table.
#include <gtest/gtest.h>

#include <vector>

#include "common/memory/slot_references.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "isam/blobs/blob_columns.h"
#include "query/process/query_tables.h"
#include "server/answers/dictionary_tables.h"
#include "tests/datadic/system_row_writer.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

constexpr int32_t kDb = kModelDatabaseId;
constexpr int32_t kOrders = 100;      // "Ann"."Orders": an int column with a serial default, a blob
constexpr int32_t kNoFiles = 101;     // "Ann"."Ghost": a table whose files were never made
constexpr char kOrdersFile[] = "ORDERS";

uint32_t table_word(int32_t table) { return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)); }

class DictionaryTablesTest : public SystemRowWriterTest {
  protected:
    void SetUp() override {
        SystemRowWriterTest::SetUp();
        add_table(kOrders, kOrdersFile, "Orders");
        add_table(kNoFiles, "GHOST", "Ghost");
        add_row(kDb, kSysDefaults, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Def");
            dd::put_int(r, 2, 800);
            dd::put_text(r, 3, "Tab");
            dd::put_int(r, 4, kOrders);
            dd::put_int(r, 5, 1);
            dd::put_text(r, 7, "S");
            dd::put_int(r, 10, 9);
        });
        add_object("Def", 800, "NextOrder");
        RowPlacement row;
        for (int i = 0; i < 2; ++i) place_column(&row, kTypes[i], &offsets_[i][0], &offsets_[i][1]);
        length_ = static_cast<uint16_t>(row_length(row));
        begin_current();
        FileDescriptorBlock fdb;
        ASSERT_EQ(dd::table_descriptor(&fdb, kOrdersFile, kDb, kOrders, ""), 0);
        IndexDescription key{0, 4, kTypes[0], -1, nullptr, 0};
        ASSERT_EQ(dd::isam_create(&fdb, 10, length_, 1, &key, 10, 4087), 0);
        commit_current();
        begin_current();
        const Result32 built = dd_build_memory_dictionary(&d_, kDb);
        commit_current();
        ASSERT_EQ(built, 0);
        ASSERT_EQ(dd::enter_open_dictionary(kDb, &d_), 0);
    }
    void TearDown() override {
        uninstall_dictionary_tables();
        dd::leave_open_dictionary(kDb);
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        activ_dic = nullptr;
        SystemRowWriterTest::TearDown();
    }
    void add_table(int32_t id, const char* file, const char* name) {
        add_row(kDb, kSysTables, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, 2);
            dd::put_int(r, 4, 0);
            dd::put_text(r, 5, file);
        });
        add_object("Tab", id, name);
        add_column(id, 1, "id", kTypes[0]);
        add_column(id, 2, "memo", kTypes[1]);
    }
    uint8_t* entry(int32_t table) {
        return stat_entry(&d_, dic_field32(&d_, find_obj_by_ID(&d_, dic::kKindTable, table), dic::kTabStatEntry));
    }
    IsamTable* kept(int32_t table) {
        return static_cast<IsamTable*>(get_ptr_for_slot(load_le32(entry(table) + dic::kStatTableHandle)));
    }
    int uses(int32_t table) {
        for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i) {
            const dd::TableCacheSlot& s = dd::isam_cache.slots[i];
            if (s.database == kDb && s.word == ((static_cast<uint32_t>(table) << 12) | 1)) return s.use_count;
        }
        return -1;
    }

    static constexpr TypeWord kTypes[2] = {make_type_word(kTypeInt, 0, 4), make_type_word(kTypeLongchar, 0, 64)};
    uint64_t offsets_[2][2]{};
    uint16_t length_ = 0;
    MemoryDictionary d_{};
};

// A dictionary table opens once in the cache, its entry keeps the open table while a
// use is held, and the release of the last use leaves it idle with the entry cleared.
TEST_F(DictionaryTablesTest, OpenAndCloseCountUsesAndKeepTheTableInItsEntry) {
    IsamTable* table = nullptr;
    uint8_t* row = nullptr;
    ASSERT_EQ(dd::open_dd_table(&table, &row, &d_, kOrders, 0), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(table->record_length, length_);
    EXPECT_EQ(std::vector<uint8_t>(row, row + length_), std::vector<uint8_t>(length_, 0));
    EXPECT_EQ(kept(kOrders), table);
    IsamTable* again = nullptr;
    ASSERT_EQ(dd::open_dd_table(&again, nullptr, &d_, kOrders, 0), 0);
    EXPECT_EQ(again, table);
    EXPECT_EQ(uses(kOrders), 2);
    const uint32_t idle = dd::isam_cache.idle;
    EXPECT_EQ(dd::close_dd_table(row, &d_, kOrders), 1);
    EXPECT_EQ(kept(kOrders), table) << "a use is still held";
    EXPECT_EQ(dd::close_dd_table(nullptr, &d_, kOrders), 0);
    EXPECT_EQ(load_le32(entry(kOrders) + dic::kStatTableHandle), 0u);
    EXPECT_EQ(dd::isam_cache.idle, idle + 1);
    EXPECT_EQ(dd::cached_table(kDb, kOrders), table) << "the files stay open";

    // An altered table opens without the cache's -12033.
    dd::set_table_altered(kDb, kOrders, 1);
    EXPECT_EQ(result_primary(dd::open_table(&again, kDb, kOrders, 0)), kObjectInUse);
    EXPECT_EQ(dd::open_dd_table(&again, nullptr, &d_, kOrders, 0), 0);
    EXPECT_EQ(uses(kOrders), 2);
    dd::close_table(kDb, kOrders);
    dd::close_dd_table(nullptr, &d_, kOrders);

    // A system table the load holds: one more use, and the load's stays with its entry.
    IsamTable* held = kept(kSysVariables);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(dd::open_dd_table(&table, nullptr, &d_, kSysVariables, 0), 0);
    EXPECT_EQ(table, held);
    EXPECT_EQ(uses(kSysVariables), 2);
    EXPECT_EQ(dd::close_dd_table(nullptr, &d_, kSysVariables), 1);
    EXPECT_EQ(kept(kSysVariables), held);
}

TEST_F(DictionaryTablesTest, FailedOpensHoldNothing) {
    const uint32_t open = dd::open_table_count();
    IsamTable* table = nullptr;
    uint8_t* row = reinterpret_cast<uint8_t*>(&table);
    EXPECT_EQ(dd::open_dd_table(&table, &row, &d_, 999, 0), make_result(kUnknownTable));
    EXPECT_EQ(row, nullptr);
    // Files that do not exist: the ISAM code alone, a user table's.
    const Result32 missing = dd::open_dd_table(&table, nullptr, &d_, kNoFiles, 0);
    EXPECT_LT(result_primary(missing), 0);
    EXPECT_EQ(result_secondary(missing), 0);
    EXPECT_EQ(uses(kNoFiles), -1);
    EXPECT_EQ(dd::open_table_count(), open);
    // No row buffer: the use is given back and the entry cleared.
    set_dictionary_allocation_failure(true);
    EXPECT_EQ(dd::open_dd_table(&table, &row, &d_, kOrders, 0), make_result(kDictionaryNoMemory));
    set_dictionary_allocation_failure(false);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(uses(kOrders), 0);
    EXPECT_EQ(load_le32(entry(kOrders) + dic::kStatTableHandle), 0u);
}

// Closing a database's tables closes the idle ones only, its own only, and clears the
// entries of those closed: the load's system tables stay.
TEST_F(DictionaryTablesTest, CloseAllClosesTheIdleTablesOfTheDatabase) {
    IsamTable* table = nullptr;
    ASSERT_EQ(dd::open_dd_table(&table, nullptr, &d_, kOrders, 0), 0);
    ASSERT_EQ(dd::open_table(&table, kDb, kOrders, 0), 0);
    EXPECT_EQ(dd::close_dd_table(nullptr, &d_, kOrders), 1);
    EXPECT_EQ(dd::close_table(kDb, kOrders), 0);
    EXPECT_NE(load_le32(entry(kOrders) + dic::kStatTableHandle), 0u) << "idle, entry not yet cleared";
    ASSERT_EQ(dd::open_table(&table, kMasterDatabaseId, kSysUsers, 0), 0);
    dd::close_table(kMasterDatabaseId, kSysUsers);
    IsamTable* held = kept(kSysColumns);

    EXPECT_EQ(dd::close_all_dd_tables(kDb), 0);
    EXPECT_EQ(dd::cached_table(kDb, kOrders), nullptr);
    EXPECT_EQ(load_le32(entry(kOrders) + dic::kStatTableHandle), 0u);
    // Closed behind the entry's back, then opened again: the entry takes the new table.
    ASSERT_EQ(dd::open_dd_table(&table, nullptr, &d_, kOrders, 0), 0);
    ASSERT_EQ(dd::open_table(&table, kDb, kOrders, 0), 0);
    dd::close_dd_table(nullptr, &d_, kOrders);
    dd::close_table(kDb, kOrders);
    EXPECT_EQ(dd::forget_table(kDb, kOrders), 0);
    ASSERT_EQ(dd::open_dd_table(&table, nullptr, &d_, kOrders, 0), 0);
    EXPECT_EQ(kept(kOrders), table);
    EXPECT_EQ(dd::close_dd_table(nullptr, &d_, kOrders), 0);
    EXPECT_EQ(kept(kSysColumns), held);
    EXPECT_EQ(dd::cached_table(kDb, kSysColumns), held);
    EXPECT_NE(dd::cached_table(kMasterDatabaseId, kSysUsers), nullptr) << "another database's table";

    // Without an open dictionary the cache's idle tables of the database close all the same.
    ASSERT_EQ(dd::open_dd_table(&table, nullptr, &d_, kOrders, 0), 0);
    dd::close_table(kDb, kOrders);
    dd::leave_open_dictionary(kDb);
    EXPECT_EQ(dd::close_all_dd_tables(kDb), 0);
    EXPECT_EQ(dd::cached_table(kDb, kOrders), nullptr);
    dd::close_all_dic_tables(&d_);
    EXPECT_EQ(load_le32(entry(kOrders) + dic::kStatTableHandle), 0u);
}

TEST_F(DictionaryTablesTest, TableNamesDescribeUserTablesFromTheDictionary) {
    FileDescriptorBlock fdb;
    ASSERT_EQ(dd::table_names(kDb, kOrders, &fdb), 0);
    EXPECT_STREQ(fdb.name, kOrdersFile);
    EXPECT_STREQ(fdb.description, "Ann.Orders");
    EXPECT_EQ(fdb.object_id, static_cast<uint32_t>(kOrders));
    FileDescriptorBlock direct;
    ASSERT_EQ(dd::set_dd_table(&d_, kSysColumns, &direct), 0);
    EXPECT_STREQ(direct.description, "System.SysColumns");
    FileDescriptorBlock system;
    ASSERT_EQ(dd::table_names(kDb, kSysColumns, &system), 0);
    EXPECT_STREQ(direct.name, system.name);

    EXPECT_EQ(dd::table_names(kDb, 999, &fdb), make_result(kUnknownTable)) << "no such table";
    dd::leave_open_dictionary(kDb);
    EXPECT_EQ(dd::table_names(kDb, kOrders, &fdb), make_result(kUnknownTable, kOrders)) << "no dictionary";
    // The cache falls back on SysTables then.
    IsamTable* table = nullptr;
    ASSERT_EQ(dd::open_table(&table, kDb, kOrders, 0), 0);
    dd::close_table(kDb, kOrders);
}

TEST_F(DictionaryTablesTest, FindObjectSearchesTheDictionaryByOwnerAndName) {
    const struct {
        const char* owner;
        const char* name;
        Result32 result;
        uint32_t word;
    } cases[] = {
        {"Ann", "Orders", 0, table_word(kOrders)},
        {"ANN", "orders", 0, table_word(kOrders)},
        {"Ann", "NextOrder", 0, dic::object_word(dic::kKindDefault, 800)},
        {"Ann", "Order", make_result(kUnknownDatabaseObject), 0},
        {"Bob", "Orders", make_result(kUnknownDatabaseObject), 0},
        {"SYSTEM", "sysusers", 0, table_word(kSysUsers)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "." + c.name);
        uint32_t word = 0;
        EXPECT_EQ(dd::find_object(kDb, c.owner, c.name, &word), c.result);
        EXPECT_EQ(word, c.word);
    }
    uint32_t word = 0;
    dd::leave_open_dictionary(kDb);
    EXPECT_EQ(dd::find_object(kDb, "Ann", "Orders", &word), make_result(kUnknownDatabaseObject));
    EXPECT_EQ(dd::find_object(kDb, "System", "SysUsers", &word), 0);
}

// The process layer's descriptions and the blob row functions answer from the dictionary
// once the data server's start installed it, and a description of a database no
// longer open reads as no table.
TEST_F(DictionaryTablesTest, DescriptionsReachTheServerAndTheRowFunctions) {
    install_dictionary_tables();
    // The descriptions the connections hand out (the table's head).
    const auto describe = [](int32_t database, uint32_t word, TableDescription** out) {
        const void* found = nullptr;
        const ResultCode code = dd::describe_dictionary_table(database, word, &found);
        *out = static_cast<TableDescription*>(const_cast<void*>(found));
        return code;
    };
    TableDescription* orders = nullptr;
    ASSERT_EQ(describe(kDb, table_word(kOrders), &orders), 0);
    EXPECT_EQ(dd::dictionary_row_length(orders), length_);
    EXPECT_EQ(dd::dictionary_column_count(orders), 2);
    EXPECT_STREQ(dd::dictionary_table_name(orders), "Orders");
    EXPECT_TRUE(dd::dictionary_serial_default(orders));
    TableDescription* columns = nullptr;
    ASSERT_EQ(describe(kDb, table_word(kSysColumns), &columns), 0);
    EXPECT_FALSE(dd::dictionary_serial_default(columns));
    EXPECT_STREQ(dd::dictionary_table_name(columns), "SysColumns");
    TableDescription* none = nullptr;
    EXPECT_EQ(describe(kDb, dic::object_word(dic::kKindView, 1), &none), kServerNotImplemented);
    EXPECT_EQ(describe(77, table_word(kOrders), &none), kDatabaseNotOpen);
    EXPECT_EQ(describe(kDb, table_word(999), &none), kUnknownDatabaseObject);
    EXPECT_EQ(none, nullptr);

    // The row functions find the blob column at its place in the row.
    EXPECT_EQ(table_has_blobs(orders), 1);
    EXPECT_EQ(table_has_blobs(columns), 0);
    EXPECT_EQ(table_record_size(orders), length_);
    std::vector<uint8_t> row(length_, 0);
    std::vector<size_t> visited;
    auto visit = [](TransactionHandle, BlobReference* reference, int32_t database, void* data) -> ResultCode {
        static_cast<std::vector<size_t>*>(data)->push_back(reinterpret_cast<size_t>(reference));
        return database == kDb ? 0 : -1;
    };
    EXPECT_EQ(do_to_blobs_in_row(nullptr, orders, row.data(), visit, &visited, kDb), 0);
    ASSERT_EQ(visited.size(), 1u);
    EXPECT_EQ(visited[0], reinterpret_cast<size_t>(row.data() + offsets_[1][0]));
    row[offsets_[1][1]] = 1;
    visited.clear();
    EXPECT_EQ(do_to_blobs_in_row(nullptr, orders, row.data(), visit, &visited, kDb), 0);
    EXPECT_TRUE(visited.empty()) << "a NULL blob";

    // Not a table head of an open dictionary: nothing is read.
    const uint8_t* inside = reinterpret_cast<const uint8_t*>(orders) + dic::kKindPart;
    EXPECT_EQ(table_record_size(inside), 0);
    dd::leave_open_dictionary(kDb);
    EXPECT_EQ(dd::dictionary_row_length(orders), 0);
    EXPECT_EQ(table_has_blobs(orders), 0);
    EXPECT_STREQ(dd::dictionary_table_name(orders), "");
}

}  // namespace
}  // namespace qx::test
