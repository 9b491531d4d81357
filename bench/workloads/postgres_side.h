// PostgreSQL's side of the workloads: W1-W5 as PL/pgSQL functions run by the server
// (its procedural language inside the server, as ours runs the session language
// inside ours), called through libpq from this process; W6-W8 from the workers'
// client sessions (pg_op). Only built with libpq (QX_BENCH_HAVE_LIBPQ).
#pragma once

#include <cstdint>
#include <string>

#include "bench/support/process_memory.h"

namespace qx::bench {

struct PgFigure {
    double ns = 0;      // wall time of the call
    int64_t check = -1;  // what it answered, -1 on failure
};

// Starts the private cluster (durable) under the root, makes the tables, the
// dimension rows and the functions; false with the reason in pg_why().
bool pg_start(const std::string& root);
const std::string& pg_why();
bool pg_running();
int pg_port();
// Each workload once; check as the other sides' (W1 and its index: 0).
PgFigure pg_load(int64_t rows);
PgFigure pg_index_k();
PgFigure pg_lookups(int64_t n, int64_t rows, bool by_id);
PgFigure pg_ranges(int64_t n, int64_t rows);
PgFigure pg_aggregate(int64_t rows);  // the sum of g, -1 when the count or maximum is wrong
PgFigure pg_joins(int64_t n, int64_t rows);
PgFigure pg_tpcb_load(int64_t accounts);
// W7's totals agree and the history holds `transactions` rows.
bool pg_tpcb_consistent(int64_t transactions);
int64_t pg_count(const char* table);
// The postmaster and its backends.
Resident pg_resident();
void pg_stop();

}  // namespace qx::bench
