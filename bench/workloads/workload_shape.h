// The rows and keys every side of the workload benchmarks uses, and what each
// workload's answer must be. The main table t (id INTEGER, the primary key; k INTEGER
// with a secondary index; g INTEGER of 100 values; c and pad CHAR(60)) holds row i as
//   id = i * 1009 % rows, k = rows - 1 - id, g = id % 100,
// so ids and ks are both permutations of 0..rows-1. Products stay under 2^31 (the
// session language's INTEGER): rows at most 2,000,000 and not a multiple of 1009.
#pragma once

#include <cstdint>
#include <string>

namespace qx::bench {

struct Sizes {
    int64_t rows = 1000000;       // W1, the main table
    int64_t lookups = 500000;     // W2, by each key
    int64_t ranges = 20000;       // W3, of kRangeRows rows
    int64_t joins = 200;          // W5, statements of kJoinRange rows of t each
    int64_t commits = 2000;       // W6, per run (shared among the sessions)
    int64_t accounts = 100000;    // W7
    int64_t transactions = 4000;  // W7, per run
    int64_t round_trips = 20000;  // W8, per row
    int64_t soak_seconds = 0;     // the W7 mix left running, memory printed (0: none)
};

inline constexpr int64_t kIdStride = 1009;
inline constexpr int64_t kKeyStride = 613;
inline constexpr int64_t kModulus = 1000000007;  // sums are kept below it, in INTEGER
inline constexpr int64_t kRangeRows = 100;
inline constexpr int64_t kJoinRange = 1000;
inline constexpr int64_t kDimensionRows = 100;
inline constexpr int64_t kTellers = 10;

inline int64_t row_id(int64_t i, int64_t rows) { return i * kIdStride % rows; }
inline int64_t row_k(int64_t id, int64_t rows) { return rows - 1 - id; }
// The key of lookup n, the first id of range scan n and of join statement n.
inline int64_t lookup_key(int64_t n, int64_t rows) { return n * kKeyStride % rows; }
inline int64_t range_start(int64_t n, int64_t rows) { return n * kKeyStride % (rows - kRangeRows); }
inline int64_t join_start(int64_t n, int64_t rows) { return n * kKeyStride % (rows - kJoinRange); }
// W7: the account and teller of transaction n of a session, and its amount.
inline int64_t tpcb_account(int64_t n, int64_t session, int64_t accounts) {
    return (n * kKeyStride + session * kIdStride) % accounts;
}
inline int64_t tpcb_teller(int64_t n, int64_t session) { return (n + session) % kTellers; }
inline int64_t tpcb_delta(int64_t n) { return n % 11 - 5; }

// The sixty characters of c and pad in every row.
const std::string& c_text();
const std::string& pad_text();

// What the answers must be: W2 (either key) and W8 over n lookups, W3 over n scans
// (sums of k kept modulo kModulus), W4's sum of g, W7's total of the amounts of n
// transactions of each of `sessions` sessions.
int64_t lookup_sum(int64_t n, int64_t rows);
int64_t range_sum(int64_t n, int64_t rows);
int64_t g_sum(int64_t rows);
int64_t tpcb_total(int64_t n, int64_t sessions);

// False with a message when the sizes break the rules above.
bool sizes_valid(const Sizes& s);

}  // namespace qx::bench
