// Reading rows in file and key order, SysTables and SysDatabases rows, and looking
// databases up by name and id.
#include <gtest/gtest.h>

#include <algorithm>

#include "datadic/access/table_errors.h"
#include "tests/datadic/dictionary_fixture.h"

namespace qx::test {
namespace {

// Checks how system table rows are written and then read back: in file order, in key order, and by
// database name or id. Each test creates the system tables it needs, opens an accessor with an
// init function, moves it with the first, next and find calls, and reads columns of the row it
// stands on. Accessors are closed before the transaction around them is committed. The read calls
// return 1 for a row and 0 for none, and only error_ tells an ordinary end from a failure, so the
// tests check both.
class Reading : public DictionaryTest {
  protected:
    // SysTables rows of the given ids, committed, in this order.
    void insert_tables(const std::vector<int32_t>& ids) {
        begin_current();
        dd::SystemTableAccessor* a = dd::init_systables(kMasterDatabaseId, 5, &error_);
        // An ASSERT needs a function returning void and leaves only this helper, not the test that
        // called it.
        ASSERT_NE(a, nullptr);
        for (int32_t id : ids) {
            const std::string file = "T" + std::to_string(id);
            ASSERT_EQ(dd::new_systable(a, id, file.c_str(), 3, 0), 0);
        }
        dd::exit_systables(a);
        commit_current();
    }
    Result32 error_ = 0;
};

TEST_F(Reading, file_order_gives_each_row_once_and_a_keyed_read_continues_in_key_order) {
    create_system_tables(kMasterDatabaseId, kSysDatabases);
    // The ids are out of order on purpose: file order and key order then give different sequences,
    // and the test can tell which one it was given.
    const std::vector<int32_t> ids = {50, 30, 90, 10, 70};
    insert_tables(ids);
    dd::SystemTableAccessor* a = dd::init_systables(kMasterDatabaseId, 0, &error_);
    ASSERT_NE(a, nullptr);
    std::vector<int32_t> seen;
    for (int found = dd::first_row(a, &error_); found == 1; found = dd::next_row(a, &error_)) {
        seen.push_back(dd::get_int_col(a, dd::kKeyId, &error_));
    }
    // The loop also stops on a failure; the 0 here shows that it stopped at the end of the rows.
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(seen, ids) << "file order is insertion order for a new file";

    const int32_t key = 30;
    // The keyed read loads row 30 and leaves the position there. next_row then continues along the
    // index with 50, 70, 90: 30 itself is not repeated, and 10 lies before it.
    ASSERT_EQ(dd::find_row(a, 0, &key, &error_), 1);
    seen.clear();
    while (dd::next_row(a, &error_) == 1) seen.push_back(dd::get_int_col(a, dd::kKeyId, &error_));
    EXPECT_EQ(error_, 0) << "the end of the index is no error";
    EXPECT_EQ(seen, (std::vector<int32_t>{50, 70, 90}));

    // A sequential read of an accessor positioned by key gives nothing.
    ASSERT_EQ(dd::find_row(a, 0, &key, &error_), 1);
    int32_t id = 0;
    char file[dd::kTableFileNameSize];
    EXPECT_EQ(dd::next_systable(a, &id, file, &error_), 0);
    EXPECT_EQ(error_, make_result(-1));
    // The reset drops the position by key, so the next sequential read starts over at the first
    // row of the file, 50, and not after 30.
    dd::reset_systables(a);
    ASSERT_EQ(dd::next_systable(a, &id, file, &error_), 1);
    EXPECT_EQ(id, 50);
    EXPECT_STREQ(file, "T50");

    const int32_t missing = 31;
    // A value that is not 0 goes in, so the 0 afterwards shows that find_row clears the error: a
    // key that is not there is no failure.
    error_ = -5;
    EXPECT_EQ(dd::find_row(a, 0, &missing, &error_), 0);
    EXPECT_EQ(error_, 0);
    dd::exit_systables(a);
}

TEST_F(Reading, new_systable_writes_the_flags_and_null_statistics) {
    create_system_tables(kMasterDatabaseId, kSysTables);
    insert_tables({40});
    begin_current();
    dd::SystemTableAccessor* a = dd::init_systables(kMasterDatabaseId, 5, &error_);
    const int32_t key = 40;
    ASSERT_EQ(dd::find_row(a, 0, &key, &error_), 1);
    char type[8];
    dd::get_str_col(a, dd::kKeyObjectType, type, sizeof type);
    EXPECT_STREQ(type, "Tab");
    EXPECT_EQ(dd::get_int_col(a, dd::kKeyPlainColumns, &error_), 3);
    // A new row starts with its backup pending; update_systable with 0 clears that below.
    EXPECT_EQ(dd::get_int_col(a, dd::kKeyBackupPending, &error_), 1);
    EXPECT_EQ(dd::get_int_col(a, dd::kKeyTableFlag1, &error_), 0);
    // The layout is worked out here so that the null bytes can be read straight from the
    // accessor's row. Places 8 to 14 are the seven statistics columns, and a 1 marks each as null.
    ColumnPlace places[15];
    lay_out_table(kSysTables, places);
    for (int i = 8; i < 15; ++i) EXPECT_EQ(a->row[places[i].null], 1) << "statistics column " << i;
    ASSERT_EQ(dd::update_systable(a, 0), 0);
    // Finding the row again loads it anew, so the flag is checked as stored and not as left in the
    // accessor.
    ASSERT_EQ(dd::find_row(a, 0, &key, &error_), 1);
    EXPECT_EQ(dd::get_int_col(a, dd::kKeyBackupPending, &error_), 0);
    dd::exit_systables(a);
    commit_current();
}

TEST_F(Reading, databases_are_found_by_name_or_id_and_the_master_without_its_table) {
    // The name is both input and output: the lookup overwrites it with the stored spelling, so it
    // needs a full-size buffer, not a literal.
    char name[kObjectNameSize] = "master";
    int32_t id = 0;
    char path[dd::kDatabasePathSize];
    int32_t flag = 9;
    ASSERT_EQ(dd::find_database(name, &id, path, &flag), 0);
    EXPECT_STREQ(name, "Master");
    EXPECT_STREQ(path, "Master");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(dd::isam_cache.in_use, 0u) << "SysDatabases was not opened";
    // An empty name makes the id the search key. Elsewhere the id is set to 0 to search by name,
    // since the call before left its own id there.
    name[0] = '\0';
    id = 1;
    ASSERT_EQ(dd::find_database(name, &id, path, &flag), 0);
    EXPECT_STREQ(name, "Master");

    // Without SysDatabases files the lookup fails with its secondary code.
    std::strcpy(name, "Sales");
    id = 0;
    EXPECT_EQ(result_secondary(dd::find_database(name, &id, path, &flag)), kSysDatabasesError);

    create_system_tables(kMasterDatabaseId, kSysDatabases);
    begin_current();
    dd::SystemTableAccessor* a = dd::init_sysdatabases(5, &error_);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(dd::new_sysdatabase(a, 3, "Sales", true, 5, "ann"), 0);
    ASSERT_EQ(dd::new_sysdatabase(a, 4, "Accounts", false, 5, "bob"), 0);
    char remark[130];
    // The new row is still the accessor's current row, so its remark can be read without a find.
    dd::get_str_col(a, dd::kKeyRemark, remark, sizeof remark);
    EXPECT_STREQ(remark, "User database mounted by bob.");
    dd::exit_sysdatabases(a);
    commit_current();

    begin_current();
    a = dd::init_sysdatabases(3, &error_);
    // Names match whatever their case, and the stored spelling replaces the one passed in: sales
    // comes back as Sales.
    std::strcpy(name, "sales");
    id = 0;
    ASSERT_EQ(dd::find_sysdatabase(a, name, &id), 0);
    EXPECT_STREQ(name, "Sales");
    EXPECT_EQ(id, 3);
    name[0] = '\0';
    id = 4;
    ASSERT_EQ(dd::find_sysdatabase(a, name, &id), 0);
    EXPECT_STREQ(name, "Accounts");
    std::strcpy(name, "Nowhere");
    id = 0;
    EXPECT_EQ(dd::find_sysdatabase(a, name, &id), make_result(kUnknownDatabase));
    id = 77;
    EXPECT_EQ(dd::find_sysdatabase(a, name, &id), make_result(kUnknownDatabase));
    dd::exit_sysdatabases(a);
    commit_current();

    begin_current();
    std::strcpy(name, "SALES");
    id = 0;
    ASSERT_EQ(dd::find_database(name, &id, path, &flag), 0);
    EXPECT_EQ(id, 3);
    EXPECT_STREQ(path, "Sales");
    EXPECT_EQ(flag, 0);
    commit_current();
}

TEST_F(Reading, an_empty_table_ends_at_once_and_a_virtual_table_has_columns_only) {
    create_system_tables(kMasterDatabaseId, kSysTables);
    dd::SystemTableAccessor* a = accessor(kMasterDatabaseId, kSysUsers, 0);
    error_ = -5;
    EXPECT_EQ(dd::first_row(a, &error_), 0);
    EXPECT_EQ(error_, 0);
    // A table without a row description still opens and scans; it only lacks columns to address by
    // key.
    EXPECT_EQ(a->columns, nullptr) << "SysUsers has no row description";
    dd::exit_table(a);

    dd::SystemTableAccessor* v = accessor(kMasterDatabaseId, kSysConnections, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->table, nullptr);
    EXPECT_GT(dd::table_row_size(v), 0u);
    // With no table behind it the accessor still has a row buffer, so a column can be set and read
    // back there.
    EXPECT_EQ(dd::set_str_col(v, 42, "host"), 1);
    char host[8];
    EXPECT_EQ(dd::get_str_col(v, 42, host, sizeof host), 0);
    EXPECT_STREQ(host, "host");
    // SysUsers was closed above but stays cached, and the virtual table takes no slot.
    EXPECT_EQ(dd::isam_cache.in_use, 1u) << "only SysUsers is cached";
    dd::exit_table(v);

    Result32 error = 0;
    // Looking for table 36 opens SysTables, which then stays cached. The failed open returns null,
    // so there is no accessor to close.
    EXPECT_EQ(dd::init_table(kMasterDatabaseId, 36, 0, &error), nullptr) << "a user table SysTables lacks";
    EXPECT_EQ(error, make_result(kUnknownTable));
    EXPECT_EQ(dd::isam_cache.in_use, 2u) << "SysUsers and SysTables, no slot for 36";
    // Both slots count as in use and also as idle: the tables remain cached while no accessor
    // holds them.
    EXPECT_EQ(dd::isam_cache.idle, 2u);
}

}  // namespace
}  // namespace qx::test
