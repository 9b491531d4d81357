// The embedded SQL engine's side of the workloads, in a worker process: a file in the
// bench root (journal_mode WAL, synchronous FULL), prepared statements, each session a
// connection of its own process.
#include "bench/workloads/worker_ops.h"

#if defined(QX_BENCH_HAVE_SQLITE)

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/support/timing.h"
#include "bench/workloads/workload_shape.h"

namespace qx::bench {

namespace {

// One connection per worker process, set by open() and used by every function below, so
// kSqliteOpen has to run in a worker before its other engine ops.
sqlite3* db = nullptr;

// Runs one or more statements separated by semicolons, as kTables needs, and stops at the first
// that fails. The message is allocated by the engine, hence sqlite3_free.
bool exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "workloads: engine: %s: %s\n", sql.c_str(), error != nullptr ? error : "");
    sqlite3_free(error);
    return false;
}

// A prepared statement finalised at the end of its scope.
struct Prepared {
    sqlite3_stmt* s = nullptr;
    explicit Prepared(const char* sql) {
        // A failed prepare leaves s null; done() then returns false and the destructor's finalize
        // of null does nothing. The tables named in the text must already exist here.
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "workloads: engine: %s: %s\n", sql, sqlite3_errmsg(db));
    }
    ~Prepared() { sqlite3_finalize(s); }
    // For statements that return no rows. The reset makes the statement ready for new bindings;
    // without it the next sqlite3_bind call would be refused.
    bool done() { return sqlite3_step(s) == SQLITE_DONE && sqlite3_reset(s) == SQLITE_OK; }
};

// The key of t is a separate unique index instead of INTEGER PRIMARY KEY, which would make id the
// rowid itself: a lookup by id searches t_id, then fetches the row. The index on k is left to
// kSqliteIndex, after the load.
const char kTables[] =
    "CREATE TABLE t (id INTEGER NOT NULL, k INTEGER NOT NULL, g INTEGER NOT NULL, c CHAR(60), pad CHAR(60));"
    "CREATE UNIQUE INDEX t_id ON t (id);"
    "CREATE TABLE w6 (s INTEGER NOT NULL, i INTEGER NOT NULL, v CHAR(20));"
    "CREATE TABLE branches (bid INTEGER NOT NULL, bbalance INTEGER NOT NULL, filler CHAR(88));"
    "CREATE UNIQUE INDEX branches_bid ON branches (bid);"
    "CREATE TABLE tellers (tid INTEGER NOT NULL, bid INTEGER NOT NULL, tbalance INTEGER NOT NULL, filler CHAR(84));"
    "CREATE UNIQUE INDEX tellers_tid ON tellers (tid);"
    "CREATE TABLE accounts (aid INTEGER NOT NULL, bid INTEGER NOT NULL, abalance INTEGER NOT NULL, filler CHAR(84));"
    "CREATE UNIQUE INDEX accounts_aid ON accounts (aid);"
    "CREATE TABLE history (tid INTEGER, bid INTEGER, aid INTEGER, delta INTEGER, filler CHAR(22));"
    "CREATE TABLE d1 (a INTEGER NOT NULL, b INTEGER NOT NULL); CREATE INDEX d1_a ON d1 (a);"
    "CREATE TABLE d2 (a INTEGER NOT NULL, b INTEGER NOT NULL); CREATE INDEX d2_a ON d2 (a);"
    "CREATE TABLE d3 (a INTEGER NOT NULL, b INTEGER NOT NULL); CREATE INDEX d3_a ON d3 (a);";

bool open(const WorkerCommand& c) {
    if (sqlite3_open(c.path, &db) != SQLITE_OK) return false;
    // Ten minutes in milliseconds: a session that finds the write lock taken waits for it instead
    // of failing at once with SQLITE_BUSY. The negative cache_size below counts KiB, so 262144
    // means 256 MiB. Timeout, synchronous and cache size belong to the connection, so every
    // session sets them again.
    sqlite3_busy_timeout(db, 600000);
    // A cache that holds the million rows and their indexes, as our server's does.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("PRAGMA cache_size=-262144"))
        return false;
    // Zero rows means a further connection to a file whose tables exist already.
    if (c.rows == 0) return true;
    // Comes before the three Prepared, which can't be compiled until d1..d3 exist.
    bool ok = exec(kTables) && exec("BEGIN");
    Prepared d1("INSERT INTO d1 VALUES (?, ?)");
    Prepared d2("INSERT INTO d2 VALUES (?, ?)");
    Prepared d3("INSERT INTO d3 VALUES (?, ?)");
    for (int a = 0; a < kDimensionRows && ok; ++a) {
        // 7 and 11 share no factor with 100, so d1 and d2 map 0..99 one to one, while d3 folds its
        // keys into ten groups. For a = 13 the values are 91, 43 and 3.
        const int b[3] = {a * 7 % 100, a * 11 % 100, a % 10};
        Prepared* p[3] = {&d1, &d2, &d3};
        for (int d = 0; d < 3 && ok; ++d) {
            sqlite3_bind_int(p[d]->s, 1, a);
            sqlite3_bind_int(p[d]->s, 2, b[d]);
            ok = p[d]->done();
        }
    }
    return ok && exec("COMMIT");
}

// One transaction around all rows, so the log is synced for one commit and not for each row.
bool load(int64_t rows) {
    Prepared insert("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    bool ok = exec("BEGIN");
    for (int64_t i = 0; i < rows && ok; ++i) {
        // Ids arrive scattered, not ascending: with 1,000,000 rows, i = 1 gives 1009 and i = 992
        // wraps round to 928.
        const int64_t id = row_id(i, rows);
        sqlite3_bind_int64(insert.s, 1, id);
        sqlite3_bind_int64(insert.s, 2, row_k(id, rows));
        sqlite3_bind_int64(insert.s, 3, id % 100);
        // SQLITE_STATIC lets the engine read the text in place; that holds because c_text() and
        // pad_text() return strings that live as long as the process.
        sqlite3_bind_text(insert.s, 4, c_text().data(), 60, SQLITE_STATIC);
        sqlite3_bind_text(insert.s, 5, pad_text().data(), 60, SQLITE_STATIC);
        ok = insert.done();
    }
    return ok && exec("COMMIT");
}

// n lookups of one row by the statement's one parameter; the modular sum of the answers.
int64_t lookups(const char* sql, int64_t n, int64_t rows) {
    Prepared select(sql);
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        sqlite3_bind_int64(select.s, 1, lookup_key(i, rows));
        // A key without a row gives -1, which no sum can equal since the sums stay in 0..kModulus
        // - 1; sqlite_op turns it into a failure.
        if (sqlite3_step(select.s) != SQLITE_ROW) return -1;
        sum = (sum + sqlite3_column_int64(select.s, 0)) % kModulus;
        sqlite3_reset(select.s);
    }
    return sum;
}

int64_t ranges(int64_t n, int64_t rows) {
    // BETWEEN includes both ends, so + 99 makes kRangeRows rows and must change with it. Scan 1
    // reads ids 613..712; range_start keeps the last id below rows.
    Prepared select("SELECT k FROM t WHERE id BETWEEN ?1 AND ?1 + 99");
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        sqlite3_bind_int64(select.s, 1, range_start(i, rows));
        while (sqlite3_step(select.s) == SQLITE_ROW) sum = (sum + sqlite3_column_int64(select.s, 0)) % kModulus;
        sqlite3_reset(select.s);
    }
    return sum;
}

// The sum of g, -1 when the count or the maximum is wrong.
int64_t aggregate(int64_t rows) {
    Prepared select("SELECT count(*), sum(g), max(k) FROM t");
    if (sqlite3_step(select.s) != SQLITE_ROW) return -1;
    if (sqlite3_column_int64(select.s, 0) != rows || sqlite3_column_int64(select.s, 2) != rows - 1) return -1;
    return sqlite3_column_int64(select.s, 1);
}

// The rows joined over all statements.
int64_t joins(int64_t n, int64_t rows) {
    // Every g finds exactly one row in each of d1, d2 and d3, so a statement joins 1000 rows and n
    // statements n * 1000. A row with g = 13 goes to d1.b = 91, d2.b = 1 and d3.b = 1.
    Prepared select(
        "SELECT d3.b, count(*) FROM t, d1, d2, d3 WHERE t.id BETWEEN ?1 AND ?1 + 999 AND d1.a = t.g AND "
        "d2.a = d1.b AND d3.a = d2.b GROUP BY d3.b");
    int64_t joined = 0;
    for (int64_t i = 0; i < n; ++i) {
        sqlite3_bind_int64(select.s, 1, join_start(i, rows));
        while (sqlite3_step(select.s) == SQLITE_ROW) joined += sqlite3_column_int64(select.s, 1);
        sqlite3_reset(select.s);
    }
    return joined;
}

// Balances start at 0, so that later their sums equal the sum of the deltas in history. Tellers
// and accounts are numbered from 0, as tpcb_teller and tpcb_account pick them.
bool tpcb_load(int64_t accounts) {
    Prepared teller("INSERT INTO tellers VALUES (?, 1, 0, 't')");
    Prepared account("INSERT INTO accounts VALUES (?, 1, 0, 'a')");
    bool ok = exec("BEGIN") && exec("INSERT INTO branches VALUES (1, 0, 'b')");
    for (int i = 0; i < kTellers && ok; ++i) {
        sqlite3_bind_int(teller.s, 1, i);
        ok = teller.done();
    }
    for (int64_t i = 0; i < accounts && ok; ++i) {
        sqlite3_bind_int64(account.s, 1, i);
        ok = account.done();
    }
    return ok && exec("COMMIT");
}

bool commits(int64_t session, int64_t n) {
    Prepared insert("INSERT INTO w6 VALUES (?, ?, 'commit')");
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
        sqlite3_bind_int64(insert.s, 1, session);
        sqlite3_bind_int64(insert.s, 2, i);
        // IMMEDIATE takes the write lock at the start, so waiting for another session happens
        // here, under the busy timeout. Each COMMIT is synced on its own.
        ok = exec("BEGIN IMMEDIATE") && insert.done() && exec("COMMIT");
    }
    return ok;
}

bool tpcb(int64_t session, int64_t n, int64_t accounts) {
    Prepared account("UPDATE accounts SET abalance = abalance + ?2 WHERE aid = ?1");
    Prepared balance("SELECT abalance FROM accounts WHERE aid = ?1");
    Prepared teller("UPDATE tellers SET tbalance = tbalance + ?2 WHERE tid = ?1");
    Prepared branch("UPDATE branches SET bbalance = bbalance + ?1 WHERE bid = 1");
    Prepared history("INSERT INTO history VALUES (?1, 1, ?2, ?3, 'h')");
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
        // With 100,000 accounts, transaction 1 of session 0 takes account 613, teller 1 and amount
        // -4; session 1 takes account 1622 and teller 2.
        const int64_t a = tpcb_account(i, session, accounts);
        const int64_t tl = tpcb_teller(i, session);
        const int64_t d = tpcb_delta(i);
        ok = exec("BEGIN IMMEDIATE");
        sqlite3_bind_int64(account.s, 1, a);
        sqlite3_bind_int64(account.s, 2, d);
        ok = ok && account.done();
        sqlite3_bind_int64(balance.s, 1, a);
        ok = ok && sqlite3_step(balance.s) == SQLITE_ROW;
        keep(sqlite3_column_int64(balance.s, 0));
        // The SELECT stopped on its row; the reset ends its read before the COMMIT and allows the
        // next binding.
        sqlite3_reset(balance.s);
        sqlite3_bind_int64(teller.s, 1, tl);
        sqlite3_bind_int64(teller.s, 2, d);
        ok = ok && teller.done();
        sqlite3_bind_int64(branch.s, 1, d);
        ok = ok && branch.done();
        sqlite3_bind_int64(history.s, 1, tl);
        sqlite3_bind_int64(history.s, 2, a);
        sqlite3_bind_int64(history.s, 3, d);
        ok = ok && history.done() && exec("COMMIT");
    }
    return ok;
}

// The sum of an empty table is NULL and reads as 0, so untouched balances agree with an empty
// history.
int64_t single(const char* sql) {
    Prepared select(sql);
    return sqlite3_step(select.s) == SQLITE_ROW ? sqlite3_column_int64(select.s, 0) : -1;
}

}  // namespace

WorkerOutcome sqlite_op(const WorkerCommand& c) {
    WorkerOutcome out;
    // Taken before the dispatch, so preparing and finalising the statements counts in the time.
    const int64_t start = wall_ns();
    bool ok = true;
    switch (c.op) {
        case kSqliteOpen: ok = open(c); break;
        case kSqliteLoad: ok = load(c.rows); break;
        case kSqliteIndex: ok = exec("CREATE INDEX t_k ON t (k)"); break;
        case kSqliteLookupsId: out.check = lookups("SELECT k FROM t WHERE id = ?", c.n, c.rows); break;
        case kSqliteLookupsK: out.check = lookups("SELECT id FROM t WHERE k = ?", c.n, c.rows); break;
        case kSqliteRanges: out.check = ranges(c.n, c.rows); break;
        case kSqliteAggregate: out.check = aggregate(c.rows); break;
        case kSqliteJoins: out.check = joins(c.n, c.rows); break;
        case kSqliteTpcbLoad: ok = tpcb_load(c.n); break;
        case kSqliteCommits: ok = commits(c.session, c.n); break;
        case kSqliteTpcb: ok = tpcb(c.session, c.n, c.rows); break;
        case kSqliteTotals: {
            const int64_t b = single("SELECT sum(bbalance) FROM branches");
            // Each transaction adds one amount to an account, a teller, the branch and history, so
            // the four sums must agree; the count shows lost or doubled transactions.
            ok = b == single("SELECT sum(tbalance) FROM tellers") && b == single("SELECT sum(abalance) FROM accounts") &&
                 b == single("SELECT sum(delta) FROM history") && single("SELECT count(*) FROM history") == c.rows;
            out.check = ok ? 1 : 0;
            break;
        }
        case kSqliteClose:
            // Statements are local to the functions above and finalised by now; one still open
            // would make sqlite3_close refuse.
            sqlite3_close(db);
            db = nullptr;
            break;
        default: ok = false;
    }
    // Ops with an answer report failure by a negative check, the others by ok.
    return outcome_since(start, ok && out.check >= 0, out.check);
}

}  // namespace qx::bench

#else

namespace qx::bench {

// Built without the engine, every command gets the default outcome, whose ok is 0.
WorkerOutcome sqlite_op(const WorkerCommand&) { return WorkerOutcome{}; }

}  // namespace qx::bench

#endif
