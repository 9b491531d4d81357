// Our side of the workloads: the session-language texts (DAL with embedded SQL) run by
// a session inside the server ("mem") or by a client process ("tcp"). Every
// text that answers prints one item last: the modular sum or the count to compare.
#pragma once

#include <cstdint>
#include <string>

namespace qx::bench {

// Tables t (primary key and index on id), d1..d3 (index on a) and w6; the history
// and the accounts, tellers and branches of W7 (indexes on their keys).
std::string dal_tables();
// W1: the rows of t in one transaction, then the secondary index on k.
std::string dal_load(int64_t rows);
std::string dal_index_k();
// d1..d3's rows, one transaction.
std::string dal_dimensions();
// W2 / W8: n lookups `by` id (answering k) or by k (answering id).
std::string dal_lookups(int64_t n, int64_t rows, bool by_id);
// W3: n scans of kRangeRows rows by id.
std::string dal_ranges(int64_t n, int64_t rows);
// W4: count, sum of g and maximum of k over t, printed.
std::string dal_aggregate();
// W5: n GROUP BYs over the 4-way join of kJoinRange rows of t with d1..d3 (items printed).
std::string dal_joins(int64_t n, int64_t rows);
// W6: n single-row transactions of the session, each committed.
std::string dal_commits(int64_t session, int64_t n);
// W7: the tables' rows, and n transactions of the session (a transaction that meets a lock
// conflict or is a deadlock victim runs again; the number of those printed).
std::string dal_tpcb_load(int64_t accounts);
std::string dal_tpcb(int64_t session, int64_t n, int64_t accounts);

}  // namespace qx::bench

namespace qx::bench {

// The database of the workloads and the user (with the resource right) owning its tables.
inline constexpr char kWorkloadDatabase[] = "Workloads";
inline constexpr char kWorkloadUser[] = "bencher";
inline constexpr char kWorkloadPassword[] = "benchpw1";

// Opens the database under an alias and makes SELECT keep every row, as the peers'.
std::string dal_session_start();

}  // namespace qx::bench
