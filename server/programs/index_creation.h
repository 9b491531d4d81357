// The steps of CREATE INDEX that change a server process's state: the start that
// hands the statement's process to the state machine (command 32), its stop and the
// dictionary update of command 39; and the CREATE_INDEX program.
#pragma once

#include "common/base/result_code.h"
#include "query/index/index_creation.h"
#include "trans/files/file_descriptor.h"

namespace qx {

struct ServerProcess;

// On the current process: the creation state, the table forgotten in the open-table
// cache and opened on `data` and the copy `index`; COLLECT_TABLES and queued, or
// DO_PROCESS with the open error (answered). 0 or the error; -12596 without memory.
ResultCode pro_start_create_index(ServerProcess* process, CreationCompletion completion,
                                  const FileDescriptorBlock* data, const FileDescriptorBlock* index);
// Releases the process's tables, closes the creation's table and calls its completion
// with the process's error (its result), else the release's code.
ResultCode pro_stop_create_index(ServerProcess* process);
// The statement executed against the dictionary; on success the process's table
// descriptions refreshed. The process's error.
ResultCode do_dic_update_cmd(ServerProcess* process);
// The CREATE_INDEX statement: its program built and started, or the refusal answered
// as a no-data answer. 0.
ResultCode do_create_index(ServerProcess* process);

}  // namespace qx
