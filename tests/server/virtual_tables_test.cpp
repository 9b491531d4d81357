// The virtual tables of the Master answer SELECTs over "mem" with the live state of the
// data server: each table's rows compared with the state read directly (the process
// table, the connections and their session blocks, the set table and its locks, the
// transaction slots, the dictionary connections, the server's figures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "comms/connections/net_api.h"
#include "datadic/cache/table_cache.h"
#include "isam/compression/record_compression.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/connection_records.h"
#include "query/process/query_tables.h"
#include "query/process/virtual_table_scan.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "server/plans/statement_names.h"
#include "server/processes/process_table.h"
#include "server/virtual/virtual_tables.h"
#include "server/plans/query_plans.h"
#include "tests/server/admin_tokens.h"
#include "tests/server/dispatch_fixture.h"
#include "tests/server/installed_server_fixture.h"
#include "tests/server/virtual_select.h"
#include "trans/locks/lock_manager.h"
#include "trans/locks/lock_modes.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sb = session_block;

std::string number(int64_t value) {
    return std::to_string(value);
}

// Turns a null pointer into the text a null cell has, so name functions that may return null can
// be compared directly with selected rows.
std::string text_or_null(const char* text) {
    return text != nullptr ? text : kNull;
}

// Fixture for the tests that run on the dispatch test server: it adds the first databases to the
// base setup and offers clients that already have Master open, plus helpers to edit session texts
// and to compare rows without regard to order.
class VirtualTables : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        make_first_databases();
    }

    // A client logged in as `user` with the privilege level, the Master open.
    TestClient& master_client(const char* user, int16_t privilege = 2) {
        TestClient& c = logged_in_client();
        log_in(c, user);
        ServerConnectionInfo* info = get_conn_info(c.server_slot, nullptr);
        // The level is written straight into the session block after the login, replacing whatever
        // the login left there. This lets a test pair any user name with any level, such as
        // "system" with level 0.
        store_le16(info->session.bytes + sb::kPrivilege, static_cast<uint16_t>(privilege));
        open_database(c, "Master", kMasterDatabaseId);
        return c;
    }

    static void set_session_text(const TestClient& c, size_t offset, const std::string& text) {
        ServerConnectionInfo* info = get_conn_info(c.server_slot, nullptr);
        // The whole field is cleared first so that no tail of an older, longer text remains. At
        // most kNameSize - 1 bytes are copied, which keeps a terminating zero; longer texts are
        // cut.
        std::memset(info->session.bytes + offset, 0, sb::kNameSize);
        std::memcpy(info->session.bytes + offset, text.data(), std::min(text.size(), sb::kNameSize - 1));
    }

    // Works on its own copy and orders rows by their cell texts, so "10" comes before "9". That is
    // good enough for comparing two lists as long as both go through it.
    static std::vector<Row> sorted(std::vector<Row> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(VirtualTables, SysStatisticsIsOneRowOfFiguresBetweenThoseReadBeforeAndAfter) {
    TestClient& c = master_client("alice");
    // This is a copy, frozen before the SELECT, while `after` below is a reference to the live
    // structure. Running the SELECT moves several of these figures itself, so most are checked
    // against a range instead of one value.
    const ServerGlobal before = server_global;
    const uint32_t next_before = tm_next_number();
    const uint32_t tables_before = dd::open_table_count();
    const std::vector<Row> rows =
        select_virtual(c, kSysStatistics, {"TicksPerSecond", "Connections", "ProcessSerial", "Processes", "NextTransaction",
                                   "OpenTables", "Prepared", "Value3", "Value21", "BytesReceived"});
    const ServerGlobal& after = server_global;
    ASSERT_EQ(rows.size(), 1u) << "exactly one row";
    const Row& r = rows[0];
    EXPECT_EQ(r[0], "1000");
    // Both ends are included. A null cell makes std::stoll throw, so a figure that is unexpectedly
    // null fails the test too.
    auto between = [](const std::string& v, int64_t low, int64_t high) {
        const int64_t x = std::stoll(v);
        return x >= low && x <= high;
    };
    EXPECT_TRUE(between(r[1], before.connection_count, after.connection_count)) << r[1];
    EXPECT_TRUE(between(r[2], before.process_serial, after.process_serial)) << r[2];
    // The number of processes can go down as well as up, hence the min and max. The extra 1 leaves
    // room for a process that exists only while the SELECT runs: with 3 before and 3 after, 3 and
    // 4 are accepted.
    EXPECT_TRUE(between(r[3], std::min(before.processes_in_use, after.processes_in_use),
                        std::max(before.processes_in_use, after.processes_in_use) + 1))
        << r[3];
    EXPECT_TRUE(between(r[4], next_before, tm_next_number())) << r[4];
    // Open tables may also rise or fall around the SELECT, so the bounds are ordered first; unlike
    // the process count, no extra one is allowed.
    EXPECT_TRUE(between(r[5], std::min(tables_before, dd::open_table_count()),
                        std::max(tables_before, dd::open_table_count())))
        << r[5];
    EXPECT_TRUE(between(r[6], static_cast<int64_t>(before.statements_prepared),
                        static_cast<int64_t>(after.statements_prepared)))
        << r[6];
    EXPECT_EQ(r[7], kNull);
    EXPECT_EQ(r[8], kNull);
    EXPECT_TRUE(between(r[9], static_cast<int64_t>(before.statement_bytes), static_cast<int64_t>(after.statement_bytes)))
        << r[9];
}

TEST_F(VirtualTables, SysRecordLocksHasNoRows) {
    TestClient& c = master_client("alice");
    // An empty list is also what select_virtual returns when the answer is no page, but it has
    // then recorded a failure, so passing here really means a no-data answer.
    EXPECT_TRUE(select_virtual(c, kSysRecordLocks, {"ID", "FileID", "Mode"}).empty());
}

TEST_F(VirtualTables, SysConnectionsListsEveryConnectionButTheServersOwnSessions) {
    struct Made {
        const char* user;
        int16_t privilege;
        const char* workstation;
        const char* application;
        const char* information;
        const char* zone;
    };
    // The last two entries share the user name and differ in level, which shows that the name
    // alone does not hide a connection.
    const Made made[] = {
        {"alice", 2, "ws-a", "app-a", "info-a", ""},
        {"bob", 1, "ws-b", "app-b", "info-b", "north"},
        {"carol", 0, "ws-c", "app-c", "info-c", ""},
        // A failed login keeps its name at level 0: listed.
        {"system", 0, "ws-s", "app-s", "info-s", ""},
        // The server's own session: not listed.
        {"system", 1, "ws-x", "app-x", "info-x", ""},
    };
    // The pointers are kept while further clients log in, so the references handed out by
    // master_client have to stay valid until the test ends.
    std::vector<TestClient*> clients;
    for (const Made& m : made) {
        TestClient& c = master_client(m.user, m.privilege);
        set_session_text(c, sb::kWorkstation, m.workstation);
        set_session_text(c, sb::kApplication, m.application);
        set_session_text(c, sb::kInformation, m.information);
        set_session_text(c, sb::kZone, m.zone);
        clients.push_back(&c);
    }
    // Indexed by the privilege level: 0 gives "Usr", 1 "SA" and 2 "DBA". The levels in the list
    // above must stay within these bounds.
    const char* levels[] = {"Usr", "SA", "DBA"};
    std::vector<Row> expected;
    // Stops one short of the end to leave out the hidden session: with five entries, i runs from 0
    // to 3. A new entry that should be listed therefore has to go before the last one.
    for (size_t i = 0; i + 1 < std::size(made); ++i) {
        const Made& m = made[i];
        // The zone is the one text that is shown with a prefix and is null when empty: "north"
        // becomes "Zone: north", while alice's empty zone becomes "NULL".
        expected.push_back({number(clients[i]->server_slot), m.user, levels[m.privilege], "Internal", "1",
                            m.workstation, m.application, m.information,
                            m.zone[0] != '\0' ? std::string("Zone: ") + m.zone : kNull});
    }
    const std::vector<Row> rows = select_virtual(*clients[0], kSysConnections,
                                         {"ID", "UserName", "Privilege", "Protocol", "Local", "Workstation",
                                          "Application", "Information", "Zone"});
    // The full lists are compared, so an extra row, such as the server's own session, fails as
    // surely as a missing one. Sorting keeps the order of the connections out of the test.
    EXPECT_EQ(sorted(rows), sorted(expected));
}

TEST_F(VirtualTables, SysProcessesShowsEachProcessOfTheTableWithItsStateAndProgress) {
    TestClient& c = master_client("alice");
    // Processes put into the states of the table by hand.
    struct Made {
        int16_t state;
        int32_t run_status;
        int32_t load_status;
        uint32_t done;
        uint32_t total;
        const char* text;
    };
    // Each entry leads to a different state text. Just one has a total, so the progress columns
    // are tested both ways: 40 of 100 appears as "40" and "100", and a total of 0 makes both cells
    // null.
    const Made made[] = {
        {kStateLoadRows, 1, 3, 0, 0, "WaitingForNextPage"},
        {kStateDoProcess, 2, 0, 0, 0, "WaitingForTransaction"},
        {kStateEmpty, 0, 0, 0, 0, "WaitingForQuery"},
        {kStateDoProcess, 1, 0, 40, 100, "Running"},
        {kStateCollectTables, 0, 0, 0, 0, "ReadyToRun"},
    };
    std::vector<ServerProcess*> processes;
    for (const Made& m : made) {
        ServerProcess* p = nullptr;
        ASSERT_EQ(create_server_process(&p, nullptr, 7), 0);
        // The fields are set by hand and read again after the SELECT to build the expected rows,
        // so the test relies on these processes not being run in the meantime.
        p->state = m.state;
        p->run_status = m.run_status;
        p->load_status = m.load_status;
        p->done = m.done;
        p->total = m.total;
        p->ticks_used = 11;
        // Every made process gets a statement code, even the one in kStateEmpty. Its Statement
        // cell must still be null, which shows that the state decides and not a leftover code.
        p->arena.area[statement_header::kStatementCode] = kStmtSelect;
        processes.push_back(p);
    }
    const std::vector<Row> rows =
        select_virtual(c, kSysProcesses, {"ID", "ConnectionID", "State", "Statement", "Ticks", "Done", "Total", "Heir"});
    // The process table walked directly. The process that ran the SELECT (the
    // connection's own, or one of the statement's own that is gone since) listed itself
    // running; the connection's process may have inherited ticks since.
    const uint32_t own = process_of(c)->serial;
    // A serial that can no longer be found belongs to a process that ended after it was listed. It
    // has no entry left to compare with, so it is set aside together with the connection's own
    // process.
    auto ran_the_select = [&](uint32_t serial) { return serial == own || process_by_serial(serial) == nullptr; };
    std::vector<Row> expected;
    for (int32_t i = 0; i < server_global.process_capacity; ++i) {
        const ServerProcess* p = server_global.process_table[i];
        // Free places in the table are null pointers and are passed over, so the walk has to cover
        // the full capacity and not stop at the first gap.
        if (p == nullptr || ran_the_select(p->serial)) continue;
        // ProcessState is called here as well, so this comparison shows that the row carries the
        // right inputs; the texts themselves are pinned by the literals in `made` and by the
        // VirtualTexts test.
        expected.push_back({number(p->serial), number(p->connection),
                            ProcessState(p->state, p->run_status, p->load_status),
                            p->state == kStateEmpty ? std::string(kNull) : server_statement_name(process_statement_code(p)),
                            number(p->ticks_used), p->total ? number(p->done) : std::string(kNull),
                            p->total ? number(p->total) : std::string(kNull),
                            p->statistics_heir ? number(p->statistics_heir) : std::string(kNull)});
    }
    std::vector<Row> got;
    int selecting = 0;
    for (const Row& r : rows) {
        if (!ran_the_select(static_cast<uint32_t>(std::stoul(r[0])))) {
            got.push_back(r);
            continue;
        }
        // The connection's own process and a separate one for the statement can both be listed,
        // but just the one doing the work is running. The other row is skipped, so the count must
        // end at exactly 1.
        if (r[2] != "Running") continue;
        ++selecting;
        EXPECT_EQ(r[1], number(c.server_slot));
        EXPECT_EQ(r[3], "SELECT");
    }
    EXPECT_EQ(selecting, 1);
    EXPECT_EQ(sorted(got), sorted(expected));
    for (const Made& m : made) {
        // Checks the literal texts, independent of ProcessState. "Running" could also be satisfied
        // by the SELECT's own row, so for that entry the full comparison above is the stronger
        // check.
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r[2] == m.text; })) << m.text;
    }
    // Removed only now, because the expected rows are read from these same processes after the
    // SELECT.
    for (ServerProcess* p : processes) kill_server_process(p);
}

TEST_F(VirtualTables, SysFilesAndSysFileLocksFollowTheSetTableAndItsHolders) {
    TestClient& c = master_client("alice");
    // Two transactions share a set, a third holds another exclusively.
    std::vector<uint32_t> sets;
    // next_set returns the set that follows the given id, so starting from 0 and passing on each
    // id found visits the whole table until it yields null.
    for (const DataSet* d = next_set(0); d != nullptr; d = next_set(d->set_id)) sets.push_back(d->set_id);
    ASSERT_GE(sets.size(), 2u);
    TransactionHandle a = 0, b = 0, x = 0;
    ASSERT_EQ(tm_begin(&a, nullptr, 0, -1), 0);
    ASSERT_EQ(tm_begin(&b, nullptr, 0, -1), 0);
    ASSERT_EQ(tm_begin(&x, nullptr, 0, -1), 0);
    // Any code of zero or above counts as granted here, so the checks use >= 0 rather than
    // equality with 0.
    EXPECT_GE(sql_lock_set(a, sets[0], SetLockMode::SharedLock, nullptr, nullptr), 0);
    EXPECT_GE(sql_lock_set(b, sets[0], SetLockMode::SharedLock, nullptr, nullptr), 0);
    EXPECT_GE(sql_lock_set(a, sets[1], SetLockMode::SharedRowIntensionLock, nullptr, nullptr), 0);
    EXPECT_GE(sql_lock_set(x, sets.back(), SetLockMode::ExclusiveLock, nullptr, nullptr), 0);
    // Gives one known set the other caching method, so that the Caching column is seen with
    // "Sequential Caching" at least once and not just with a single value.
    ASSERT_EQ(rm_set_cache_mode(sets[1], kCacheSequential), 0);

    const std::vector<Row> locks = select_virtual(c, kSysFileLocks, {"FileID", "Transaction", "Mode"});
    std::vector<Row> expected_locks;
    SetLockCursor cursor{};
    // The expected locks come from a walk made after the SELECT. No set lock may be taken or
    // dropped between the two, or the lists differ.
    begin_set_lock_scan(&cursor);
    uint32_t set = 0, holder = 0;
    uint8_t mode = 0;
    while (next_set_lock(&cursor, &set, &holder, &mode) != 0)
        expected_locks.push_back({number(set), number(holder), SetLockType(mode)});
    // Neither side is sorted, so a change in the order in which locks are returned also fails the
    // test.
    EXPECT_EQ(locks, expected_locks) << "in the walk's order";
    // Four locks were taken above: two shared ones on the first set, one by `a` on the second and
    // one by `x` on the last. The equality alone would also hold for two empty lists.
    EXPECT_GE(locks.size(), 4u);

    // Sets the service may forget between the SELECT and the walk (closed ones) are
    // compared only when known before and after.
    std::vector<uint32_t> before;
    for (const DataSet* d = next_set(0); d != nullptr; d = next_set(d->set_id)) before.push_back(d->set_id);
    std::vector<Row> files =
        select_virtual(c, kSysFiles, {"ID", "Name", "FileType", "DatabaseID", "LockMode", "LockHolder", "Caching"});
    std::vector<Row> expected_files;
    std::vector<std::string> kept;
    for (const DataSet* d = next_set(0); d != nullptr; d = next_set(d->set_id)) {
        // A set that first appeared after the earlier walk may be missing from the selected rows,
        // so it is left out of the expected ones. `kept` then holds the sets seen in both walks.
        if (std::find(before.begin(), before.end(), d->set_id) == before.end()) continue;
        kept.push_back(number(d->set_id));
        // The holder is given just for the modes X and SIX. The lock stores the owner's slot
        // index, which is turned into the transaction number that the column shows.
        const bool exclusive = d->lock.mode == kSetX || d->lock.mode == kSetSIX;
        // The database id is expected for file types up to kFileBlob in current storage; for other
        // types or purposes the column is null.
        const bool stored = d->fdb.type <= kFileBlob && d->fdb.purpose == kCurrentStorage;
        // The file type is used directly as an index into these six names: 0 gives "Data" and 5
        // gives "VM". A further type would need a name added here, as the index is not checked.
        expected_files.push_back({number(d->set_id), d->fdb.name,
                                  std::vector<const char*>{"Data", "Index", "Blob", "Log", "Restart", "VM"}[d->fdb.type],
                                  stored ? number(d->fdb.database) : kNull, SetLockType(d->lock.mode),
                                  exclusive ? number(tran->slots[d->lock.owner].number) : kNull,
                                  d->cache_method == kCacheSequential ? "Sequential Caching" : "Page Caching"});
    }
    // Applies the same filter to the selected rows, dropping sets that were closed before the
    // second walk. What remains on both sides must match in order as well.
    std::erase_if(files, [&](const Row& r) { return std::find(kept.begin(), kept.end(), r[0]) == kept.end(); });
    EXPECT_EQ(files, expected_files);
    // Guards against a filter that removed nearly everything, which would make the comparison pass
    // on very little: of 9 sets at the start, at least 4 must still be there.
    EXPECT_GE(files.size(), sets.size() / 2);
    for (const Row& r : files) {
        if (r[0] == number(sets.back())) {
            EXPECT_EQ(r[4], "ExclusiveLock");
        }
    }
    EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                            [&](const Row& r) { return r[0] == number(sets[1]) && r[6] == "Sequential Caching"; }));
    // The caching mode belongs to the set and not to one of the transactions, so the rollbacks are
    // not relied on to restore it.
    ASSERT_EQ(rm_set_cache_mode(sets[1], kCacheRandom), 0);
    // Ending the three transactions gives up the set locks they took, so these must stay open
    // until both tables have been selected and compared.
    tm_rollback(a);
    tm_rollback(b);
    tm_rollback(x);
}

TEST_F(VirtualTables, SysTransactionsListsTheUsedSlotsWithTheirStates) {
    TestClient& c = master_client("alice");
    TransactionHandle a = 0, b = 0;
    ASSERT_EQ(tm_begin(&a, nullptr, 0, -1), 0);
    ASSERT_EQ(tm_begin(&b, nullptr, 2500, -1), 0);
    const std::vector<Row> rows = select_virtual(c, kSysTransactions, {"ID", "State", "WaitTime", "WaitMode"});
    std::map<std::string, Row> by_number;
    // Other transactions, such as the one of the SELECT itself, may be listed too, so rows are
    // looked up by number and the total is not checked.
    for (const Row& r : rows) by_number[r[0]] = r;
    for (TransactionHandle h : {a, b}) {
        const TransactionSlot& s = tran->slots[handle_slot(h)];
        // A handle combines a slot with a number. Comparing the number makes sure the slot still
        // belongs to this transaction before its fields are used as the expected values.
        ASSERT_EQ(s.number, handle_number(h));
        ASSERT_EQ(by_number.count(number(s.number)), 1u) << s.number;
        const Row& r = by_number[number(s.number)];
        EXPECT_EQ(r[1], "Ready");
        // An unlimited wait appears as null, any other limit as its number. The two transactions
        // are begun with different limits, 0 and 2500, and the expected value is taken from the
        // slot.
        EXPECT_EQ(r[2], s.wait_time == kUnlimited ? kNull : number(s.wait_time));
        EXPECT_EQ(r[3], kNull) << "not waiting";
    }
    tm_rollback(a);
    tm_rollback(b);
}

// A holds a set exclusively, B waits for a shared lock of it, C is idle; while the
// manager is not running (going down, or down) the table has no rows.
TEST_F(VirtualTables, SysTransactionsShowsTheAwaitedLockAndNoRowsWhileTheManagerIsNotRunning) {
    TestClient& c = master_client("alice");
    const DataSet* first = next_set(0);
    ASSERT_NE(first, nullptr);
    const uint32_t set = first->set_id;
    TransactionHandle a = 0, b = 0, idle = 0;
    ASSERT_EQ(tm_begin(&a, nullptr, 0, -1), 0);
    // The large limit keeps `b` queued for the whole test; with a short one it might give up
    // before the SELECT sees it waiting.
    ASSERT_EQ(tm_begin(&b, nullptr, 600000, -1), 0);  // waits for its lock
    ASSERT_EQ(tm_begin(&idle, nullptr, 0, -1), 0);
    // The exclusive lock has to be in place before `b` asks, otherwise the shared lock would be
    // granted and nothing would be waiting.
    ASSERT_GE(sql_lock_set(a, set, SetLockMode::ExclusiveLock, nullptr, nullptr), 0);
    // The request must report that it has to wait, and the test goes on without the lock. The
    // callback does nothing because the test needs just the queued request. The primary part of
    // the code is compared, leaving any additional detail out.
    ASSERT_EQ(result_primary(sql_lock_set(b, set, SetLockMode::SharedLock, nullptr, [](void*, ResultCode) {})),
              kWaitAndRetry);
    const std::vector<Row> rows =
        select_virtual(c, kSysTransactions, {"ID", "State", "Waited", "WaitFileID", "WaitObject", "WaitMode"});
    std::map<std::string, Row> by_number;
    for (const Row& r : rows) by_number[r[0]] = r;
    for (TransactionHandle h : {a, b, idle}) {
        const TransactionSlot& t = tran->slots[handle_slot(h)];
        ASSERT_EQ(by_number.count(number(t.number)), 1u) << t.number;
        const Row& r = by_number[number(t.number)];
        // Only the waiting transaction fills the wait columns. Both the holder `a` and the idle
        // one must show nulls there, so holding a lock is not mistaken for waiting for one.
        if (h == b) {
            EXPECT_EQ(r[1], "WaitingForLock");
            EXPECT_NE(r[2], kNull) << "the time waited so far";
            EXPECT_EQ(r[3], number(set));
            EXPECT_EQ(r[4], number(t.requested_object));
            EXPECT_EQ(r[5], "SharedLock");
        } else {
            EXPECT_EQ(r[1], "Ready");
            EXPECT_EQ((Row{r[2], r[3], r[4], r[5]}), (Row{kNull, kNull, kNull, kNull})) << "not waiting";
        }
    }
    // The waiter goes first, so its request is withdrawn before the exclusive lock is released and
    // the lock is not passed on to it.
    tm_rollback(b);
    tm_rollback(a);
    // The state is a global of the running manager, so it is put back right after each probe,
    // before anything else can see the changed value.
    const int running = rm_state;
    for (int state : {3, 0}) {
        rm_state = state;
        // next_trn is called directly instead of through a SELECT, because a statement would
        // itself need the manager to be running. Starting from -1 asks for the first used slot,
        // and a result of -1 means there is none.
        EXPECT_EQ(next_trn(-1), -1) << "manager state " << state;
        rm_state = running;
    }
    // With `idle` still open there is a slot to find, which proves that the two -1 results came
    // from the state and not from an empty table. It must therefore be rolled back last.
    EXPECT_GE(next_trn(-1), 0) << "the idle transaction again once running";
    tm_rollback(idle);
}

TEST_F(VirtualTables, SysOpenDatabasesListsTheDatabasesOfEachConnection) {
    TestClient& first = master_client("alice");
    open_database(first, "model", kModelDatabaseId);
    TestClient& second = master_client("bob", 1);
    open_database(second, "model", kModelDatabaseId);
    // Opening the same database a second time must not add a row, so each connection still
    // contributes two: Master and model. The use count of that row is compared with the
    // dictionary's own.
    open_database(second, "model", kModelDatabaseId);
    const std::vector<Row> rows = select_virtual(first, kSysOpenDatabases, {"DatabaseID", "ConnectionID", "UserName", "Privilege", "State", "UseCount"});
    std::vector<Row> expected;
    for (const TestClient* c : {&first, &second}) {
        const auto* dc = static_cast<const DictionaryConnection*>(process_of(*c)->dictionary_connection);
        for (uint16_t i = 0; i < dc->database_count; ++i) {
            const dd::DatabaseListItem& item = dc->databases[i];
            // Places in the list without an entry or without a slot name no open database and are
            // expected to yield no row.
            if (item.entry == nullptr || item.entry->slot == nullptr) continue;
            // The literals repeat what the two logins asked for: level 2 for the first client
            // gives "DBA", level 1 for the second gives "SA". The state text comes from the
            // connection, so it is the same for all its databases.
            expected.push_back({number(item.entry->slot->database_id), number(c->server_slot),
                                c == &first ? "alice" : "bob", c == &first ? "DBA" : "SA",
                                text_or_null(DDLockType(dc->state)), number(item.use_count)});
        }
    }
    EXPECT_EQ(sorted(rows), sorted(expected));
    // Two connections with two databases each. The fixed number keeps the test from passing when
    // both lists lack the same row.
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(VirtualTables, SysQueryPlansListsThePlanRowsOfTheConnectionsLastStatement) {
    TestClient& c = master_client("alice");
    // Switches plan reporting on for this connection; without it the following SELECT would leave
    // no rows to compare.
    const std::vector<uint8_t> plan = Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).i32(1).word(kUnitRightParen).end();
    // The token stream starts 48 bytes into the request, so those bytes are added to its length
    // and skipped by the copy.
    ASSERT_TRUE(c.request(make_request(0, 1, static_cast<uint32_t>(48 + plan.size()),
                                       [&](uint8_t* r) { std::memcpy(r + 48, plan.data(), plan.size()); })));
    ASSERT_EQ(c.error(), 0);
    // This is the statement whose plan is examined. Its own rows matter only in that there are
    // some.
    EXPECT_FALSE(select_virtual(c, kSysDatabases, {"DBID"}).empty());
    std::vector<Row> expected;
    // The list is copied into texts before the next SELECT, since that statement runs on the same
    // connection and may replace the plan.
    for (const PlanRow* r = process_of(c)->query_plan; r != nullptr; r = r->next) {
        // The relation id and the description are fixed fields of 4 and 120 characters that may be
        // completely filled, so their length is bounded instead of relying on a terminating zero.
        expected.push_back({number(c.server_slot), std::string(r->relation_id, strnlen(r->relation_id, 4)),
                            number(r->relation_kind), std::string(r->description, strnlen(r->description, 120)),
                            number(r->rows), number(r->row_length), number(r->columns)});
    }
    ASSERT_FALSE(expected.empty()) << "the SELECT's plan is kept";
    const std::vector<Row> rows =
        select_virtual(c, kSysQueryPlans, {"ConnectionID", "Relation", "Kind", "Plan", "Rows", "RowLength", "Columns"});
    EXPECT_EQ(rows, expected) << "in list order";
}

TEST_F(VirtualTables, AScanOfAnotherTableOrDatabaseIsRefusedAndLeavesNoTableOpen) {
    TestClient& c = master_client("alice");
    (void)c;
    // Taken before the scans so that the count at the end covers the refused attempts as well as
    // the one that succeeded.
    const uint32_t tables = dd::open_table_count();
    EXPECT_EQ(as_server_statement([&]() -> Result32 {
                  VirtualTableScan scan{};
                  QueryObject object{};
                  object.database = kModelDatabaseId;
                  // The first attempt has a table that is served, but in the wrong database; the
                  // second has the right database and a table that is not served. Each condition
                  // is thus refused by itself.
                  object.object = object_word(kSysConnections, kObjectKindTable);
                  EXPECT_EQ(virtab::init_virtual_scan(&scan, &object), kServerNotImplemented);
                  object.database = kMasterDatabaseId;
                  object.object = object_word(kSysTables, kObjectKindTable);
                  EXPECT_EQ(virtab::init_virtual_scan(&scan, &object), kServerNotImplemented);
                  object.object = object_word(kSysStatistics, kObjectKindTable);
                  // The same scan object is used again after two refusals, neither of which is
                  // followed by terminate. If a refusal kept a table open, the final count would
                  // show it.
                  EXPECT_EQ(virtab::init_virtual_scan(&scan, &object), 0);
                  EXPECT_EQ(scan.produce(&scan), 0);
                  EXPECT_EQ(scan.produce(&scan), kEndOfData) << "a second fetch is the end";
                  // SysStatistics has a single row, so reaching the end takes just two fetches,
                  // and a row after rewind shows that the end is not permanent.
                  EXPECT_EQ(scan.rewind(&scan), 0);
                  EXPECT_EQ(scan.produce(&scan), 0) << "rewound";
                  return scan.terminate(&scan);
              }),
              0);
    EXPECT_EQ(dd::open_table_count(), tables);
}

// return_virtual_row: -12892 once the slice's deadline has passed, before any row; the
// transaction's code once it is no longer live; the row, then -12893 at the end.
TEST_F(VirtualTables, ARowIsPulledWithinTheSliceWhileTheTransactionLivesUntilTheEnd) {
    master_client("alice");
    EXPECT_EQ(as_server_statement([&]() -> Result32 {
                  VirtualTableScan scan{};
                  QueryObject object{};
                  object.database = kMasterDatabaseId;
                  object.object = object_word(kSysStatistics, kObjectKindTable);
                  EXPECT_EQ(virtab::init_virtual_scan(&scan, &object), 0);
                  Selection selection{};
                  selection.virtual_scan = &scan;
                  // Stands in for the real row conversion: it reports success and writes nothing.
                  // The test therefore looks at return codes and the row count, not at the
                  // contents of the buffer.
                  selection.row_transform = [](Selection*, const uint8_t*, uint32_t, uint8_t*) { return ResultCode{0}; };
                  // The row size is known only once the scan has been initialised, so the buffer
                  // cannot be made earlier.
                  std::vector<uint8_t> row(scan.row_size);
                  ServerProcess* process = server_global.current_process;
                  const uint32_t deadline = server_global.slice_deadline;
                  // A deadline of 0 counts as passed and UINT32_MAX as still ahead, so the outcome
                  // does not depend on how fast the test runs. The deadline is global and is
                  // restored before the scan ends.
                  server_global.slice_deadline = 0;
                  EXPECT_EQ(virtab::return_virtual_row(&selection, row.data()), kSliceUsedUp);
                  server_global.slice_deadline = UINT32_MAX;
                  const TransactionHandle own = process->transaction;
                  TransactionHandle victim = kNoTransaction;
                  EXPECT_EQ(tm_begin(&victim, nullptr, 0, -1), 0);
                  tm_defer_abort(victim, kDeadlock);
                  // The process is lent a transaction that is already marked for abort, so the
                  // pull must return the reason given, kDeadlock. Its own transaction is put back
                  // before the victim is rolled back, so the process never points at an ended one.
                  process->transaction = victim;
                  EXPECT_EQ(virtab::return_virtual_row(&selection, row.data()), kDeadlock);
                  process->transaction = own;
                  tm_rollback(victim);
                  // Neither refused pull may count or use up a row. The next call still delivers
                  // the single row of the table, and the one after that reports the end.
                  EXPECT_EQ(selection.rows, 0);
                  EXPECT_EQ(virtab::return_virtual_row(&selection, row.data()), 0);
                  EXPECT_EQ(selection.rows, 1);
                  EXPECT_EQ(virtab::return_virtual_row(&selection, row.data()), kEndOfData);
                  server_global.slice_deadline = deadline;
                  return scan.terminate(&scan);
              }),
              0);
}

TEST(VirtualTexts, TheTextsOfTheRows) {
    struct Case {
        int state;
        int32_t run;
        int32_t load;
        const char* text;
    };
    // The load status matters only while rows are loaded: 3 gives "WaitingForNextPage" in
    // kStateLoadRows but "Running" in kStateDoProcess. A run status of 2 comes before it, so
    // loading with 2 and 3 waits for the transaction. A state without a text gives null.
    const Case states[] = {
        {kStateEmpty, 0, 0, "WaitingForQuery"},      {kStateResetProcess, 0, 0, "WaitingForQuery"},
        {kStateKillProcess, 0, 0, "WaitingForQuery"}, {kStateCollectTables, 0, 0, "ReadyToRun"},
        {kStateOpenTables, 0, 0, "WaitingForTransaction"}, {kStatePrepProcess, 0, 0, "WaitingForTransaction"},
        {kStateGetSetLocks, 0, 0, "WaitingForTransaction"}, {kStateEndUserTrans, 0, 0, "WaitingForTransaction"},
        {kStateDoProcess, 2, 0, "WaitingForTransaction"}, {kStateDoProcess, 1, 3, "Running"},
        {kStateLoadRows, 2, 3, "WaitingForTransaction"}, {kStateLoadRows, 1, 3, "WaitingForNextPage"},
        {kStateLoadRows, 1, 2, "Running"},           {kStateDropConnection, 0, 0, nullptr},
    };
    for (const Case& c : states) {
        const char* text = ProcessState(c.state, c.run, c.load);
        // Both sides go through text_or_null because a null result is a valid case here, and it
        // must not match a real text.
        EXPECT_STREQ(text_or_null(text).c_str(), text_or_null(c.text).c_str()) << c.state << "/" << c.run;
    }
    EXPECT_STREQ(PrivilegeLevel(0), "Usr");
    EXPECT_STREQ(PrivilegeLevel(1), "SA");
    EXPECT_STREQ(PrivilegeLevel(2), "DBA");
    // A level beyond the known ones gives null instead of a name, so callers have to be ready for
    // a null pointer.
    EXPECT_EQ(PrivilegeLevel(3), nullptr);
    // The three flags are tried in order and the first that is set decides, so waiting hides
    // aborting, and aborting hides ready. With none set the transaction is "Aborted".
    EXPECT_STREQ(TransactionState(true, true, true), "WaitingForLock");
    EXPECT_STREQ(TransactionState(false, true, true), "Aborting");
    EXPECT_STREQ(TransactionState(false, false, true), "Ready");
    EXPECT_STREQ(TransactionState(false, false, false), "Aborted");
    const char* dictionary[] = {"unused", "active", "suspended", "complete", "resize", "open"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(DDLockType(i), dictionary[i]);
    EXPECT_EQ(DDLockType(6), nullptr);
    char buffer[64];
    EXPECT_STREQ(ProtocolStr(0, buffer, sizeof buffer), "Internal");
    // Figures beyond 32 bits stop at the nearest limit. Cutting 2^40 down to its low 32 bits would
    // give 0, which would look like a real figure.
    EXPECT_EQ(clamp_figure(int64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(clamp_figure(-(int64_t{1} << 40)), INT32_MIN);
}

// Uses the installed server fixture because these tests need a client that connects over TCP; the
// other fixture's clients show up as "Internal".
class VirtualTablesOverTcp : public InstalledServerTest {};

// A Master user logged in over TCP is listed with the protocol's display name, not local,
// and the workstation its login gave.
TEST_F(VirtualTablesOverTcp, SysConnectionsListsATcpClientWithItsProtocol) {
    TestClient& system = system_client();
    // The user has to exist in Master before the login. The request being answered and the
    // statement succeeding are separate matters, so the error code is checked as well.
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"bob", "bob", "bobpass1"}})));
    ASSERT_EQ(system.error(), 0);
    TestClient& tcp = connect_tcp();
    ConnectOptions bob;
    bob.user = "bob";
    bob.password = "bobpass1";
    bob.workstation = "ws-tcp";
    ASSERT_TRUE(login(tcp, bob));
    ASSERT_EQ(tcp.error(), 0);
    const std::vector<Row> rows =
        select_virtual(system, kSysConnections, {"UserName", "Protocol", "Local", "Workstation"});
    // The SELECT runs on the system user's connection, which is not listed, so a single row must
    // remain. Local is "0" here, against "1" for the internal clients.
    EXPECT_EQ(rows, (std::vector<Row>{{"bob", "TCP/IP", "0", "ws-tcp"}})) << "the system user's own connection is hidden";
}

}  // namespace
}  // namespace qx::test
