// OPEN TABLE over the installed server: requests of "mem" clients in user transactions
// of "Sales", the locks held on the table's two files read from the lock manager, a
// conflicting OPEN TABLE waiting for the holder's COMMIT, the refusals, and FOR IMPORT
// committed and rolled back with rows inserted after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/files/table_files.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/transactions/table_opening.h"
#include "tests/server/error_cursor_rows.h"
#include "tests/server/insert_request.h"
#include "tests/server/two_column_rows.h"
#include "tests/server/user_database_fixture.h"
#include "tests/trans/crash_sim.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace body = open_table_body;

using Pair = std::pair<int32_t, int32_t>;

// What the table's two files hold for a transaction.
struct FileState {
    int data_lock = 0;  // the set-lock mode held, 0 none
    int index_lock = 0;
    int data_logging_off = 0;  // logging-off requests standing
    int index_logging_off = 0;

    // Compares the four fields at once, so one EXPECT_EQ against a FileState covers both locks and
    // both logging counters, and FileState{} stands for a table that is neither locked nor
    // suspended.
    bool operator==(const FileState&) const = default;
};

// gtest finds this operator through the type's namespace and prints a mismatch as, for example,
// {locks 5/5, logging off 1/1}, data file first, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const FileState& s) {
    return out << "{locks " << s.data_lock << "/" << s.index_lock << ", logging off "
               << s.data_logging_off << "/" << s.index_logging_off << "}";
}

// Each test starts with a system client that has Sales open and a table "orders" with the rows
// (1,10), (2,20), (3,30). The tests send requests through clients, then call files() and rows() to
// look at the server's own state, which the answers alone do not show.
class OpenTable : public UserDatabaseTest {
  protected:
    // The order matters: the database must exist before the client opens it, and table_ must be
    // set by make_pair_table before write_rows can fill that table.
    void SetUp() override {
        UserDatabaseTest::SetUp();
        make_sales();
        system_ = &system_client();
        open_database(*system_, "Sales", kSales);
        table_ = make_pair_table(*system_, "orders", &file_);
        write_rows(table_, {{1, 10}, {2, 20}, {3, 30}});
    }
    // One test sets the row-locking bit in the global server flags. Clearing it here, rather than
    // at the end of that test, keeps the bit from reaching later tests even when an assertion ends
    // the test early.
    void TearDown() override {
        server_global.flags &= static_cast<uint8_t>(~kServerRowLocking);
        UserDatabaseTest::TearDown();
    }
    // A request names its object by kind and id in one word. The refusal test builds the same id
    // with the view kind to show that the kind counts too.
    static uint32_t word(int32_t table) {
        return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
    }
    // Sharing and access travel as two separate bytes, so a test can send combinations outside the
    // named constants. The row-locking byte belongs to the statement header, not to the body of
    // OPEN TABLE.
    static std::vector<uint8_t> open_request(uint32_t table_word, uint8_t sharing, uint8_t access,
                                             int32_t database = kSales, bool row_locking = false) {
        return make_request(kStmtOpenTable, 0, 60, [&](uint8_t* r) {
            r[statement_header::kRowLocking] = row_locking ? 1 : 0;
            store_le32(r + body::kDatabase, static_cast<uint32_t>(database));
            store_le32(r + body::kTable, table_word);
            r[body::kSharing] = sharing;
            r[body::kAccess] = access;
        });
    }
    // The whole error of OPEN TABLE's answer.
    static Result32 open(TestClient& client, uint8_t sharing, uint8_t access, uint32_t table_word) {
        // EXPECT instead of ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns a Result32.
        EXPECT_TRUE(client.request(open_request(table_word, sharing, access)));
        EXPECT_EQ(client.type(), sa::kResNoData);
        return whole_error(client);
    }
    // The short form for the fixture's own table; the static overload takes an object word for
    // another table, a view or an id that does not exist.
    Result32 open(TestClient& client, uint8_t sharing, uint8_t access) const {
        return open(client, sharing, access, word(table_));
    }
    // For statements without a body: BEGIN, COMMIT and ROLLBACK. A failing ASSERT leaves this
    // helper, not the calling test, which goes on with the failure recorded.
    static void statement(TestClient& client, uint8_t code) {
        ASSERT_TRUE(client.request(make_request(code, 0, 48)));
        ASSERT_EQ(client.error(), 0) << "statement " << int{code};
    }
    // BEGIN whose transaction waits for locks `wait` (0 not at all, 0xFFFFFFFF without limit).
    static void begin(TestClient& client, uint32_t wait) {
        ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48, [&](uint8_t* r) {
            store_le32(r + statement_header::kLockWaitLimit, wait);
        })));
        ASSERT_EQ(client.error(), 0);
    }
    // Reads the handle from the server's connection, not from an answer. A client without a
    // process, or a connection without a user transaction, gives kNoTransaction, which the tests
    // use to see that a transaction has ended.
    static TransactionHandle transaction_of(const TestClient& client) {
        const ServerProcess* process = process_of(client);
        return process != nullptr ? connection_user_transaction(process->connection)
                                  : kNoTransaction;
    }
    // The locks of the transaction on the table's files and their logging.
    FileState files(TransactionHandle handle) const {
        FileState state;
        // The look-up runs as a server statement because it goes through the dictionary and the
        // open sets. A nonzero result fails the expectation, and the fields not yet filled stay 0.
        EXPECT_EQ(as_server_statement([&] {
                      FileDescriptorBlock data{};
                      const Result32 named = dd::table_names(kSales, table_, &data);
                      if (named != 0) return named;
                      // Copied before either name is completed: both files share the table's base
                      // name, and data_file_name and index_file_name then change one block each.
                      FileDescriptorBlock index = data;
                      dd::data_file_name(&data);
                      dd::index_file_name(&index);
                      uint32_t sets[2] = {kNoSetId, kNoSetId};
                      if (rm_open(&data, &sets[0]) != 0 || rm_open(&index, &sets[1]) != 0)
                          return Result32{-1};
                      // With kNoTransaction the lock fields stay 0, so such a call reports just
                      // the logging counters. The import test uses this after its transaction has
                      // ended.
                      if (handle != kNoTransaction) {
                          state.data_lock = static_cast<int>(set_lock(handle, sets[0]));
                          state.index_lock = static_cast<int>(set_lock(handle, sets[1]));
                      }
                      // The low 16 bits of a set id are the index into set_by_id, so the id is
                      // masked before the look-up.
                      state.data_logging_off = set_by_id[sets[0] & 0xFFFF].set->logging_suspended;
                      state.index_logging_off = set_by_id[sets[1] & 0xFFFF].set->logging_suspended;
                      // Gives back the two opens made above, so that looking at the table does not
                      // leave it open one time more than before.
                      rm_close(sets[0]);
                      rm_close(sets[1]);
                      return Result32{0};
                  }),
                  0);
        return state;
    }
    // The stored row (a, b) of the table.
    std::vector<uint8_t> row(int32_t a, int32_t b) const {
        std::vector<uint8_t> stored;
        EXPECT_EQ(as_server_statement([&] { return pair_row(kSales, table_, a, b, &stored); }), 0);
        return stored;
    }
    // The row is encoded on the server side by row() and then sent as a client's INSERT, so it
    // runs in the client's current transaction and, after an import, goes into the copies.
    void insert(TestClient& client, int32_t a, int32_t b) const {
        ASSERT_TRUE(client.request(insert_request(kSales, word(table_), row(a, b))));
        ASSERT_EQ(whole_error(client), 0) << "INSERT " << a;
    }
    // Reads the stored rows through an index rather than by a client's SELECT, so a table whose
    // index does not match its data is noticed as well. The number of indexes is an output of the
    // call that is not needed here.
    std::vector<Pair> rows() const {
        std::vector<Pair> pairs;
        int indexes = 0;
        EXPECT_EQ(as_server_statement(
                      [&] { return read_by_last_index(kSales, table_, &pairs, &indexes); }),
                  0);
        return pairs;
    }
    // A client of user "bob", who has no rights on the table, with Sales open.
    TestClient& bob() {
        // The system client creates the user first, since the login below needs it. No right on
        // "orders" is granted afterwards, which is what the refusal test relies on.
        EXPECT_TRUE(
            system_->request(user_request(kStmtCreateUser, kSales, {{"bob", "bob", "bobpass1"}})));
        EXPECT_EQ(system_->error(), 0);
        TestClient& client = connect();
        EXPECT_TRUE(login(client, as("bob", "bobpass1")));
        open_as_user(client, "Sales", kSales);
        return client;
    }

    // Borrowed from system_client(); this fixture does not delete it.
    TestClient* system_ = nullptr;
    int32_t table_ = 0;
    // The base name of the table's files, without extension: file_ + ".dat" is the data file. The
    // failed-write test uses it to aim the fault and to recognise the copy's name.
    std::string file_;
};

// Exclusive sharing or update access gives mode 5; failing that, shared sharing or read-only
// access gives mode 3; the remaining pairs give 0. For example, shared with update is 5, because
// the access outweighs the sharing, while (0, 4) locks nothing and is still answered 0.
TEST_F(OpenTable, locks_both_files_in_the_mode_of_the_request_until_the_transaction_ends) {
    // The lock manager's mode numbers as set_lock returns them, so they can be compared with
    // FileState directly.
    constexpr int S = 3;
    constexpr int X = 5;
    struct Case {
        uint8_t sharing;
        uint8_t access;
        int mode;  // 0: answered 0 and nothing locked
    };
    const Case cases[] = {
        {kSharingShared, kAccessReadOnly, S},
        {kSharingShared, 0, S},
        {0, kAccessReadOnly, S},
        {kSharingExclusive, kAccessReadOnly, X},
        {kSharingExclusive, 0, X},
        {kSharingShared, kAccessUpdate, X},
        {0, kAccessUpdate, X},
        {kSharingExclusive, kAccessUpdate, X},
        {0, 0, 0},
        {1, 0, 0},
        {0, 4, 0},
        {4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sharing " + std::to_string(c.sharing) + ", access " +
                     std::to_string(c.access));
        // The mode decision is checked alone first, so a wrong decision can be told from a right
        // one that was not carried out on the files.
        EXPECT_EQ(open_table_lock_mode(c.sharing, c.access), c.mode);
        statement(*system_, kStmtBegin);
        // Kept from before the COMMIT, because afterwards the connection no longer leads to this
        // transaction and tm_check needs the old handle.
        const TransactionHandle handle = transaction_of(*system_);
        ASSERT_NE(handle, kNoTransaction);
        EXPECT_EQ(open(*system_, c.sharing, c.access), 0);
        EXPECT_EQ(files(handle), (FileState{c.mode, c.mode, 0, 0}));
        statement(*system_, kStmtCommit);
        EXPECT_NE(tm_check(handle), 0) << "committed";
    }
    // Without a transaction nothing is locked, and the answer is 0 at once.
    EXPECT_EQ(open(*system_, kSharingExclusive, kAccessUpdate), 0);
    // OPEN TABLE must not start a transaction of its own, as no one would end it and its locks
    // would stay.
    EXPECT_EQ(transaction_of(*system_), kNoTransaction);
    // Row locking (the server's and the statement's) leaves the index file alone for a
    // shared lock.
    server_global.flags |= kServerRowLocking;
    // Shared gives 3 on the data file and 0 on the index file; exclusive still gives 5 on both.
    // The pair shows that the exception depends on the lock mode and not on row locking alone.
    for (const auto& [sharing, access, data, index] :
         {std::tuple{kSharingShared, kAccessReadOnly, S, 0},
          std::tuple{kSharingExclusive, kAccessReadOnly, X, X}}) {
        statement(*system_, kStmtBegin);
        ASSERT_TRUE(system_->request(open_request(word(table_), sharing, access, kSales, true)));
        EXPECT_EQ(whole_error(*system_), 0);
        EXPECT_EQ(files(transaction_of(*system_)), (FileState{data, index, 0, 0}));
        statement(*system_, kStmtCommit);
    }
}

// The same conflict is run twice with different wait limits: once the second client waits until
// the holder commits, once it is refused at once.
TEST_F(OpenTable, a_conflicting_open_waits_for_the_holders_commit_or_fails_without_a_wait) {
    TestClient& other = system_client();
    open_database(other, "Sales", kSales);
    statement(*system_, kStmtBegin);
    EXPECT_EQ(open(*system_, kSharingExclusive, kAccessUpdate), 0);

    // Without a limit, the wait can end through the holder's COMMIT alone, so a timeout cannot be
    // mistaken for the lock being granted.
    begin(other, 0xFFFFFFFF);
    std::vector<uint8_t> shared = open_request(word(table_), kSharingShared, kAccessReadOnly);
    // send() rather than request(), because the answer cannot come before the COMMIT further down,
    // which this same test has to issue.
    ASSERT_EQ(other.send(shared), 0);
    // Serving for a bounded time and still finding no answer shows that the request is blocked.
    EXPECT_FALSE(serve_until([&] { return other.answered != 0; }, 200))
        << "waits for the exclusive lock";
    statement(*system_, kStmtCommit);
    ASSERT_TRUE(serve_until([&] { return other.answered != 0; }));
    EXPECT_EQ(whole_error(other), 0);
    // The waiting client now holds mode 3 on both files in its own transaction, which mode 5 of
    // the first client would have excluded.
    EXPECT_EQ(files(transaction_of(other)), (FileState{3, 3, 0, 0}));
    statement(other, kStmtCommit);

    // A BEGIN that waits for no lock: the conflict ends the program with the lock
    // manager's code, answered.
    statement(*system_, kStmtBegin);
    // Read-only access with exclusive sharing still takes mode 5, so it conflicts with the shared
    // request below.
    EXPECT_EQ(open(*system_, kSharingExclusive, kAccessReadOnly), 0);
    begin(other, 0);
    const Result32 refused = open(other, kSharingShared, kAccessReadOnly, word(table_));
    // The exact lock code is left open; it must be an error, and not the one for a statement the
    // server does not implement.
    EXPECT_LT(result_primary(refused), 0);
    EXPECT_NE(result_primary(refused), kServerNotImplemented);
    statement(*system_, kStmtRollback);
    // The test accepts both outcomes of the refusal, a transaction that survived and one already
    // ended, and rolls back just where there is something to roll back.
    if (transaction_of(other) != kNoTransaction) statement(other, kStmtRollback);
}

// The system client holds "orders" and wants "items"; the other holds "items" and wants "orders".
// Neither has a wait limit, so one of the two must be chosen as victim for the other to go on.
TEST_F(OpenTable, a_deadlock_of_two_opens_answers_the_victim_and_lets_the_other_on) {
    TestClient& other = system_client();
    open_database(other, "Sales", kSales);
    std::string items_file;
    const int32_t items = make_pair_table(*system_, "items", &items_file);
    begin(*system_, 0xFFFFFFFF);
    begin(other, 0xFFFFFFFF);
    EXPECT_EQ(open(*system_, kSharingExclusive, kAccessUpdate, word(table_)), 0);
    EXPECT_EQ(open(other, kSharingExclusive, kAccessUpdate, word(items)), 0);
    std::vector<uint8_t> crossing = open_request(word(items), kSharingExclusive, kAccessUpdate);
    // The first half of the cycle: this request blocks on "items" and must be sent without waiting
    // for its answer. The second client's request below closes the cycle.
    ASSERT_EQ(system_->send(crossing), 0);
    EXPECT_FALSE(serve_until([&] { return system_->answered != 0; }, 200)) << "waits for items";
    ASSERT_TRUE(other.request(open_request(word(table_), kSharingExclusive, kAccessUpdate)));
    ASSERT_TRUE(serve_until([&] { return system_->answered != 0; }));
    // Which client becomes the victim is not fixed. kDeadlock is negative and success is 0, so the
    // smaller code must be the victim's and the larger the survivor's.
    const ResultCode first = result_primary(whole_error(*system_));
    const ResultCode second = result_primary(whole_error(other));
    EXPECT_EQ(std::min(first, second), kDeadlock) << first << " " << second;
    EXPECT_EQ(std::max(first, second), 0) << "the survivor gets its lock";
    TestClient& victim = first != 0 ? *system_ : other;
    TestClient& survivor = first != 0 ? other : *system_;
    EXPECT_EQ(transaction_of(victim), kNoTransaction) << "the victim's transaction is rolled back";
    // files() looks at "orders", and that is right for either survivor: the system client has held
    // it from the start, and the other client gets it once the victim is rolled back.
    EXPECT_EQ(files(transaction_of(survivor)), (FileState{5, 5, 0, 0}));
    statement(survivor, kStmtCommit);
}

// Each refusal is followed by a look at the locks in the same open transaction, as a lock taken
// before the check failed would otherwise stay until COMMIT.
TEST_F(OpenTable, refusals_lock_nothing) {
    statement(*system_, kStmtBegin);
    const TransactionHandle handle = transaction_of(*system_);
    // The table's own id under the view kind: the id exists but the kind is wrong, and the answer
    // is the same as for an id that does not exist.
    const uint32_t view_word = dic::object_word(dic::kKindView, static_cast<uint32_t>(table_));
    const uint32_t missing = word(table_ + 100);
    EXPECT_EQ(result_primary(open(*system_, kSharingShared, kAccessReadOnly, view_word)),
              kUnknownTable);
    EXPECT_EQ(result_primary(open(*system_, kSharingShared, kAccessReadOnly, missing)),
              kUnknownTable);
    // Database 9 is not open on this connection. The full Result32 is compared here, so a stray
    // secondary code would fail too.
    EXPECT_TRUE(system_->request(open_request(word(table_), kSharingShared, kAccessReadOnly, 9)));
    EXPECT_EQ(whole_error(*system_), make_result(kDatabaseNotOpen)) << "no secondary: the high half is 0";
    EXPECT_EQ(files(handle), (FileState{}));
    statement(*system_, kStmtCommit);

    TestClient& user = bob();
    statement(user, kStmtBegin);
    const TransactionHandle bobs = transaction_of(user);
    struct Case {
        uint8_t sharing;
        uint8_t access;
        Result32 refused;
    };
    // Exclusive sharing asks for DBA or creator whatever the access is, so read-only and import
    // are refused alike. With shared sharing the access decides: read-only names the missing
    // SELECT right in the secondary code, update gives the primary code alone.
    const Case cases[] = {
        {kSharingShared, kAccessReadOnly,
         make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired)},
        {kSharingShared, kAccessUpdate, make_result(kObjectPrivilegeViolation)},
        {kSharingExclusive, kAccessReadOnly,
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {kSharingExclusive, kAccessImport,
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sharing " + std::to_string(c.sharing) + ", access " +
                     std::to_string(c.access));
        EXPECT_EQ(open(user, c.sharing, c.access), c.refused);
        EXPECT_EQ(files(bobs), (FileState{}));
    }
    // A system table: shared and read-only only, below SA.
    const uint32_t systables = word(7);
    EXPECT_EQ(open(user, kSharingExclusive, kAccessReadOnly, systables),
              make_result(kCommandPrivilegeViolation, kSaRequired));
    EXPECT_EQ(open(user, kSharingShared, kAccessUpdate, systables),
              make_result(kCommandPrivilegeViolation, kSaRequired));
    // The one form open to bob on a system table succeeds although he has no rights on "orders",
    // so the two refusals above come from the mode and not from the table being closed to him.
    EXPECT_EQ(open(user, kSharingShared, kAccessReadOnly, systables), 0);
    statement(user, kStmtCommit);
}

TEST_F(OpenTable,
       import_keeps_the_rows_inserted_after_it_at_commit_and_nothing_of_them_at_rollback) {
    // The list of files is taken before the import and compared after each ending, so a leftover
    // copy, or a table stored under a new name, would show up.
    const std::vector<std::string> files_before = sales_files();
    const std::vector<Pair> before = {{1, 10}, {2, 20}, {3, 30}};
    ASSERT_EQ(rows(), before);

    // Rollback runs first so that the commit starts from the three original rows. If the
    // rolled-back rows had stayed, the second pass would insert 4 and 5 again and the final
    // comparison with five rows would fail.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
        statement(*system_, kStmtBegin);
        const TransactionHandle handle = transaction_of(*system_);
        EXPECT_EQ(open(*system_, kSharingExclusive, kAccessImport), 0);
        EXPECT_EQ(files(handle), (FileState{5, 5, 1, 1})) << "the copies run without logging";
        insert(*system_, 4, 40);
        insert(*system_, 5, 50);
        statement(*system_, commit ? kStmtCommit : kStmtRollback);
        EXPECT_EQ(files(kNoTransaction), (FileState{})) << "logging is back on";
        EXPECT_EQ(sales_files(), files_before) << "no copy or old file is left";
    }
    EXPECT_EQ(rows(), (std::vector<Pair>{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}));

    // The committed table takes further changes as usual, logged again.
    statement(*system_, kStmtBegin);
    // Row 6 has to disappear again at ROLLBACK, leaving five rows, which depends on the change
    // being logged after the import has ended.
    insert(*system_, 6, 60);
    statement(*system_, kStmtRollback);
    EXPECT_EQ(rows().size(), 5u);
}

TEST_F(OpenTable, an_import_of_a_table_a_cursor_of_the_transaction_reads_is_refused_in_use) {
    const std::vector<std::string> files_before = sales_files();
    statement(*system_, kStmtBegin);
    // SELECT a FROM orders in pages of one row: the cursor keeps the table open.
    RowPlacement placement;
    uint64_t value = 0;
    uint64_t indicator = 0;
    place_column(&placement, kInt4, &value, &indicator);
    // The length of a row with a single INTEGER and its indicator, used below to make the page
    // just large enough for one row.
    const auto row = static_cast<uint32_t>(row_length(placement));
    // A local copy, so that the lambda below can capture the id by value; a member cannot be named
    // in a capture list that way.
    const int32_t table = table_;
    // The table has three rows and the page holds one, so the cursor is not finished after the
    // first answer and keeps the table in use when the import asks for it.
    ASSERT_TRUE(system_->request(select_request(
        [table] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
            append_project_spec(p, {{0, 1}, nullptr});
            return over_table(kSales, table, &p->header);
        },
        static_cast<uint32_t>(sa::kPageRows + row - 8))));
    ASSERT_EQ(system_->type(), sa::kResPage);
    EXPECT_EQ(result_primary(open(*system_, kSharingExclusive, kAccessImport)), kObjectInUse);
    statement(*system_, kStmtRollback);
    EXPECT_EQ(sales_files(), files_before) << "the copies are gone";
    EXPECT_EQ(rows(), (std::vector<Pair>{{1, 10}, {2, 20}, {3, 30}}));
}

TEST_F(OpenTable, a_failed_write_of_the_import_answers_the_error_cursor_and_changes_nothing) {
    // The files reopened through the crash-simulating driver, whose first write to a
    // file of the table fails: the creation of the data file's copy.
    CrashSim::install(CrashMode::kKeep, 1);
    // Done after the driver is installed: the table is forgotten and its descriptors are closed,
    // so the next access opens the files anew through the simulator. A file left open would bypass
    // it and the fault would not strike.
    EXPECT_EQ(as_server_statement([&] {
                  dd::forget_table(kSales, table_);
                  return make_result(rm_close_fds(1000) == 24 ? 0 : kServerNotImplemented);
              }),
              0);
    CrashSim::inject(FaultOp::kWrite, file_, 1, EIO);
    const std::vector<std::string> files_before = sales_files();
    statement(*system_, kStmtBegin);
    const TransactionHandle handle = transaction_of(*system_);
    // Built by hand because open_request sets no answer size. With room for a one-row error
    // cursor, the failure comes back as a page instead of an answer without data.
    ASSERT_TRUE(system_->request(make_request(kStmtOpenTable, 0, 60, [&](uint8_t* r) {
        store_le32(r + statement_header::kAnswerSize, static_cast<uint32_t>(cursor_size(1) + 8));
        store_le32(r + body::kDatabase, kSales);
        store_le32(r + body::kTable, word(table_));
        r[body::kSharing] = kSharingExclusive;
        r[body::kAccess] = kAccessImport;
    })));
    // Copied at its real length before the ROLLBACK reuses the client's answer, and so that the
    // size can be compared with cursor_size(1).
    const std::vector<uint8_t> a(system_->answer.begin(),
                                 system_->answer.begin() + system_->answer_length);
    // Uninstalled before the assertions on the answer, so that a failure there does not leave
    // later tests running on the simulated driver.
    CrashSim::uninstall();
    ASSERT_EQ(a.size(), cursor_size(1));
    EXPECT_EQ(a[sa::kType], sa::kResPage);
    EXPECT_EQ(i16(&a[34]), 1) << "one row";
    EXPECT_EQ(object_name(&a[40 + kRow + 8]), "$errorcursor");
    // The answer's header carries EIO as the secondary code, while the row below has secondary 0
    // and EIO in its system column.
    EXPECT_EQ(load_le32(&a[sa::kError]), static_cast<uint32_t>(make_result(kSystemIoError, EIO)));
    const RowValues row = read_row(&a[40]);
    EXPECT_EQ(row.primary, kSystemIoError);
    EXPECT_EQ(row.secondary, 0) << "the system code is in its own column";
    EXPECT_FALSE(row.system_null);
    EXPECT_EQ(row.system, EIO);
    EXPECT_FALSE(row.time_null);
    EXPECT_EQ(row.function, "Write");
    EXPECT_TRUE(row.dev_null);
    EXPECT_FALSE(row.seek_null);
    EXPECT_FALSE(row.size_null);
    EXPECT_GT(row.size, 0);
    EXPECT_FALSE(row.database_null);
    EXPECT_EQ(row.database, kSales);
    const std::string copy = install_.path("logs/Sales/" + file_ + ".");
    EXPECT_EQ(row.file.substr(0, copy.size()), copy) << row.file << ": the data file's copy";
    // The failed file has the table's base name but not the extension "dat", so the fault struck
    // the copy and the original data file was not being written.
    EXPECT_NE(row.file, copy + "dat");
    EXPECT_EQ(files(handle), (FileState{})) << "nothing locked";
    statement(*system_, kStmtRollback);
    EXPECT_EQ(sales_files(), files_before) << "the copy is gone";
    EXPECT_EQ(rows(), (std::vector<Pair>{{1, 10}, {2, 20}, {3, 30}}));
}

}  // namespace
}  // namespace qx::test
