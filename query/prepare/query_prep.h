// Preparing a statement's query into Selections: the projection pass, the tables'
// rows and locks, the tree from the root, the result columns.
#pragma once

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct ServerProcess;
struct QueryObject;
struct StoredColumn;
struct TableColumns;

// The header's table set must exist (-12596). Runs the projection pass with the
// registered dictionary source; gives each of the header's tables both lock modes
// `lock_mode`, its stored-row layout and a row buffer of the stored row length
// (-12596); records the dictionary version in the process; makes the set's entries
// the QueryObjects being prepared; prepares the root into the set's Selection and binds
// the result columns. Stops at the first failure with its code.
ResultCode prep_query(QueryHeader* query, ServerProcess* process, uint8_t lock_mode);

// The QueryHeader of a process's SELECT (or the query of an UPDATE, a DELETE or an
// INSERT from a query), decoded once from its statement image through
// the installed NodeAllocator and kept in the process. -12823/-12822 for a bad image.
ResultCode statement_query(ServerProcess* process, QueryHeader** out);

// The stored-row layout of a table by the row-layout rule (the registered dictionary
// source's column types) and a row buffer of its stored row length (an open file's).
ResultCode lay_out_table(const QueryTableEntry& entry, QueryObject* object);
// The same from the table's description already read (its layout when it has one).
ResultCode lay_out_table(const TableColumns& columns, QueryObject* object);
// The stored-row layout of the described columns by the row-layout rule into
// `layout` (one record a column); the placed row's length.
uint32_t place_stored_columns(const TableColumns& columns, StoredColumn* layout);

// A SELECT: its query prepared with lock mode 0 in the process's first table set, then
// how its answer rows travel.
ResultCode prep_select_stat(ServerProcess* process);

}  // namespace qx
