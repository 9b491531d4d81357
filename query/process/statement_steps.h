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
// (lock modes 0); others -12457.
ResultCode request_table(ServerProcess* process, QueryObject* entry);

// The row steps (query/dml/dml.h).
ResultCode pro_insert(ServerProcess* process);
ResultCode pro_update(ServerProcess* process);
ResultCode pro_delete(ServerProcess* process);
// -12457.
ResultCode pro_create_index(ServerProcess* process);
ResultCode pro_drop_index(ServerProcess* process);
ResultCode pro_reorg_table(ServerProcess* process);

// Stopping an index creation or a reorganisation, ending a dropped index: 0.
ResultCode pro_stop_create_index(ServerProcess* process);
ResultCode pro_stop_reorg(ServerProcess* process);
ResultCode EndDropIndex(ServerProcess* process);

}  // namespace qx
