// What INSERT, UPDATE and DELETE ask of the data server (query_server_services): the
// connection's session, the open-table cache and the table's files for clearing a
// table, and dropping another connection through the connections table.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct DmlSession;
struct FileDescriptorBlock;
struct QueryObject;

// The client version (login block), privilege level and user id of the connection.
ResultCode dml_session_info(ServerProcess* process, DmlSession* out);
// Closes the statement's use of the table and forgets it: kObjectInUse (the use kept)
// while another user holds it.
ResultCode dml_close_cached_table(int32_t database, uint32_t table_word);
// The descriptors of the table's data and index files.
ResultCode dml_table_files(int32_t database, uint32_t table_word, FileDescriptorBlock* data,
                           FileDescriptorBlock* index);
// Drops another live connection, whose client hears -12990.
ResultCode dml_drop_connection(ServerProcess* requester, int32_t connection);
// Drops every other connection SysConnections lists; their number in *count.
ResultCode dml_drop_connections(ServerProcess* requester, uint32_t* count);

// The next id of a counter of the SysVariables table `counters` names (new_ID).
ResultCode dml_draw_serial(const QueryObject* counters, int32_t counter, int32_t* value, bool own_transaction);
// Whether the process's connection created the blob.
bool dml_blob_created(ServerProcess* process, uint32_t database, uint32_t blob);
// The collating sequence a "Seq" or "Uni" variable of the database keeps.
ResultCode dml_load_sequence(int32_t database, uint32_t sequence_word, const void** out);
// The server's UNICODE sequence, null when none is set.
const void* dml_default_sequence();

}  // namespace qx
