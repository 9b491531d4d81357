// What the data server asks of a prepared query (server/ calls query/, never the
// reverse).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

struct ServerProcess;

// The base tables of the process's SELECT (decoded once): their count, and up to
// `capacity` entries filled with database and object word (lock modes and flags
// cleared: preparation sets them); the top Selection, null until prepared.
ResultCode query_statement_tables(ServerProcess* process, QueryObject* entries, int16_t capacity,
                                  int16_t* count, Selection** top);

// The root Selection of the process's query, or null.
Selection* query_top_selection(ServerProcess* process);

// Whether the prepared query's description marks it as giving at most one row.
bool query_single_row(ServerProcess* process);

}  // namespace qx
