/*
 * Works out in memory, from the same key formulas the sessions use, the answers the workloads must
 * give, and checks the sizes those formulas depend on.
 */
#include "bench/workloads/workload_shape.h"

#include <cstdio>

namespace qx::bench {

const std::string& c_text() {
    static const std::string text(60, 'c');
    return text;
}

const std::string& pad_text() {
    static const std::string text(60, 'p');
    return text;
}

// Serves lookups by either key, as k = rows - 1 - id is its own inverse. For 2 lookups in
// 1,000,000 rows: 999999 + 999386 = 1999385.
int64_t lookup_sum(int64_t n, int64_t rows) {
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum = (sum + row_k(lookup_key(i, rows), rows)) % kModulus;
    return sum;
}

int64_t range_sum(int64_t n, int64_t rows) {
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x = range_start(i, rows);
        for (int64_t id = x; id < x + kRangeRows; ++id) sum = (sum + row_k(id, rows)) % kModulus;
    }
    return sum;
}

int64_t g_sum(int64_t rows) {
    int64_t sum = 0;
    for (int64_t id = 0; id < rows; ++id) sum += id % 100;
    return sum;
}

// Amounts don't depend on the session, hence the product. Eleven in a row cancel out; n = 2 gives
// -5 - 4 = -9 per session.
int64_t tpcb_total(int64_t n, int64_t sessions) {
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) total += tpcb_delta(i);
    return total * sessions;
}

bool sizes_valid(const Sizes& s) {
    const char* wrong = nullptr;
    // 1009 is prime, so ids repeat only when rows is a multiple of it.
    if (s.rows < 2 * kJoinRange || s.rows > 2000000 || s.rows % kIdStride == 0)
        wrong = "--rows must lie in 2000..2000000 and not be a multiple of 1009";
    else if (s.lookups < 1 || s.ranges < 1 || s.joins < 1 || s.round_trips < 1 || s.lookups > 3000000)
        wrong = "the operation counts must be positive (lookups at most 3,000,000)";
    else if (s.commits < 8 || s.transactions < 8 || s.accounts < 100 || s.accounts > 2000000)
        wrong = "--commits and --transactions need at least 8, --accounts 100..2000000";
    if (wrong != nullptr) std::fprintf(stderr, "workloads: %s\n", wrong);
    return wrong == nullptr;
}

}  // namespace qx::bench
