// A batch of INSERTs in one user transaction, with the server's row locking on, by a
// statement that asks for row locks and by one that does not: row locks run every row
// in a second transaction of its own (one transaction number each) with an entry in
// the user's logical undo log; without them the rows go in at table level inside the
// user transaction, which then holds both files of the table in X. Either batch rolled
// back leaves the table and its index as they were; committed, the rows are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "tests/server/insert_request.h"
#include "tests/server/two_column_rows.h"
#include "tests/server/user_database_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

using Pair = std::pair<int32_t, int32_t>;

class InsertLockLevel : public UserDatabaseTest {
  protected:
    void SetUp() override {
        UserDatabaseTest::SetUp();
        make_sales();
        client_ = &system_client();
        open_database(*client_, "Sales", kSales);
        std::string file;
        table_ = make_pair_table(*client_, "batch", &file);
        write_rows(table_, {{1, 10}, {2, 20}, {3, 30}});
        server_global.flags |= kServerRowLocking;
    }
    void TearDown() override {
        server_global.flags &= static_cast<uint8_t>(~kServerRowLocking);
        UserDatabaseTest::TearDown();
    }
    void statement(uint8_t code) {
        ASSERT_TRUE(client_->request(make_request(code, 0, 48)));
        ASSERT_EQ(client_->error(), 0) << "statement " << int{code};
    }
    // INSERT of (a, b), asking for row locks or not (the row is built beforehand: that
    // is a statement of its own).
    std::vector<uint8_t> insert(int32_t a, int32_t b, bool row_locks) const {
        std::vector<uint8_t> row;
        EXPECT_EQ(as_server_statement([&] { return pair_row(kSales, table_, a, b, &row); }), 0);
        std::vector<uint8_t> request =
            insert_request(kSales, dic::object_word(dic::kKindTable, static_cast<uint32_t>(table_)), row);
        request[statement_header::kRowLocking] = row_locks ? 1 : 0;
        return request;
    }
    // The rows by the unique index on a, each also found by its key; the data file's
    // live items, which must be as many.
    std::vector<Pair> rows() const {
        std::vector<Pair> pairs;
        int indexes = 0;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kSales, table_, &pairs, &indexes); }), 0);
        EXPECT_EQ(indexes, 1);
        EXPECT_EQ(as_server_statement([&] {
                      IsamTable* t = nullptr;
                      const Result32 code = dd::open_table(&t, kSales, table_, 0);
                      if (code != 0) return code;
                      EXPECT_EQ(t->data_file->items, pairs.size()) << "data items against index entries";
                      std::vector<uint8_t> row(t->record_length);
                      for (const Pair& p : pairs) {
                          uint8_t key[4];
                          store_le32(key, static_cast<uint32_t>(p.first));
                          EXPECT_EQ(IsRead(t, key, 0, row.data()), 1) << "key " << p.first;
                      }
                      dd::close_table(kSales, table_);
                      return Result32{0};
                  }),
                  0);
        return pairs;
    }
    // The set-lock modes the transaction holds on the table's data and index files.
    std::pair<int, int> file_locks(TransactionHandle handle) const {
        std::pair<int, int> modes{-1, -1};
        EXPECT_EQ(as_server_statement([&] {
                      IsamTable* t = nullptr;
                      const Result32 code = dd::open_table(&t, kSales, table_, 0);
                      if (code != 0) return code;
                      modes = {static_cast<int>(set_lock(handle, t->data_file->set_id)),
                               static_cast<int>(set_lock(handle, t->index_file->set_id))};
                      dd::close_table(kSales, table_);
                      return Result32{0};
                  }),
                  0);
        return modes;
    }
    TransactionHandle user_transaction() const {
        const ServerProcess* process = process_of(*client_);
        return process != nullptr ? connection_user_transaction(process->connection) : kNoTransaction;
    }

    TestClient* client_ = nullptr;
    int32_t table_ = 0;
};

TEST_F(InsertLockLevel, a_batch_without_row_locks_runs_in_the_user_transaction_and_rolls_back_whole) {
    constexpr int32_t kRows = 60;
    const std::vector<Pair> before = {{1, 10}, {2, 20}, {3, 30}};
    ASSERT_EQ(rows(), before);
    struct Case {
        const char* name;
        bool row_locks;
        bool commit;
    };
    const Case cases[] = {
        {"row locks, rolled back", true, false},
        {"table level, rolled back", false, false},
        {"table level, committed", false, true},
    };
    std::vector<Pair> expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Descending keys: every row goes in at the front of the index.
        std::vector<std::vector<uint8_t>> inserts;
        for (int32_t i = 0; i < kRows; ++i) inserts.push_back(insert(1000 - i, i, c.row_locks));
        statement(kStmtBegin);
        const TransactionHandle user = user_transaction();
        ASSERT_NE(user, kNoTransaction);
        const uint32_t first_number = tm_next_number();
        for (const std::vector<uint8_t>& request : inserts) {
            ASSERT_TRUE(client_->request(request));
            ASSERT_EQ(whole_error(*client_), 0);
        }
        EXPECT_EQ(tm_next_number() - first_number, c.row_locks ? uint32_t{kRows} : 0u)
            << "transactions begun by the batch";
        EXPECT_EQ(user_transaction(), user);
        const std::pair<int, int> locks = file_locks(user);
        if (c.row_locks) {
            EXPECT_LT(locks.first, 5) << "row locks leave the data file shared";
        } else {
            EXPECT_EQ(locks, (std::pair<int, int>{5, 5})) << "table level: both files in X";
        }
        EXPECT_EQ(rows().size(), expected.size() + kRows) << "the batch is visible to its transaction";
        statement(c.commit ? kStmtCommit : kStmtRollback);
        if (c.commit) {
            for (int32_t i = 0; i < kRows; ++i) expected.emplace_back(1000 - i, i);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows(), expected);
    }
}

}  // namespace
}  // namespace qx::test
