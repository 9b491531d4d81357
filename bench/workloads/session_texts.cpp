/*
 * Builds the workloads as program texts in the session language, which the caller runs in a
 * session; nothing is executed here. The start text must come first in a session, then the tables,
 * their rows and the index on k, and only then the measured loops. The arithmetic for keys, ranges
 * and dimension rows follows the PL/pgSQL functions of the PostgreSQL side, so that results can be
 * compared. Most answers leave a text through print or printall.
 */
#include "bench/workloads/session_texts.h"

#include "bench/workloads/workload_shape.h"
#include "common/base/codes.h"

namespace qx::bench {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// "(expression) % m" spelled for the session language.
std::string mod(const std::string& e, int64_t m) { return "((" + e + ") % " + num(m) + ")"; }

}  // namespace

// Leaves t.k without an index, so that dal_load does not have to maintain one; dal_index_k adds it
// afterwards.
std::string dal_tables() {
    std::string text =
        "create table t (id integer not null, k integer not null, g integer not null, c char(60), pad char(60)); "
        "create primary key t_pk on t.id; create index t_id on table t (id); "
        "create table w6 (s integer not null, i integer not null, v char(20)); "
        "create table branches (bid integer not null, bbalance integer not null, filler char(88)); "
        "create primary key branches_pk on branches.bid; create index branches_bid on table branches (bid); "
        "create table tellers (tid integer not null, bid integer not null, tbalance integer not null, filler char(84)); "
        "create primary key tellers_pk on tellers.tid; create index tellers_tid on table tellers (tid); "
        "create table accounts (aid integer not null, bid integer not null, abalance integer not null, filler char(84)); "
        "create primary key accounts_pk on accounts.aid; create index accounts_aid on table accounts (aid); "
        "create table history (tid integer, bid integer, aid integer, delta integer, filler char(22)); ";
    // The joins enter each dimension table by its column a, hence an index on a for all three: d =
    // 1 gives table d1 with index d1_a.
    for (int d = 1; d <= 3; ++d) {
        const std::string name = std::string(1, 'd') + num(d);
        text.append("create table ").append(name).append(" (a integer not null, b integer not null); create index ");
        text.append(name).append("_a on table ").append(name).append(" (a); ");
    }
    return text;
}

std::string dal_load(int64_t rows) {
    // The stride must share no factor with rows, or ids repeat. With 10 rows and a stride of 3, i
    // = 4 gives id 12 % 10 = 2, k = 9 - 2 = 7 and g = 2.
    const std::string id = mod("i * " + num(kIdStride), rows);
    return "integer i; $rowlocking = $false; begin; for (i = 0; i < " + num(rows) + "; i++) insert into t values (" +
           id + ", " + num(rows - 1) + " - " + id + ", " + id + " % 100, '" + c_text() + "', '" + pad_text() +
           "'); commit; $rowlocking = $true;";
}

std::string dal_index_k() { return "create index t_k on table t (k);"; }

// Gives each g from 0 to 99 one partner in d1, and each b one partner in the next table. Fewer
// than 100 rows would leave some t rows unjoined.
std::string dal_dimensions() {
    return "integer a; begin; for (a = 0; a < " + num(kDimensionRows) +
           "; a++) { insert into d1 values (a, (a * 7) % 100); insert into d2 values (a, (a * 11) % 100); "
           "insert into d3 values (a, a % 10); } commit;";
}

std::string dal_lookups(int64_t n, int64_t rows, bool by_id) {
    // The two columns swap roles. As k is rows - 1 - id, both directions add up the same answers:
    // with 1000 rows, key 10 gives 989 either way.
    const char* key = by_id ? "id" : "k";
    const char* answer = by_id ? "k" : "id";
    return "integer x; integer n; integer total; total = 0; for (n = 0; n < " + num(n) + "; n++) { x = " +
           mod("n * " + num(kKeyStride), rows) + "; select " + answer + " from t where " + key +
           " = x into lc; fetch next of lc; total = (total + lc->" + answer + ") % " + num(kModulus) +
           "; } print total;";
}

// Starts stay below rows - kRangeRows, so each range is full; rows must be larger than kRangeRows,
// or the divisor is not positive.
std::string dal_ranges(int64_t n, int64_t rows) {
    return "integer x; integer n; integer total; total = 0; for (n = 0; n < " + num(n) + "; n++) { x = " +
           mod("n * " + num(kKeyStride), rows - kRangeRows) + "; select k from t where id between x and x + " +
           num(kRangeRows - 1) + " into rc; for each rc total = (total + rc->k) % " + num(kModulus) +
           "; } print total;";
}

std::string dal_aggregate() { return "select count(*), sum(g), max(k) from t; printall;"; }

// Prints the groups of each round, at most ten since d3.b is a % 10, where w5 returns one sum. To
// compare them, the printed counts must be added up.
std::string dal_joins(int64_t n, int64_t rows) {
    return "integer x; integer n; for (n = 0; n < " + num(n) + "; n++) { x = " +
           mod("n * " + num(kKeyStride), rows - kJoinRange) +
           "; select d3.b, count(*) from t, d1, d2, d3 where t.id between x and x + " + num(kJoinRange - 1) +
           " and d1.a = t.g and d2.a = d1.b and d3.a = d2.b group by d3.b; printall; }";
}

// Each INSERT outside a transaction is a transaction of its own, answered once its
// commit is on the disk, as the peers' autocommitted INSERTs.
std::string dal_commits(int64_t session, int64_t n) {
    return "integer i; for (i = 0; i < " + num(n) + "; i++) { insert into w6 values (" + num(session) +
           ", i, 'commit'); }";
}

std::string dal_tpcb_load(int64_t accounts) {
    return "integer i; begin; insert into branches values (1, 0, 'b'); for (i = 0; i < " + num(kTellers) +
           "; i++) insert into tellers values (i, 1, 0, 't'); for (i = 0; i < " + num(accounts) +
           "; i++) insert into accounts values (i, 1, 0, 'a'); commit;";
}

std::string dal_tpcb(int64_t session, int64_t n, int64_t accounts) {
    // The session's offset makes sessions start at different accounts. It is multiplied out here,
    // so the text carries a plain number.
    const std::string a = mod("i * " + num(kKeyStride) + " + " + num(session * kIdStride), accounts);
    // Every statement's failure passes (ERRORCTL 1): a lock conflict or a deadlock
    // victim rolls back and runs the transaction again; any other error stops the text.
    // Prints the number of transactions run again.
    const std::string step = "if ($sqlcode < 0) e = $sqlcode; ";
    // Setting e to 1 only enters the while loop; each pass clears it, and the first failing
    // statement sets it, which skips the rest up to the rollback. A failed commit is handled in
    // the same way. The values a, tl and d are computed outside the loop, so a rerun repeats the
    // same transaction. The delta runs from -5 at i = 0 to 5 at i = 10 and then starts over.
    return "integer i; integer a; integer d; integer tl; integer bal; integer e; integer again; again = 0; errorctl 1; "
           "for (i = 0; i < " + num(n) +
           "; i++) { a = " + a + "; tl = (i + " + num(session) + ") % " + num(kTellers) +
           "; d = i % 11 - 5; e = 1; while (e != 0) { e = 0; begin; " + step +
           "if (e == 0) { update accounts set abalance = abalance + d where aid = a; " + step + "} "
           "if (e == 0) { select abalance from accounts where aid = a into ab; " + step + "} "
           "if (e == 0) { fetch next of ab; bal = ab->abalance; "
           "update tellers set tbalance = tbalance + d where tid = tl; " + step + "} "
           "if (e == 0) { update branches set bbalance = bbalance + d where bid = 1; " + step + "} "
           "if (e == 0) { insert into history values (tl, 1, a, d, 'h'); " + step + "} "
           "if (e == 0) { commit; " + step + "} "
           "if (e != 0) { rollback; again++; if (e != " + num(kDeadlock) + " and e != " + num(kWaitAndRetry) + " and e != " +
           num(kObjectLocked) + " and e != " + num(kRecordLocked) + " and e != " + num(kFileLocked) + " and e != " +
           num(kAbortTimeout) + ") { errorctl 0; error e; } } } } errorctl 0; print again;";
}


}  // namespace qx::bench

namespace qx::bench {

// Has to run once after each login, before any other text, since those use bare table names.
std::string dal_session_start() {
    return std::string("open database ") + kWorkloadDatabase + " alias w; use database w; $selectdistinct = $false;";
}

}  // namespace qx::bench
