// The dictionary's row access seen through the transaction system's registration
// point: a SysLogs job of the log archive writes its row into the bootstrapped Master,
// and tables whose files do not exist yet read as empty.
#include <gtest/gtest.h>

#include "datadic/hooks/row_access.h"
#include "tests/datadic/installation_fixture.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/support/support_lists.h"

namespace qx::test {
namespace {

// A process context of its own for the jobs, with its server transaction.
struct JobContext {
    // tm_begin fills this in and get_field hands it out, so work done as the job process runs in
    // this transaction and not in the test's own.
    TransactionHandle transaction = kNoTransaction;
    // Null means that the test's own process is the current one.
    ServerProcess* current = nullptr;
};
// The service lambdas below capture nothing, so they reach their shared state through this one
// static object.
JobContext& job() {
    static JobContext context;
    return context;
}
ServerProcess* job_process() {
    // The address serves only as an identity: the services here compare the pointer and never look
    // inside it.
    return reinterpret_cast<ServerProcess*>(&job());
}

class RowAccess : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        // The context is static and outlives each test, so a handle or current process left by the
        // last one has to be cleared.
        job() = JobContext{};
        ServerProcessServices processes;
        processes.alloc_context = [] { return job_process(); };
        processes.free_context = [](ServerProcess*) {};
        // Only the transaction field has a value, taken from the job or from the test's process
        // depending on which pointer is asked about; other fields read as 0.
        processes.get_field = [](const ServerProcess* p, ServerProcessField field) -> int64_t {
            if (field != kSpTransaction) return 0;
            return p == job_process() ? int64_t{job().transaction} : int64_t{fake_process().transaction};
        };
        register_server_processes(processes);
        ServerGlobalServices global;
        global.current_process = []() -> ServerProcess* {
            return job().current != nullptr ? job().current : reinterpret_cast<ServerProcess*>(&fake_process());
        };
        global.set_current_process = [](ServerProcess* p) {
            // Setting the test's own process is stored as null, which current_process turns back
            // into that process.
            job().current = p == reinterpret_cast<ServerProcess*>(&fake_process()) ? nullptr : p;
        };
        register_server_global(global);
        ServerAdminServices admin;
        admin.begin_server_trans = [](ServerProcess*) { return tm_begin(&job().transaction, nullptr, -1, -1); };
        admin.end_server_trans = [](ServerProcess*, ResultCode code) -> ResultCode {
            // The handle is taken out and cleared before the transaction ends, so the job holds no
            // finished handle even if the commit fails. A nonzero code rolls back and is returned
            // as it came; with 0 the result is that of the commit.
            const TransactionHandle h = job().transaction;
            job().transaction = kNoTransaction;
            if (code != 0) {
                tm_rollback(h);
                return code;
            }
            return tm_commit(h);
        };
        register_server_admin(admin);
        dd::install_dictionary_row_access();
    }
    void TearDown() override {
        // The updates are stopped while the row access is still installed, and the base fixture is
        // taken down last, the reverse of the setup.
        stop_syslogs_updates();
        dd::uninstall_dictionary_row_access();
        InstalledTest::TearDown();
    }
};

TEST_F(RowAccess, a_syslogs_job_writes_its_row_into_the_master) {
    LogEntry entry{};
    entry.restart_id = 1;
    entry.log_number = 7;
    entry.state_valid = 1;
    entry.state = kLogOnline;
    entry.activation_valid = 1;
    entry.activated = DateTime{{2026, 12, 13}, {19, 30, 5, 0}};
    entry.online_valid = 1;
    entry.online_device = 1;
    ASSERT_EQ(log_state_changed(&entry), 0);
    // The state change alone leaves the writing to this call, which runs the waiting job;
    // afterwards none is left.
    ASSERT_EQ(do_syslogs_updates(), 0);
    EXPECT_EQ(syslogs_jobs_waiting(), 0);

    // The test opens a transaction of its own here, after the job's has ended, so it reads what
    // the job committed.
    begin_current();
    ResultCode code = 0;
    RowContext* row = init_table(kMasterDatabase, kSysLogsTable, 3, &code);
    ASSERT_NE(row, nullptr) << code;
    ASSERT_NE(row->table, nullptr);
    ASSERT_EQ(find_syslogs_row(row, 1, 7, &code), 1) << code;
    LogEntry read{};
    ASSERT_EQ(get_syslogs_row(row, &read), 0);
    // The entry went in as kLogOnline; the row reads back as kLogActive.
    EXPECT_EQ(read.state, kLogActive);
    EXPECT_EQ(read.online_device, 1);
    uint32_t words[2] = {0, 0};
    ASSERT_EQ(get_time_col(row, kColActivated, words), 0);
    uint32_t expected[2];
    // The time column is read as two raw words, so the expected time goes through stamp_words to
    // be compared in the same form.
    stamp_words(entry.activated, &expected[0], &expected[1]);
    EXPECT_EQ(words[0], expected[0]);
    EXPECT_EQ(words[1], expected[1]);
    // Log 8 was never written: a missing key gives 0 and leaves no error code.
    EXPECT_EQ(find_syslogs_row(row, 1, 8, &code), 0);
    EXPECT_EQ(code, 0);
    exit_table(row);
    commit_current();
}

TEST_F(RowAccess, databases_and_tables_are_reached_through_the_point) {
    begin_current();
    char name[40];
    char path[40];
    int32_t id = 2;
    // name and path go in unfilled, so the id alone picks the database here.
    ASSERT_EQ(find_database(name, sizeof name, path, sizeof path, &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "Model");
    ResultCode code = 0;
    RowContext* row = init_sysdatabases(3, &code);
    ASSERT_NE(row, nullptr);
    int32_t found = 0;
    EXPECT_EQ(find_sysdatabase(row, "MODEL", &found), 0);
    EXPECT_EQ(found, 2);
    found = 0;
    EXPECT_EQ(find_sysdatabase(row, "Nowhere", &found), kUnknownDatabase);
    exit_sysdatabases(row);

    OpenTable* table = nullptr;
    ASSERT_EQ(qx::open_table(&table, kMasterDatabase, kSysLogsTable, 0), 0);
    EXPECT_NE(table, nullptr);
    // The table is closed by its database and table ids, not by the pointer received.
    qx::close_table(kMasterDatabase, kSysLogsTable);
    // A table whose files are not there yet: an empty context.
    registry_.set(kNameDatabaseFolder, 3, 0, "Sales");
    // Database 3 gets a folder name and places for its data and index files, but no files are
    // created, which is the state the open below has to cope with.
    ASSERT_EQ(add_location(3, 0, kCurrentStorage, kFileData, 1, 0, kAllocAutomatic), 0);
    ASSERT_EQ(add_location(3, 0, kCurrentStorage, kFileIndex, 1, 0, kAllocAutomatic), 0);
    row = init_table(3, kSysTables, 0, &code);
    ASSERT_NE(row, nullptr) << code;
    EXPECT_EQ(code, 0);
    // The open succeeds with a context that has no table: reading finds no row, while adding one
    // is refused. The context still has to be closed.
    EXPECT_EQ(row->table, nullptr);
    EXPECT_EQ(next_row(row, &code), 0);
    EXPECT_EQ(new_row(row), kServerNotInitialized);
    exit_table(row);
    commit_current();
}

}  // namespace
}  // namespace qx::test
