// The data server's own check of a statement's access, before anything is locked or
// read: a statement of a client connection's process is checked against that
// connection's rights in each database it names (its entries installed with the
// user's header), with the dictionary's own checks.
//
// 1. Processes of the data server's own work (dictionary connections not made for a
//    client) and level-1 sessions are not checked.
// 2. SELECT: each of the query's tables needs SELECT on the table, or on every column
//    the prepared statement reads of it (the projection pass's read columns; a table
//    of which nothing is read needs the table right), or SELECT on a view of the same
//    database whose stored query names the table.
// 3. INSERT, UPDATE and DELETE: the target needs the statement's right on the table;
//    an UPDATE without it needs UPDATE on every column it assigns, an INSERT without
//    it INSERT on every column it gives a value (its query's targets, or each column
//    of its row that is not left to the default).
// 4. Each other table the query of an INSERT, UPDATE or DELETE reads is checked as a
//    SELECT's table (the target's own rows, read to find the rows to change, are not).
// 5. A refusal is the process's error (-551 or -12099 low, the missing privilege's
//    code high); the process then locks and reads nothing, and closing gives the
//    tables' uses back.
#pragma once

#include <cstddef>

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

// Invariants 1 to 5: 0, or the refusal.
Result32 check_statement_access(ServerProcess* process);
// The name of the table a refusal is about, for its answer; false when there is none.
bool refused_table_name(ServerProcess* process, char* name, size_t size);

}  // namespace qx
