// What the transaction system reaches of the data server (a higher layer): its
// background processes, name registry, idle functions, global record, server processes
// and administration, one registration point each (made from the lists beside this
// header), and the calls that keep a contract of their own on top of a point: an empty
// name or id 0 with any failure, an empty server name and a checkpoint marker of this
// layer's own when the server gives none, and nothing asked for a null process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/hooks/background_processes.h"
#include "trans/hooks/idle_functions.h"
#include "trans/hooks/name_registry.h"
#include "trans/hooks/server_admin.h"
#include "trans/hooks/server_global.h"
#include "trans/hooks/server_processes.h"

namespace qx {

// ---- Name registry: the name, or an empty name with any failure; the id (and
// sub-id), or 0 with any failure.
ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size);
ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id);

// ---- Global record
// Static text, "" when the server gives none; callers copy it.
const char* get_server_name();
// The server's checkpoint marker, or this layer's own (kCheckpointMarkerIdle at
// first) while the server gives none.
uint32_t* checkpoint_marker();

// ---- Server processes: a null process answers the default without asking.
uint32_t process_to_cursor(const ServerProcess* process);
void free_process_context(ServerProcess* context);
int64_t server_process_field(const ServerProcess* process, ServerProcessField field);
void set_server_process_field(ServerProcess* process, ServerProcessField field, int64_t value);

// ---- Administration: *created is 0 unless the device was made.
ResultCode create_host_fs_device(int32_t* device, const char* name, const char* path, int* created,
                                 int flag);

}  // namespace qx
