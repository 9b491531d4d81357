// The records of the administrative statements over a real data server: ids of new
// SysPartitions rows of the Master, error rows of its real data sets, and SERVER
// ERROR answered to a client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/log/device_file_errors.h"
#include "common/process/ticks_and_wait.h"
#include "datadic/access/accessor.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/error_registry.h"
#include "server/answers/error_answers.h"
#include "server/connections/server_com.h"
#include "server/statements/statement_queue.h"
#include "server/transactions/server_errors.h"
#include "server/core/server_global.h"
#include "server/transactions/partition_ids.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

// Checks SysPartitions id allocation, the layout of error rows and the SERVER ERROR answer against
// a Master database that the tests create themselves. Dictionary work runs in lambdas given to
// as_server_statement, whose result decides whether the transaction commits. The id tests add rows
// and compare the ids returned; the error tests register an error on the real set of SysPartitions
// and read the resulting row byte by byte. Steps share server_global, which holds the last id
// given and the current process. make_first_databases has to run before a step that needs
// SysPartitions to open.
class PartitionIds : public DispatchTest {
  protected:
    // Adds a SysPartitions row of that id in a committed transaction.
    void add_partition(int32_t id) {
        // An ASSERT in a helper returns from the helper alone: a row that could not be added is
        // reported with its id, but the calling test goes on.
        ASSERT_EQ(as_server_statement([&]() -> Result32 {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysPartitions, 5, &error);
                      if (a == nullptr) return error;
                      dd::clear_row(a);
                      dd::set_int_col(a, 1, id);
                      dd::set_int_col(a, 13, 2);
                      dd::set_int_col(a, 18, 0);
                      for (int key : {19, 20, 21}) dd::set_int_col(a, key, 1);
                      dd::set_str_col(a, 22, "Automatic");
                      dd::set_int_col(a, 23, 1);
                      dd::set_int_col(a, 24, 0);
                      // The result is kept instead of returned at once, so that exit_table also
                      // runs when the row is refused.
                      error = dd::new_row(a);
                      dd::exit_table(a);
                      return error;
                  }),
                  0)
            << id;
    }
    // next_database_location_id in a server transaction that commits, or rolls back
    // when `roll_back`.
    static int32_t next_id(Result32* error, bool roll_back = false) {
        // Differs from the 0 of a failed scan, so a lambda that did not run cannot pass for one.
        int32_t id = -1;
        as_server_statement([&]() -> Result32 {
            id = next_database_location_id(error);
            // The id is already stored outside the lambda, so the caller still sees it when the
            // error result undoes the transaction.
            return roll_back ? make_result(kDeadlock) : 0;
        });
        return id;
    }
};

TEST_F(PartitionIds, first_id_is_the_highest_plus_one_then_counts_without_scanning) {
    make_first_databases();  // SysPartitions holds id 1
    // 7 goes in before 3, so the highest id is not in the last row added: with ids 1, 7 and 3 the
    // next one is 8, where the last row plus one would give 4.
    add_partition(7);
    add_partition(3);
    // Starts non-zero to prove that a successful call clears it.
    Result32 error = 1;
    EXPECT_EQ(next_id(&error), 8);
    EXPECT_EQ(error, 0);
    add_partition(50);  // not read again
    EXPECT_EQ(next_id(&error), 9);
    // The count lives in server_global, outside the transaction: 10 is used up although its
    // transaction rolls back, and the next call gives 11.
    EXPECT_EQ(next_id(&error, true), 10);
    EXPECT_EQ(next_id(&error), 11) << "an id of a rolled-back transaction is not reused";
    EXPECT_EQ(server_global.sys_database_location_id, 11);
}

TEST_F(PartitionIds, a_failed_scan_gives_zero_remembers_nothing_and_is_tried_again) {
    Result32 error = 0;
    EXPECT_EQ(next_id(&error), 0) << "no Master yet";
    EXPECT_NE(error, 0);
    // The remembered id stays 0 after a failure, so the next call scans again and finds id 1,
    // which gives 2.
    EXPECT_EQ(server_global.sys_database_location_id, 0);
    make_first_databases();
    EXPECT_EQ(next_id(&error), 2);
    EXPECT_EQ(error, 0);
}

TEST_F(PartitionIds, a_failed_write_on_a_master_data_file_fills_an_error_row) {
    make_first_databases();
    Result32 id = 0;
    std::string file;
    ASSERT_EQ(as_server_statement([&]() -> Result32 {
                  IsamTable* table = nullptr;
                  const Result32 opened = dd::open_table(&table, kMasterDatabaseId, kSysPartitions, 0);
                  if (opened != 0) return opened;
                  const uint32_t set = table->data_file->set_id;
                  // Copied into a string while the table is open, because the descriptor belongs
                  // to the data set.
                  file = rm_get_fdp(set)->name;
                  // The offset 12288 and the length 4096 must come back unchanged at bytes 60 and
                  // 64 of the row.
                  id = rm_set_error(set, kSystemIoError, kOpWrite, 12288, 4096);
                  dd::close_table(kMasterDatabaseId, kSysPartitions);
                  return 0;
              }),
              0);
    uint8_t row[336];
    // The id returned by rm_set_error becomes the primary code of a result, and set_error_row
    // finds the registered error by it.
    set_error_row(make_result(static_cast<ResultCode>(id)), row);
    EXPECT_EQ(static_cast<int16_t>(load_le16(row + 0)), kSystemIoError);
    EXPECT_EQ(static_cast<int16_t>(load_le16(row + 4)), 0) << "the secondary was the system code";
    EXPECT_EQ(static_cast<int16_t>(load_le16(row + 6)), kSystemIoError);
    EXPECT_EQ(row[9], 0) << "Time";
    // Strings in the row are counted: a 16-bit length, here at byte 18, and the characters right
    // after it at byte 20.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + 20), load_le16(row + 18)), "Write");
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 60)), 12288);
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 64)), 4096);
    EXPECT_EQ(row[71], 0);
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 72)), kMasterDatabaseId);
    std::string folder = device_folder_path(1);
    // With the closing slash the prefix check below cannot accept a sibling folder whose name
    // merely begins with the same characters.
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string name(reinterpret_cast<const char*>(row + 78), load_le16(row + 76));
    EXPECT_EQ(name.substr(0, folder.size()), folder);
    EXPECT_NE(name.find(file), std::string::npos) << name << " names " << file;
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

class ServerErrorStatement : public DispatchTest {};

// SERVER ERROR as the administrative statements will run it: the client's token-list
// request taken from the queue by a real ServerProcess, which server_error answers.
TEST_F(ServerErrorStatement, a_client_receives_the_recent_errors_as_an_error_cursor) {
    make_first_databases();
    TestClient& client = logged_in_client();
    ASSERT_EQ(as_server_statement([&]() -> Result32 {
                  IsamTable* table = nullptr;
                  const Result32 opened = dd::open_table(&table, kMasterDatabaseId, kSysPartitions, 0);
                  if (opened != 0) return opened;
                  rm_set_error(table->data_file->set_id, kSystemIoError, kOpRead, 512, 2048);
                  dd::close_table(kMasterDatabaseId, kSysPartitions);
                  return 0;
              }),
              0);
    // Registered after the read error, so it has to be the first row of the answer.
    reg_primary_error(kDeadlock);
    std::vector<uint8_t> image = make_request(kStmtLogin, 1, 64, [](uint8_t* r) {
        store_le32(r + statement_header::kAnswerSize, 66436);
    });
    ASSERT_EQ(client.send(image), 0);
    StatementEntry* entry = nullptr;
    // Network completions only: the statement waits in the queue, undispatched.
    for (int pass = 0; pass < 1000 && entry == nullptr; ++pass) {
        // The loop is bounded, so a request that gets lost fails the assertion below instead of
        // hanging the test.
        ServiceCom(get_ticks());
        entry = get_statement_queue_entry();
    }
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->process, nullptr);
    // server_error gets neither process nor statement as an argument; the current process tells it
    // whom to answer.
    server_global.current_process = entry->process;
    // Done by hand here, since the entry was taken from the queue without going through the
    // dispatch.
    correct_reserve_after_receiving(entry->statement);
    ASSERT_EQ(server_error(kServerErrorForm, "lasterrors"), 0);
    server_global.current_process = nullptr;
    ASSERT_TRUE(serve_until([&] { return client.answered != 0; }));
    const uint8_t* a = client.answer.data();
    // Two rows of 336 bytes and 488 bytes around them make 1160; the rows begin at byte 40.
    ASSERT_EQ(client.answer_length, 488u + 2 * 336u);
    EXPECT_EQ(a[22], 4);
    EXPECT_EQ(load_le16(a + 34), 2);
    EXPECT_EQ(static_cast<int16_t>(load_le16(a + 40)), kDeadlock) << "the newest first";
    // The second row, at byte 376, is the older read error.
    const uint8_t* row = a + 40 + 336;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + 20), load_le16(row + 18)), "Read");
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 60)), 512);
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 64)), 2048);
    EXPECT_EQ(static_cast<int32_t>(load_le32(row + 72)), kMasterDatabaseId);
    // The cursor name stands 8 bytes after the last row, at byte 720, and is read up to its
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 40 + 2 * 336 + 8)), "lasterrors");
}

}  // namespace
}  // namespace qx::test
