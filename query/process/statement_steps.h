// The steps of the statements that change tables or their indexes, run by a server
// process in DO_PROCESS, and the table such a request names. INSERT, UPDATE and DELETE
// are query/dml's (dml.h); the index and reorganisation steps answer what a request of
// their kind gets until their statements are built.
#pragma once

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct QueryObject;

// The table a request names: INSERT, UPDATE and DELETE the global object id at 48
// (lock modes 0); CREATE INDEX and DROP INDEX their table (query/index, lock modes 5);
// others -12457.
ResultCode request_table(ServerProcess* process, QueryObject* entry);

// The row steps (query/dml/dml.h).
ResultCode pro_insert(ServerProcess* process);
ResultCode pro_update(ServerProcess* process);
ResultCode pro_delete(ServerProcess* process);
// CREATE INDEX's step (query/index/index_creation.h).
ResultCode pro_create_index(ServerProcess* process);
// The reorganisation's step and stop change process states
// (server/programs/reorg_process.h).
// DROP INDEX's step (query/index/index_statements.h).
ResultCode pro_drop_index(ServerProcess* process);

// The index creation's stop changes process states (server/programs/index_creation.h).
// Ends a drop whose walk did not complete when the process releases its tables: the
// state freed, the table's descriptors unchanged; 0 without one.
ResultCode EndDropIndex(ServerProcess* process);

}  // namespace qx
