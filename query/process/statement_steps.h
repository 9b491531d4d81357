// The steps of the statements that change tables or their indexes, run by a server
// process in DO_PROCESS, and the table such a request names. None is served yet:
// each answers what a request of its kind gets until its statement is built.
#pragma once

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct QueryObject;

// The table a request names (INSERT, UPDATE, DELETE, CREATE_INDEX; DROP_INDEX: the
// index's table): its database, object word and lock modes. -12457.
ResultCode request_table(ServerProcess* process, QueryObject* entry);

// -12457.
ResultCode pro_insert(ServerProcess* process);
ResultCode pro_update(ServerProcess* process);
ResultCode pro_delete(ServerProcess* process);
ResultCode pro_create_index(ServerProcess* process);
ResultCode pro_drop_index(ServerProcess* process);
ResultCode pro_reorg_table(ServerProcess* process);

// Stopping an index creation or a reorganisation, ending a dropped index: 0.
ResultCode pro_stop_create_index(ServerProcess* process);
ResultCode pro_stop_reorg(ServerProcess* process);
ResultCode EndDropIndex(ServerProcess* process);

}  // namespace qx
