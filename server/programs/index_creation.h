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
// Whether the user of the process's connection may create or drop an index of the
// table: the database open on the connection (-12851), the table in its dictionary
// (-12237), not a system table ((table id) << 16 | -552), the user its creator or a DBA
// (-552 with -12073).
Result32 index_table_access(ServerProcess* process, int32_t database, uint32_t table);
// DROP INDEX refused before its process runs: the refusal answered (true), or false.
bool refuse_index_drop(ServerProcess* process);
// The CREATE_INDEX statement: its program built and started, or the refusal answered
// as a no-data answer. 0.
ResultCode do_create_index(ServerProcess* process);

}  // namespace qx
