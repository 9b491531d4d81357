// REORG TABLE end to end: on "Sales" the system client makes a table with an index,
// rows are written and half of them deleted through the storage layer, and REORG TABLE
// requests run their program over the data server (temporaries made and filled, the
// old files deleted, the new ones renamed into place, the backup mark, the checkpoint,
// the commit). The rows stay, the index equals a fresh one, both files shrink; refusals
// answer their code and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "isam/rows/row_operations.h"
#include "server/core/server_global.h"
#include "trans/sets/data_set.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/two_column_rows.h"
#include "tests/server/virtual_select.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

using Pair = std::pair<int32_t, int32_t>;

class EndToEndReorg : public UserDatabaseTest {
  protected:
    void SetUp() override {
        UserDatabaseTest::SetUp();
        make_sales();
        // Its row in the Master, where the program finds its id.
        ASSERT_EQ(as_server_statement([] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_sysdatabases(5, &error);
                      if (a == nullptr) return error;
                      error = dd::new_sysdatabase(a, kSales, "Sales", true, 1, "system");
                      dd::exit_sysdatabases(a);
                      return error;
                  }),
                  0);
        system_ = &system_client();
        open_database(*system_, "Sales", kSales);
    }
    int32_t make_table(const char* name) { return make_pair_table(*system_, name, &file_); }
    static void delete_odd(int32_t table, int32_t count) {
        ASSERT_EQ(as_server_statement([&] { return delete_odd_rows(kSales, table, count); }), 0);
    }
    // REORG TABLE of system's table; the whole error of its answer.
    static std::vector<uint8_t> reorg_request(const char* database, const char* table) {
        return make_request(kStmtReorgTable, 0, sh::kBody + 100, [&](uint8_t* r) {
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody), database, 31);
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody + 32), "system", 31);
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody + 64), table, 31);
            store_le32(r + sh::kBody + 96, 1);
        });
    }
    static Result32 reorg(TestClient& client, const char* database, const char* table) {
        EXPECT_TRUE(client.request(reorg_request(database, table)));
        return whole_error(client);
    }
    static std::vector<Pair> by_index(int32_t table) {
        std::vector<Pair> pairs;
        int indexes = 0;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kSales, table, &pairs, &indexes); }), 0);
        EXPECT_EQ(indexes, 1);
        return pairs;
    }
    // Sizes of the table's two files, cached pages written first.
    std::pair<uintmax_t, uintmax_t> file_sizes() const {
        EXPECT_EQ(as_server_statement([] { return make_result(rm_flush_db(kSales)); }), 0);
        const std::string base = install_.path("logs/Sales/" + file_);
        return {std::filesystem::file_size(base + ".dat"), std::filesystem::file_size(base + ".ind")};
    }
    TestClient* system_ = nullptr;
    std::string file_;
};

TEST_F(EndToEndReorg, keeps_the_rows_rebuilds_the_index_shrinks_both_files_and_marks_the_table) {
    const int32_t table = make_table("orders");
    std::vector<Pair> rows;
    for (int32_t i = 0; i < 4000; ++i) rows.emplace_back(i, (i * 7919) % 1000);
    write_rows(table, rows);
    delete_odd(table, 4000);
    std::vector<Pair> kept;
    for (const Pair& p : rows) {
        if (p.first % 2 == 0) kept.push_back(p);
    }
    ASSERT_EQ(by_index(table), kept);
    const auto before = file_sizes();
    const std::vector<std::string> files = sales_files();
    EXPECT_EQ(backup_mark(table, 0), 0);

    EXPECT_EQ(reorg(*system_, "Sales", "orders"), 0);
    EXPECT_EQ(system_->type(), sa::kResNoData);
    EXPECT_EQ(by_index(table), kept);
    const auto after = file_sizes();
    EXPECT_LT(after.first, before.first);
    EXPECT_LT(after.second, before.second);
    EXPECT_EQ(sales_files(), files) << "no temporary left beside the table's files";
    EXPECT_EQ(backup_mark(table), 1) << "the table needs a backup";
    EXPECT_TRUE(loads_equal());

    // Once more in one-tick slices: the same rows, files no larger.
    server_global.time_slice = 1;
    EXPECT_EQ(reorg(*system_, "Sales", "orders"), 0);
    server_global.time_slice = kDefaultTimeSlice;
    EXPECT_EQ(by_index(table), kept);
    const auto again = file_sizes();
    EXPECT_LE(again.first, after.first);
    EXPECT_LE(again.second, after.second);
}

TEST_F(EndToEndReorg, refusals_change_nothing) {
    ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kSales, {{"bob", "bob", "bobpass1"}})));
    ASSERT_EQ(system_->error(), 0);
    const int32_t table = make_table("orders");
    write_rows(table, {{1, 30}, {2, 10}, {3, 20}});
    const std::vector<std::string> files = sales_files();
    EXPECT_EQ(result_primary(reorg(*system_, "Sales", "missing")), kUnknownTable);
    EXPECT_EQ(result_primary(reorg(*system_, "Nowhere", "orders")), kDatabaseNotOpen);
    ASSERT_TRUE(system_->request(make_request(kStmtBegin, 0, 48)));
    ASSERT_EQ(system_->error(), 0);
    EXPECT_EQ(result_primary(reorg(*system_, "Sales", "orders")), kUnsupportedInTransaction);
    ASSERT_TRUE(system_->request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(system_->error(), 0) << "the user transaction stays";

    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    EXPECT_EQ(result_primary(reorg(bob, "Sales", "orders")), kDatabaseNotOpen) << "the database is not open";
    open_as_user(bob, "Sales", kSales);
    EXPECT_EQ(reorg(bob, "Sales", "orders"), make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired))
        << "the client's flag is no right";
    EXPECT_EQ(sales_files(), files);
    EXPECT_EQ(by_index(table), (std::vector<Pair>{{1, 30}, {2, 10}, {3, 20}}));
}

// While REORG TABLE or CREATE INDEX runs (one-tick slices), a SELECT of SysProcesses
// from another connection shows its statement's progress: records of the table done of
// its records, rising; once it has ended no process shows any.
TEST_F(EndToEndReorg, long_work_shows_its_progress_through_sysprocesses_while_it_runs) {
    // Enough records that the work spans many slices however fast the machine runs.
    constexpr int32_t kRecords = 10000;
    const int32_t table = make_table("orders");
    std::vector<Pair> rows;
    for (int32_t i = 0; i < kRecords; ++i) rows.emplace_back(i, i % 100);
    write_rows(table, rows);
    TestClient& watcher = system_client();
    const auto progress = [&] {
        std::vector<Row> shown;
        for (const Row& r : select_virtual(watcher, kSysProcesses, {"Statement", "Done", "Total"})) {
            if (r[2] != kNull) shown.push_back(r);
        }
        return shown;
    };
    struct Work {
        const char* statement;
        std::vector<uint8_t> image;
    };
    Work works[] = {{"REORG_TABLE", reorg_request("Sales", "orders")},
                    {"CREATE_INDEX", sent(create_index(kSales, "orders_b", 1, table, {2}, 0))}};
    for (Work& work : works) {
        SCOPED_TRACE(work.statement);
        server_global.time_slice = 1;
        ASSERT_EQ(system_->send(work.image), 0);
        std::vector<Row> seen;
        // A SELECT every few passes of the server until the statement has answered.
        for (int i = 0; i < 2000 && system_->answered == 0; ++i) {
            for (const Row& r : progress()) seen.push_back(r);
            serve_until([&] { return system_->answered != 0; }, 10);
        }
        ASSERT_TRUE(serve_until([&] { return system_->answered != 0; }));
        server_global.time_slice = kDefaultTimeSlice;
        EXPECT_EQ(whole_error(*system_), 0);
        ASSERT_FALSE(seen.empty()) << "read while it ran";
        long done = 0;
        for (const Row& r : seen) {
            EXPECT_EQ(r[0], work.statement);
            EXPECT_EQ(r[2], std::to_string(kRecords)) << "the table's records";
            EXPECT_GE(std::stol(r[1]), done) << "rising";
            done = std::stol(r[1]);
            EXPECT_LE(done, kRecords);
        }
        EXPECT_GT(done, 0);
        EXPECT_TRUE(progress().empty()) << "none once it ended";
    }
}

// A data server without a name of its own (application type 2) keeps no backups: the
// program leaves the table's backup mark as it was.
TEST_F(EndToEndReorg, a_data_server_without_a_name_of_its_own_sets_no_backup_mark) {
    const int32_t table = make_table("orders");
    write_rows(table, {{1, 30}, {2, 10}});
    EXPECT_EQ(backup_mark(table, 0), 0);
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppUnnamedDataServer;
    const Result32 error = reorg(*system_, "Sales", "orders");
    sql_what_am_i = kind;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(backup_mark(table), 0);
    EXPECT_EQ(reorg(*system_, "Sales", "orders"), 0);
    EXPECT_EQ(backup_mark(table), 1) << "a named data server marks it";
}

}  // namespace
}  // namespace qx::test
