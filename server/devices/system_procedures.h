// The system procedures of ADD, ALTER and REMOVE: devices, locations and partitions
// of the Master's SysDevices, SysLocations and SysPartitions kept in step with the
// transaction system's device and location managers.
//
// 1. Parameters are read (and every one must be used) before anything changes.
// 2. Rows change in a server transaction of the process; the managers change only
//    after the rows were written (REMOVE: after the commit). A failing step leaves
//    rows and managers as they were.
#pragma once

#include "common/base/result_code.h"
#include "server/admin/admin_tokens.h"

namespace qx {

struct ServerProcess;

Result32 sp_add_device(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_alter_device(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_remove_device(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_add_location(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_alter_location(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_remove_location(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_add_partition(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_alter_partition(ServerProcess* process, ServerParameter* parameters, int count);
Result32 sp_remove_partition(ServerProcess* process, ServerParameter* parameters, int count);

}  // namespace qx
