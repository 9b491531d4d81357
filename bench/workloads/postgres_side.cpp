/*
 * Runs the workloads against a private PostgreSQL cluster and reports wall times with a check
 * value for each. Two connections are kept apart: conn, opened by pg_start, makes the tables and
 * calls the server-side functions, while session belongs to a worker and is opened, used and
 * closed through pg_op. The tables must be loaded before the lookups, ranges and joins, and
 * pg_tpcb_load must come before the workers' transactions. Without libpq the same functions exist
 * as stubs that report failure.
 */
#include "bench/workloads/postgres_side.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/support/postgres_peer.h"
#include "bench/support/timing.h"
#include "bench/workloads/worker_ops.h"
#include "bench/workloads/workload_shape.h"

namespace qx::bench {

#if defined(QX_BENCH_HAVE_LIBPQ)

namespace {

std::unique_ptr<PostgresPeer> peer;
// Null until pg_start connects and again after pg_stop; pg_running and timed test just this.
PGconn* conn = nullptr;
std::string why = "not started";

// The statement's first value as a number; -1 on an error (printed).
int64_t value_of(PGconn* c, const std::string& sql, int column = 0) {
    // PQexec sends the whole string and returns only the last statement's result. Several
    // statements in one string form one implicit transaction, so a failure in the middle undoes
    // those before it.
    PGresult* r = PQexec(c, sql.c_str());
    int64_t v = -1;
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, column)) {
        // Converted before PQclear, which frees the text. A null or an empty result falls through
        // to 0 below, so 0 does not prove that a row was found.
        v = std::strtoll(PQgetvalue(r, 0, column), nullptr, 10);
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        v = 0;
    } else {
        std::fprintf(stderr, "workloads: PostgreSQL: %.200s: %s", sql.c_str(), PQerrorMessage(c));
    }
    PQclear(r);
    return v;
}

// Success is read from the sign, so use this only for statements whose first value cannot be
// negative.
bool exec(PGconn* c, const std::string& sql) { return value_of(c, sql) >= 0; }

// Without a connection the figure keeps its check of -1. The time covers the round trip and the
// reading of the result.
PgFigure timed(const std::string& sql) {
    PgFigure f;
    if (conn == nullptr) return f;
    const int64_t start = wall_ns();
    f.check = value_of(conn, sql);
    f.ns = static_cast<double>(wall_ns() - start);
    return f;
}

std::string num(int64_t v) { return std::to_string(v); }

// The dimension rows are chained so that each t row joins exactly one row of d1, d2 and d3: g = 3
// finds d1.b = 21, then d2.b = 231 % 100 = 31, then d3.b = 1. There is no index on t.k here;
// pg_index_k builds it after the load.
const char kTables[] =
    "CREATE TABLE t (id integer NOT NULL PRIMARY KEY, k integer NOT NULL, g integer NOT NULL, c char(60), "
    "pad char(60));"
    "CREATE TABLE w6 (s integer NOT NULL, i integer NOT NULL, v char(20));"
    "CREATE TABLE branches (bid integer NOT NULL PRIMARY KEY, bbalance integer NOT NULL, filler char(88));"
    "CREATE TABLE tellers (tid integer NOT NULL PRIMARY KEY, bid integer NOT NULL, tbalance integer NOT NULL, "
    "filler char(84));"
    "CREATE TABLE accounts (aid integer NOT NULL PRIMARY KEY, bid integer NOT NULL, abalance integer NOT NULL, "
    "filler char(84));"
    "CREATE TABLE history (tid integer, bid integer, aid integer, delta integer, filler char(22));"
    "CREATE TABLE d1 (a integer NOT NULL, b integer NOT NULL); CREATE INDEX d1_a ON d1 (a);"
    "CREATE TABLE d2 (a integer NOT NULL, b integer NOT NULL); CREATE INDEX d2_a ON d2 (a);"
    "CREATE TABLE d3 (a integer NOT NULL, b integer NOT NULL); CREATE INDEX d3_a ON d3 (a);"
    "INSERT INTO d1 SELECT a, a * 7 % 100 FROM generate_series(0, 99) a;"
    "INSERT INTO d2 SELECT a, a * 11 % 100 FROM generate_series(0, 99) a;"
    "INSERT INTO d3 SELECT a, a % 10 FROM generate_series(0, 99) a;";

// w1 needs a stride with no common factor with n, or ids repeat and the primary key refuses them.
// With a stride of 3 and n = 10 the ids run 0, 3, 6, 9, 2 and so on. Because k is n - 1 - id, w2
// returns the same total by id and by k. w3 and w5 need more rows than their range holds, as the
// difference is the divisor; each range then lies wholly inside the table, and w5 counts one
// joined row for each t row in it.
std::string functions() {
    // Totals are reduced at each step, and the remainder does not depend on the order in which
    // rows arrive, so w3 needs no ORDER BY. The filler texts are pasted between single quotes
    // inside a $$ body and may contain neither mark.
    const std::string m = num(kModulus);
    return "CREATE FUNCTION w1(n integer) RETURNS integer LANGUAGE plpgsql AS $$ DECLARE x integer; BEGIN "
           "FOR i IN 0 .. n - 1 LOOP x := i * " + num(kIdStride) + " % n; INSERT INTO t VALUES (x, n - 1 - x, "
           "x % 100, '" + c_text() + "', '" + pad_text() + "'); END LOOP; RETURN 0; END $$;"
           "CREATE FUNCTION w2(n integer, rows integer, by_id boolean) RETURNS bigint LANGUAGE plpgsql AS $$ "
           "DECLARE total bigint := 0; v integer; BEGIN FOR i IN 0 .. n - 1 LOOP IF by_id THEN "
           "SELECT k INTO v FROM t WHERE id = i * " + num(kKeyStride) + " % rows; ELSE "
           "SELECT id INTO v FROM t WHERE k = i * " + num(kKeyStride) + " % rows; END IF; "
           "total := (total + v) % " + m + "; END LOOP; RETURN total; END $$;"
           "CREATE FUNCTION w3(n integer, rows integer) RETURNS bigint LANGUAGE plpgsql AS $$ "
           "DECLARE total bigint := 0; x integer; r record; BEGIN FOR i IN 0 .. n - 1 LOOP x := i * " +
           num(kKeyStride) + " % (rows - " + num(kRangeRows) + "); FOR r IN SELECT k FROM t WHERE id BETWEEN x AND x + " +
           num(kRangeRows - 1) + " LOOP total := (total + r.k) % " + m + "; END LOOP; END LOOP; RETURN total; END $$;"
           "CREATE FUNCTION w5(n integer, rows integer) RETURNS bigint LANGUAGE plpgsql AS $$ "
           "DECLARE joined bigint := 0; x integer; r record; BEGIN FOR i IN 0 .. n - 1 LOOP x := i * " +
           num(kKeyStride) + " % (rows - " + num(kJoinRange) + "); FOR r IN SELECT d3.b, count(*) AS cnt FROM t, d1, d2, d3 "
           "WHERE t.id BETWEEN x AND x + " + num(kJoinRange - 1) + " AND d1.a = t.g AND d2.a = d1.b AND d3.a = d2.b "
           "GROUP BY d3.b LOOP joined := joined + r.cnt; END LOOP; END LOOP; RETURN joined; END $$;";
}

// ---- The workers' client sessions ----

PGconn* session = nullptr;

// Prepared statements belong to one connection, so each worker prepares its own set. No parameter
// types are given; the server infers them from the columns used.
bool prepare(const char* name, const char* sql, int parameters) {
    PGresult* r = PQprepare(session, name, sql, parameters, nullptr);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "workloads: PostgreSQL: %s: %s", sql, PQerrorMessage(session));
    PQclear(r);
    return ok;
}

// Runs the prepared statement with integer parameters; false on an error, else the
// first value (0 without one) in *value.
bool run(const char* name, std::initializer_list<int64_t> values, int64_t* value = nullptr) {
    // Room for four parameters, which no call may exceed. The strings own the digits that params
    // points to, so they must live until PQexecPrepared returns.
    std::string texts[4];
    const char* params[4];
    int n = 0;
    for (int64_t v : values) {
        texts[n] = std::to_string(v);
        params[n] = texts[n].c_str();
        ++n;
    }
    PGresult* r = PQexecPrepared(session, name, n, params, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    // A query must give exactly one row, so a lookup that misses its key is a failure and not a 0.
    const bool ok = (status == PGRES_TUPLES_OK && PQntuples(r) == 1) || status == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "workloads: PostgreSQL: %s: %s", name, PQerrorMessage(session));
    if (value != nullptr) *value = status == PGRES_TUPLES_OK && ok ? std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) : 0;
    PQclear(r);
    return ok;
}

// An empty path means TCP on the loopback interface; otherwise the path is the host, which libpq
// takes as a socket directory when it starts with a slash. After a failure session stays set, so
// that kPgDisconnect can release it with PQfinish.
bool connect(const WorkerCommand& c) {
    const std::string host = c.path[0] != 0 ? std::string(c.path) : "127.0.0.1";
    session = PQconnectdb(("host=" + host + " port=" + std::to_string(c.port) + " dbname=postgres user=bench").c_str());
    if (PQstatus(session) != CONNECTION_OK) {
        std::fprintf(stderr, "workloads: PostgreSQL: %s", PQerrorMessage(session));
        return false;
    }
    return prepare("commit1", "INSERT INTO w6 VALUES ($1, $2, 'commit')", 2) &&
           prepare("account", "UPDATE accounts SET abalance = abalance + $2 WHERE aid = $1", 2) &&
           prepare("balance", "SELECT abalance FROM accounts WHERE aid = $1", 1) &&
           prepare("teller", "UPDATE tellers SET tbalance = tbalance + $2 WHERE tid = $1", 2) &&
           prepare("branch", "UPDATE branches SET bbalance = bbalance + $1 WHERE bid = 1", 1) &&
           prepare("history", "INSERT INTO history VALUES ($1, 1, $2, $3, 'h')", 3) &&
           prepare("lookup", "SELECT k FROM t WHERE id = $1", 1);
}

// Each transaction locks one account, then one teller, then the single branch row, in that order.
// Sessions can therefore wait for each other but not deadlock, and no rerun loop is needed. All of
// them queue on the branch row, which is held until END commits.
bool tpcb(int64_t s, int64_t n, int64_t accounts) {
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
        const int64_t a = tpcb_account(i, s, accounts);
        const int64_t tl = tpcb_teller(i, s);
        const int64_t d = tpcb_delta(i);
        int64_t balance = 0;
        // The chain stops at the first failure and leaves the transaction open; the server rolls
        // it back when the session closes.
        ok = exec(session, "BEGIN") && run("account", {a, d}) && run("balance", {a}, &balance) &&
             run("teller", {tl, d}) && run("branch", {d}) && run("history", {tl, a, d}) && exec(session, "END");
        keep(balance);
    }
    return ok;
}

}  // namespace

bool pg_start(const std::string& root) {
    peer = std::make_unique<PostgresPeer>();
    // A buffer pool of the size of ours and the engine's cache; commits kept (fsync on).
    if (!peer->start(root, true, {"shared_buffers=256MB", "max_wal_size=4GB"})) {
        // The reason is copied first, since reset destroys the peer that holds it.
        why = peer->why();
        peer.reset();
        return false;
    }
    conn = peer->connect_socket();
    if (PQstatus(conn) != CONNECTION_OK || !exec(conn, kTables) || !exec(conn, functions())) {
        // The message must be read before pg_stop, which closes the connection it belongs to.
        why = std::string("the tables could not be made: ") + PQerrorMessage(conn);
        pg_stop();
        return false;
    }
    return true;
}

const std::string& pg_why() { return why; }
bool pg_running() { return conn != nullptr; }
int pg_port() { return peer ? peer->port() : 0; }

PgFigure pg_load(int64_t rows) { return timed("SELECT w1(" + num(rows) + ")"); }
// Call it after pg_load, so that the index is built over the full table in one go. The check is
// tested before ANALYZE because it is also -1 when there is no connection.
PgFigure pg_index_k() {
    PgFigure f = timed("CREATE INDEX t_k ON t (k)");
    // The planner's statistics, untimed (the other sides keep none or gather their own).
    if (f.check >= 0 && !exec(conn, "ANALYZE")) f.check = -1;
    return f;
}
PgFigure pg_lookups(int64_t n, int64_t rows, bool by_id) {
    return timed("SELECT w2(" + num(n) + ", " + num(rows) + ", " + (by_id ? "true" : "false") + ")");
}
PgFigure pg_ranges(int64_t n, int64_t rows) { return timed("SELECT w3(" + num(n) + ", " + num(rows) + ")"); }
// Does not go through timed, because three columns must be read and value_of returns one. With
// 1000 rows the count is 1000, the maximum k is 999, and the sum of g is ten times 0 + ... + 99,
// that is 49500.
PgFigure pg_aggregate(int64_t rows) {
    PgFigure f;
    const int64_t start = wall_ns();
    PGresult* r = PQexec(conn, "SELECT count(*), sum(g), max(k) FROM t");
    f.ns = static_cast<double>(wall_ns() - start);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
        std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) == rows &&
        std::strtoll(PQgetvalue(r, 0, 2), nullptr, 10) == rows - 1)
        f.check = std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10);
    PQclear(r);
    return f;
}
PgFigure pg_joins(int64_t n, int64_t rows) { return timed("SELECT w5(" + num(n) + ", " + num(rows) + ")"); }
// Everything is one string and so one transaction, and ANALYZE is inside the measured time. All
// balances start at 0, which pg_tpcb_consistent relies on.
PgFigure pg_tpcb_load(int64_t accounts) {
    return timed("INSERT INTO branches VALUES (1, 0, 'b'); INSERT INTO tellers SELECT i, 1, 0, 't' FROM "
                 "generate_series(0, " + num(kTellers - 1) + ") i; INSERT INTO accounts SELECT i, 1, 0, 'a' FROM "
                 "generate_series(0, " + num(accounts - 1) + ") i; ANALYZE");
}
// Each transaction adds one delta to an account, a teller and the branch and records it in the
// history, so the four sums must agree: deltas of 5 and -3 leave 2 in each. The row count catches
// a transaction that is lost as a whole, which the sums alone would not show.
bool pg_tpcb_consistent(int64_t transactions) {
    const int64_t b = value_of(conn, "SELECT sum(bbalance) FROM branches");
    return b == value_of(conn, "SELECT sum(tbalance) FROM tellers") &&
           b == value_of(conn, "SELECT sum(abalance) FROM accounts") &&
           b == value_of(conn, "SELECT coalesce(sum(delta), 0) FROM history") &&
           value_of(conn, "SELECT count(*) FROM history") == transactions;
}
int64_t pg_count(const char* table) { return value_of(conn, std::string("SELECT count(*) FROM ") + table); }
Resident pg_resident() { return peer ? resident_with_children(peer->postmaster()) : Resident{}; }
// May be called at any time, also twice. The connection is closed before the peer is dropped.
void pg_stop() {
    if (conn != nullptr) PQfinish(conn);
    conn = nullptr;
    peer.reset();
}

// Commands other than connect and disconnect need an open session; without one ok starts false and
// their loops do not run.
WorkerOutcome pg_op(const WorkerCommand& c) {
    WorkerOutcome out;
    bool ok = session != nullptr;
    const int64_t start = wall_ns();
    switch (c.op) {
        case kPgConnect: ok = connect(c); break;
        case kPgCommits:
            // No BEGIN is sent, so each INSERT commits by itself before the next one starts.
            for (int64_t i = 0; i < c.n && ok; ++i) ok = run("commit1", {c.session, i});
            break;
        case kPgTpcb: ok = ok && tpcb(c.session, c.n, c.rows); break;
        case kPgLookups:
            for (int64_t i = 0; i < c.n && ok; ++i) {
                int64_t k = 0;
                ok = run("lookup", {lookup_key(i, c.rows)}, &k);
                out.check = (out.check + k) % kModulus;
            }
            break;
        case kPgDisconnect:
            if (session != nullptr) PQfinish(session);
            session = nullptr;
            ok = true;
            break;
        default: ok = false;
    }
    return outcome_since(start, ok, out.check);
}

#else

namespace {
const std::string kMissing = "libpq is not installed (tools/install-deps --bench)";
}

// The figures keep their default check of -1, so a caller sees failures and not runs that took no
// time.
bool pg_start(const std::string&) { return false; }
const std::string& pg_why() { return kMissing; }
bool pg_running() { return false; }
int pg_port() { return 0; }
PgFigure pg_load(int64_t) { return {}; }
PgFigure pg_index_k() { return {}; }
PgFigure pg_lookups(int64_t, int64_t, bool) { return {}; }
PgFigure pg_ranges(int64_t, int64_t) { return {}; }
PgFigure pg_aggregate(int64_t) { return {}; }
PgFigure pg_joins(int64_t, int64_t) { return {}; }
PgFigure pg_tpcb_load(int64_t) { return {}; }
bool pg_tpcb_consistent(int64_t) { return false; }
int64_t pg_count(const char*) { return -1; }
Resident pg_resident() { return {}; }
void pg_stop() {}
WorkerOutcome pg_op(const WorkerCommand&) { return {}; }

#endif

}  // namespace qx::bench
