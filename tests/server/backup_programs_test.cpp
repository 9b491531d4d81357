// BACKUP DATABASE, RESTORE DATABASE, BACKUP TABLE and SERVER CHECKPOINT through the
// dispatch over "mem": the refusals answered at once, the programs' answers when they
// end, and the marks and rows they leave in the Master's and the database's tables.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/time/timestamp.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/open_databases.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/programs/backup_programs.h"
#include "server/programs/command_program.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/admin_tokens.h"
#include "tests/server/installed_server_fixture.h"
#include "tests/server/two_column_rows.h"
#include "trans/log/log_slots.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

// Wraps a token list as a request: the 48-byte header, then the tokens, with the total length in
// the header. For example, 20 bytes of tokens make a request of 68.
std::vector<uint8_t> statement_image(const std::vector<uint8_t>& list) {
    return make_request(0, 1, static_cast<uint32_t>(48 + list.size()),
                        [&](uint8_t* r) { std::memcpy(r + 48, list.data(), list.size()); });
}

// Gives each test a running server, one logged-in client and a fresh database Sales, itself
// created by a statement sent through the dispatch. Sales is open on no connection, which matters
// because an open database cannot be restored.
class BackupPrograms : public InstalledServerTest {
  protected:
    void SetUp() override {
        InstalledServerTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // setup would go on with a server that never started.
        if (HasFatalFailure()) return;
        client_ = &logged_in_client();
        // The level at which the statements here are allowed: the refusal test shows 0 failing for
        // a backup and 2 for a restore.
        set_level(1);
        const std::string path = install_.path("sales");
        ::mkdir(path.c_str(), 0700);
        ASSERT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Sales").word(kw::kIn).word(kw::kLocation)
                          .str((path + "/").c_str())),
                  0);
        // The id comes from the Master's row; -1 for a missing row fails the next check as well.
        sales_ = row_value(kSysDatabases, dd::kKeyName, "Sales", dd::kKeyId);
        ASSERT_GT(sales_, 2);
    }
    // Writes into the server's copy of the session directly, so the next statement sees the new
    // level without another login.
    void set_level(int16_t level) {
        store_le16(server_side()->session.bytes + session_block::kPrivilege, static_cast<uint16_t>(level));
    }
    // The full code with its secondary part; tests that care only about the primary one reduce it
    // with result_primary.
    Result32 answer_error() const {
        return static_cast<Result32>(load_le32(client_->answer.data() + sa::kError));
    }
    // Returns once the answer is there. For a program that is when the program has ended, so the
    // tests may look at tables and processes straight away.
    Result32 run(const Tokens& tokens) {
        EXPECT_TRUE(client_->request(statement_image(tokens.end())));
        return answer_error();
    }
    // Column `want` of the first row of the Master table whose text column `key` holds
    // the text; -1 when none.
    static int32_t row_value(int table, int key, const char* text, int want) {
        // Serves both as the answer for no match and as the sign to go on scanning, so the loop
        // stops at the first matching row whose value is not -1.
        int32_t value = -1;
        as_server_statement([&]() -> Result32 {
            Result32 error = 0;
            // The scans that only read pass 3 here; those that go on to change a row pass 5.
            dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, table, 3, &error);
            // Without an accessor there is nothing to close. Once there is one, each way out
            // passes through the exit call.
            if (a == nullptr) return error;
            for (int f = dd::first_row(a, &error); f == 1 && value == -1; f = dd::next_row(a, &error)) {
                char found[64] = {};
                dd::get_str_col(a, key, found, sizeof found);
                if (std::strcmp(found, text) == 0) value = dd::get_int_col(a, want, &error);
            }
            dd::exit_table(a);
            return error;
        });
        return value;
    }
    // The SysBackups rows of the database.
    static int backup_rows(int32_t database) {
        int rows = 0;
        as_server_statement([&]() -> Result32 {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysBackups, 3, &error);
            if (a == nullptr) return error;
            for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                // Key 13 of SysBackups holds the id of the database the backup belongs to.
                if (dd::get_int_col(a, 13, &error) == database) ++rows;
            }
            dd::exit_table(a);
            return error;
        });
        return rows;
    }
    // The tables of the database whose backup mark is set, and the rows seen.
    static std::pair<int, int> marked_tables(int32_t database) {
        int marked = 0;
        // The row count lets a test tell "no table is marked" from a scan that saw nothing, and it
        // also serves as the number of tables in the database.
        int rows = 0;
        as_server_statement([&]() -> Result32 {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_systables(database, 3, &error);
            if (a == nullptr) return error;
            // Needs no first_row, unlike the scans above: after init_systables the first next_row
            // already gives the first row.
            while (dd::next_row(a, &error)) {
                ++rows;
                if (dd::get_int_col(a, dd::kKeyBackupPending, &error) != 0) ++marked;
            }
            dd::exit_systables(a);
            return error;
        });
        return {marked, rows};
    }
    // Returns the statement open-ended, so that a test can append REPLACE or WITHOUT INDEX. The
    // folder is made on each call; from the second on mkdir fails because it exists, which is
    // ignored.
    Tokens backup(const char* name) {
        const std::string path = install_.path("backups");
        ::mkdir(path.c_str(), 0700);
        return Tokens().kw(kw::kBackup).word(kw::kDatabase).name(name).word(kw::kIn).word(kw::kLocation).str(
            (path + "/").c_str());
    }
    // Open-ended as well, for PARTIAL or an UNTIL clause.
    static Tokens restore(const char* name) {
        return Tokens().kw(kw::kRestore).word(kw::kDatabase).name(name);
    }

    // Set in SetUp to a client that logged_in_client returns by reference; this class does not
    // free it.
    TestClient* client_ = nullptr;
    int32_t sales_ = 0;
};

TEST_F(BackupPrograms, ServerCheckpointRunsItsProgramAndAnswersWhenItEnds) {
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kCheckpoint)), 0);
    EXPECT_EQ(client_->type(), sa::kResNoData);
    // The one left is the client's own process.
    EXPECT_EQ(live_processes(), 1) << "the program's process is gone";
}

TEST_F(BackupPrograms, BackupDatabaseRegistersTheBackupAndClearsEveryTablesMark) {
    // Needed for the check after the backup to mean anything: with no mark set before, finding
    // none afterwards would prove nothing.
    EXPECT_GT(marked_tables(sales_).first, 0) << "a new database's tables need a backup";
    EXPECT_EQ(run(backup("Sales")), 0);
    EXPECT_EQ(backup_rows(sales_), 1) << "the SysBackups row";
    EXPECT_EQ(row_value(kSysDatabases, dd::kKeyName, "Sales", 6), 1) << "SysDatabases key 6: its number";
    const auto [marked, rows] = marked_tables(sales_);
    EXPECT_EQ(marked, 0);
    // Guards the line above, since an empty scan would also count no marks.
    EXPECT_GT(rows, 0);
    EXPECT_EQ(live_processes(), 1);
}

// The second backup of a run used to take the restart file's own device number for its
// folder and failed at its commit; REPLACE found no older backup in the same folder.
TEST_F(BackupPrograms, ASecondBackupCommitsAndReplaceRemovesTheOlderOnesAfterItsCommit) {
    ASSERT_EQ(run(backup("Sales")), 0);
    ASSERT_EQ(run(backup("Sales")), 0);
    EXPECT_EQ(backup_rows(sales_), 2);
    EXPECT_EQ(row_value(kSysDatabases, dd::kKeyName, "Sales", 6), 2);
    // True while the folder of backup n exists; the folders carry the backup's number as their
    // name.
    auto folder = [&](int n) {
        struct stat st{};
        return ::stat(install_.path("backups/Sales.bup/" + std::to_string(n)).c_str(), &st) == 0;
    };
    ASSERT_TRUE(folder(1) && folder(2));
    ASSERT_EQ(run(backup("Sales").kw(kw::kReplace)), 0);
    // The older folders go only after the new backup has committed, which may be later than the
    // answer, so the server is kept running until they are gone. Deleting them earlier could leave
    // no backup at all if the commit failed.
    EXPECT_TRUE(serve_until([&] { return !folder(1) && !folder(2); }));
    EXPECT_TRUE(folder(3));
    EXPECT_EQ(backup_rows(sales_), 1);
    // Numbers go on counting: although backups 1 and 2 are gone, the one that replaced them is 3.
    EXPECT_EQ(row_value(kSysDatabases, dd::kKeyName, "Sales", 6), 3);
    EXPECT_EQ(run(restore("Sales")), 0) << "the remaining backup restores";
}

TEST_F(BackupPrograms, ABackupShowsItsProgressInSetsWhileItRuns) {
    // Counted before the backup starts, as the expected total is worked out from it: a database of
    // 20 tables should show 40.
    const auto [marked, tables] = marked_tables(sales_);
    (void)marked;
    std::vector<uint8_t> image = statement_image(backup("Sales").end());
    // Only sends, where run would wait for the answer: the test has to look at the process table
    // while the program is still at work.
    ASSERT_EQ(client_->send(image), 0);
    uint32_t total = 0;
    uint32_t done = 0;
    bool monotone = true;
    // The condition is evaluated again and again while the server runs and doubles as the
    // observer. Each time it looks for a process with a total, checks that its done count has
    // neither gone back nor passed the total, and keeps both for the next look.
    ASSERT_TRUE(serve_until([&] {
        const ServerProcess* p = nullptr;
        for (int32_t i = 0; i < server_global.process_capacity; ++i) {
            const ServerProcess* q = server_global.process_table[i];
            if (q != nullptr && q->total != 0) p = q;
        }
        if (p != nullptr) {
            monotone = monotone && p->done >= done && p->done <= p->total;
            total = p->total;
            done = p->done;
        }
        return client_->answered != 0;
    }));
    EXPECT_EQ(answer_error(), 0);
    EXPECT_EQ(total, static_cast<uint32_t>(2 * tables)) << "data and index file of every table";
    EXPECT_TRUE(monotone);
    // Shows that progress was seen before the end; if the total had appeared only with a done
    // count of 0, the checks above would have had little to compare.
    EXPECT_GT(done, 0u);
    // The process that carried the counts may live on with its client, so a total left standing
    // would look like a program still running.
    for (int32_t i = 0; i < server_global.process_capacity; ++i) {
        const ServerProcess* q = server_global.process_table[i];
        if (q != nullptr) {
            EXPECT_EQ(q->total, 0u) << "cleared at the end";
        }
    }
}

TEST_F(BackupPrograms, ARestoreShowsItsProgressInSetsWhileItRuns) {
    // There must be a backup to restore from. Its own progress is over by the time run returns, so
    // the loop below sees the restore's alone.
    ASSERT_EQ(run(backup("Sales")), 0);
    const auto [marked, tables] = marked_tables(sales_);
    (void)marked;
    std::vector<uint8_t> image = statement_image(restore("Sales").end());
    ASSERT_EQ(client_->send(image), 0);
    uint32_t total = 0;
    uint32_t done = 0;
    bool monotone = true;
    ASSERT_TRUE(serve_until([&] {
        for (int32_t i = 0; i < server_global.process_capacity; ++i) {
            const ServerProcess* q = server_global.process_table[i];
            uint32_t d = 0;
            uint32_t t = 0;
            // Asks through process_progress and not through the process's own fields. For an empty
            // slot both values stay 0 and the slot is skipped.
            if (q != nullptr) process_progress(q, &d, &t);
            if (t == 0) continue;
            monotone = monotone && d >= done && d <= t;
            total = t;
            done = d;
        }
        return client_->answered != 0;
    }));
    EXPECT_EQ(answer_error(), 0);
    EXPECT_EQ(total, static_cast<uint32_t>(2 * tables)) << "the data and index copies of every table";
    EXPECT_TRUE(monotone);
    // At least one look must have come after some copies were done and before the counts were
    // cleared.
    EXPECT_GT(done, 0u);
    for (int32_t i = 0; i < server_global.process_capacity; ++i) {
        const ServerProcess* q = server_global.process_table[i];
        uint32_t d = 0;
        uint32_t t = 0;
        if (q != nullptr) process_progress(q, &d, &t);
        EXPECT_EQ(t, 0u) << "none once the program ended";
    }
}

TEST_F(BackupPrograms, RefusalsAreAnsweredAtOnceAndLeaveNothingBehind) {
    set_level(0);
    EXPECT_EQ(result_primary(run(backup("Sales"))), kCommandPrivilegeViolation);
    set_level(2);
    EXPECT_EQ(run(restore("Sales")), make_result(kCommandPrivilegeViolation, kSaRequired))
        << "only the administrator restores";
    // Back to the permitted level, so that the refusals below come from their own causes and not
    // from the privilege check, which would hide them.
    set_level(1);
    EXPECT_EQ(result_primary(run(backup("Nowhere"))), result_primary(run(backup("Nowhere"))))
        << "an unknown database fails the same way twice";
    // Gives the client's connection an open user transaction without sending a statement for it.
    // All three programs must refuse to start inside one.
    TransactionHandle user = kNoTransaction;
    ASSERT_EQ(tm_begin(&user, nullptr, 0, -1), 0);
    set_connection_user_transaction(static_cast<uint32_t>(client_->server_slot), user);
    EXPECT_EQ(result_primary(run(backup("Sales"))), kUnsupportedInTransaction);
    EXPECT_EQ(result_primary(run(restore("Sales"))), kUnsupportedInTransaction);
    // BACKUP TABLE goes as a binary statement with its own code, not as tokens: the database id
    // comes first in the body, then the table's number joined with the object kind.
    EXPECT_TRUE(client_->request(make_request(kStmtBackupTable, 0, 56, [&](uint8_t* image) {
        store_le32(image + sh::kBody, static_cast<uint32_t>(sales_));
        store_le32(image + sh::kBody + 4, object_word(1, kObjectKindTable));
    })));
    EXPECT_EQ(result_primary(answer_error()), kUnsupportedInTransaction) << "BACKUP TABLE";
    // The connection lets go of the transaction before the rollback ends it, so that it never
    // holds a handle to one that is finished.
    set_connection_user_transaction(static_cast<uint32_t>(client_->server_slot), kNoTransaction);
    tm_rollback(user);
    // No refused statement may have registered a backup or left a program's process behind.
    EXPECT_EQ(backup_rows(sales_), 0);
    EXPECT_EQ(live_processes(), 1);
}

TEST_F(BackupPrograms, RestoreAfterABackupSucceedsAndAFullOneRefusesMarkedTables) {
    EXPECT_EQ(result_primary(run(restore("Sales"))), result_primary(run(restore("Sales"))));
    ASSERT_EQ(run(backup("Sales")), 0);
    // The backup has just cleared all the marks, so a full restore finds nothing missing.
    EXPECT_EQ(run(restore("Sales")), 0) << "no table is marked";
    EXPECT_EQ(row_value(kSysDatabases, dd::kKeyName, "Sales", dd::kKeyFlag), 0) << "the backup-needed mark";
    // A table marked again: only a partial restore goes on.
    as_server_statement([&]() -> Result32 {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_systables(sales_, 5, &error);
        if (a == nullptr) return error;
        // One marked table is enough to stop a full restore, so the first row will do. The row is
        // locked before it is updated, and a failed lock skips the update and is returned as the
        // error.
        if (dd::next_row(a, &error)) {
            error = dd::lock_row(a);
            if (error == 0) error = dd::update_systable(a, 1);
        }
        dd::exit_systables(a);
        return error;
    });
    EXPECT_EQ(result_primary(run(restore("Sales"))), kRestoreIncomplete);
    // The same database in the same state: PARTIAL alone makes the difference between the refusal
    // above and success.
    EXPECT_EQ(run(restore("Sales").kw(kw::kPartial)), 0);
    EXPECT_EQ(live_processes(), 1);
}

TEST_F(BackupPrograms, BackupTableTakesTheLatestBackupAndClearsTheTablesMark) {
    // A second client with Sales open creates the table and sends BACKUP TABLE, while the database
    // backup comes from the first.
    TestClient& system = system_client();
    open_database(system, "Sales", sales_);
    std::vector<uint8_t> create = create_table(sales_, "items", {{"a", dic::kSourceBuiltIn, kInt4, 1}}, false, true);
    store_le32(create.data() + sh::kTimeLimit, 60);
    // Called after the last change to the header, because the time limit was written once the
    // request had already been built.
    correct_reserve_for_sending(create.data());
    ASSERT_TRUE(system.request(create));
    ASSERT_EQ(load_le32(system.answer.data() + sa::kError), 0u);
    // The answer to CREATE TABLE carries the new table's id at offset 24.
    const auto table = static_cast<int32_t>(load_le32(system.answer.data() + 24));
    auto backup_table = [&] {
        std::vector<uint8_t> r = make_request(kStmtBackupTable, 0, 56, [&](uint8_t* image) {
            store_le32(image + sh::kBody, static_cast<uint32_t>(sales_));
            store_le32(image + sh::kBody + 4, object_word(static_cast<uint32_t>(table), kObjectKindTable));
        });
        EXPECT_TRUE(system.request(r));
        return static_cast<Result32>(load_le32(system.answer.data() + sa::kError));
    };
    // BACKUP TABLE makes no copy of its own but relies on an existing database backup, so without
    // one it has to fail.
    EXPECT_NE(backup_table(), 0) << "no backup to take yet";
    ASSERT_EQ(run(backup("Sales")), 0);
    EXPECT_EQ(marked_tables(sales_).first, 0);
    // Marked again as a reorganisation leaves it; BACKUP TABLE clears it.
    as_server_statement([&]() -> Result32 {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_systables(sales_, 5, &error);
        if (a == nullptr) return error;
        // Looks for the row of this one table and marks no other, so that the count of 1 below can
        // only mean it. The break ends the scan as soon as the row has been handled.
        while (dd::next_row(a, &error)) {
            if (dd::get_int_col(a, dd::kKeyId, &error) != table) continue;
            error = dd::lock_row(a);
            if (error == 0) error = dd::update_systable(a, 1);
            break;
        }
        dd::exit_systables(a);
        return error;
    });
    EXPECT_EQ(marked_tables(sales_).first, 1);
    EXPECT_EQ(backup_table(), 0);
    EXPECT_EQ(marked_tables(sales_).first, 0);
    // Still the one row of the database backup: the mark was cleared on the strength of that
    // backup.
    EXPECT_EQ(backup_rows(sales_), 1) << "no new backup";
}

// WITHOUT INDEX copies the data files alone; a RESTORE of a database open on a
// connection is refused (-12038) and leaves it open.
TEST_F(BackupPrograms, WithoutIndexCopiesNoIndexFileAndAnOpenDatabaseIsNotRestored) {
    // Counts the data files and the index files below the folder of the given backup number, at
    // any depth.
    const auto copies = [&](int backup) {
        std::pair<int, int> data_index{0, 0};
        const std::string folder = install_.path("backups/Sales.bup/" + std::to_string(backup));
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".dat") ++data_index.first;
            if (ext == ".ind") ++data_index.second;
        }
        return data_index;
    };
    const int tables = marked_tables(sales_).second;
    ASSERT_EQ(run(backup("Sales")), 0);
    // One data file and one index file for each table; the second backup below keeps the first
    // number and brings the other to 0.
    EXPECT_EQ(copies(1), std::make_pair(tables, tables));
    ASSERT_EQ(run(backup("Sales").kw(kw::kWithout).kw(kw::kIndex)), 0);
    EXPECT_EQ(copies(2), std::make_pair(tables, 0));

    TestClient& system = system_client();
    // Opened on the other client's connection, to show that the refusal does not depend on who
    // sends the RESTORE.
    open_database(system, "Sales", sales_);
    EXPECT_EQ(result_primary(run(restore("Sales"))), kDatabaseInUse);
    // The two clients' own processes; the refused restore has left none.
    EXPECT_EQ(live_processes(), 2);
}

// A table of Sales with rows backed up, a batch committed before a time and a SERVER
// CHECKPOINT, a batch after it: each restore gives the backed-up rows and the log
// replayed to its stop point. A time stops the replay at the first checkpoint after it.
TEST_F(BackupPrograms, RestoreReplaysTheLogToItsStopPoint) {
    TestClient& system = system_client();
    open_database(system, "Sales", sales_);
    // Sets the time limit and only then corrects the request for sending, as the correction has to
    // see the final header.
    auto sent = [](std::vector<uint8_t> image) {
        store_le32(image.data() + sh::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    };
    ASSERT_TRUE(system.request(sent(create_table(
        sales_, "items", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kInt4, 0}}, false, true))));
    ASSERT_EQ(load_le32(system.answer.data() + sa::kError), 0u);
    const auto table = static_cast<int32_t>(load_le32(system.answer.data() + 24));
    // The rows are read back through the table's last index, so there must be one; being on column
    // a, it gives the values in ascending order.
    ASSERT_TRUE(system.request(sent(create_index(sales_, "items_a", 1, table, {1}, 1))));
    ASSERT_EQ(load_le32(system.answer.data() + sa::kError), 0u);
    // Adds ten rows numbered from first on, so that batches 0, 10 and 20 together hold 0 to 29
    // without gaps. The callback puts 7 into the other column.
    auto batch = [&](size_t first) {
        ASSERT_EQ(as_server_statement([&] {
                      return write_numbered_rows(
                          sales_, table, 10,
                          [](size_t, uint8_t* value, uint8_t*) {
                              store_le32(value, 7);
                              return Result32{0};
                          },
                          nullptr, first);
                  }),
                  0);
    };
    // RESTORE refuses a database that is open on a connection, so Sales has to be closed on the
    // system client before each one.
    auto close_sales = [&] {
        auto* connection = static_cast<DictionaryConnection*>(process_of(system)->dictionary_connection);
        ASSERT_EQ(as_server_statement([&] { return make_result(dd::dd_close_database(connection, sales_)); }), 0);
    };
    // The a values of the table's rows, Sales opened for the reading and closed again.
    auto rows = [&] {
        // Opening and closing around the read leaves Sales closed again, ready for the next
        // restore in the loop.
        open_database(system, "Sales", sales_);
        std::vector<std::pair<int32_t, int32_t>> pairs;
        int indexes = 0;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(sales_, table, &pairs, &indexes); }), 0);
        close_sales();
        std::vector<int32_t> a;
        for (const auto& p : pairs) a.push_back(p.first);
        return a;
    };
    // The values 0 to count - 1, which is what the table must hold after the first count rows were
    // replayed.
    auto numbers = [](int32_t count) {
        std::vector<int32_t> a;
        for (int32_t i = 0; i < count; ++i) a.push_back(i);
        return a;
    };
    // Rows 0 to 9 are in the backup itself, 10 to 19 only in the log before the checkpoint, 20 to
    // 29 only in the log after it. The row count after a restore thus tells how far the replay
    // went: 10 would mean none, 20 a stop at the checkpoint, 30 the whole log.
    batch(0);
    ASSERT_EQ(run(backup("Sales")), 0);
    batch(10);
    DateTime between{};
    timestamp(&between);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the checkpoint's stamp is later
    ASSERT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kCheckpoint)), 0);
    batch(20);
    close_sales();
    // Identifies the log that is active now, with all three batches behind it. It is read before
    // the first restore, so the UNTIL LOG case names this log whatever the restores do to the
    // active one.
    const int32_t restart_id = log_file[active_log].restart_id;
    const int32_t log_number = log_file[active_log].log_number;
    uint8_t words[8];
    // The statement carries a time as two 32-bit integers, so the 8 bytes of the timestamp are
    // split into a lower and an upper half.
    std::memcpy(words, &between, sizeof words);
    struct Case {
        const char* name;
        Tokens stop;
        int32_t rows;
    };
    // The shortest replay comes first. The 30 rows expected after it show that a restore which
    // stopped early does not keep later ones from replaying the rest of the log.
    const Case cases[] = {
        {"UNTIL TIME between the batches",
         Tokens().kw(kw::kUntil).word(kw::kTime).timestamp(static_cast<int32_t>(load_le32(words)),
                                                          static_cast<int32_t>(load_le32(words + 4))),
         20},
        {"none", Tokens(), 30},
        {"UNTIL LOG the active log", Tokens()
                                              .kw(kw::kUntil)
                                              .kw(kw::kLog)
                                              .word(kUnitLeftBrace)
                                              .i32(restart_id)
                                              .word(kUnitComma)
                                              .i32(log_number)
                                              .word(kUnitRightBrace), 30},
        {"UNTIL ERROR", Tokens().kw(kw::kUntil).kw(kw::kError), 30},
    };
    for (const Case& c : cases) {
        Tokens statement = restore("Sales");
        // The stop clause is a token list of its own, joined to the RESTORE by its bytes; for the
        // case without one nothing is added.
        statement.bytes.insert(statement.bytes.end(), c.stop.bytes.begin(), c.stop.bytes.end());
        EXPECT_EQ(run(statement), 0) << c.name;
        EXPECT_EQ(rows(), numbers(c.rows)) << c.name;
    }
    EXPECT_EQ(live_processes(), 2) << "the two clients' processes alone";
}

}  // namespace
}  // namespace qx::test
