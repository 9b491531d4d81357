// Where the transaction system's logs are: the two log-placement routines the data
// server registers for the log manager and the restore. While the restart still uses
// the restart file's temporary devices (restart_state().use_tmp_devices) they take the
// place the restart file recorded; afterwards the place follows the log's state.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct FileDescriptorBlock;
struct LogHistoryEntry;

// Apart from the calls of the same names through the server-admin point, which reach
// these once they are registered.
namespace restart {

// The online log (restart id, log number): its online name and the device and medium
// where it lives; *position (may be null) its last checkpoint, -1 when none is known.
// 0, or the restart file's failure.
ResultCode locate_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                             int32_t* position);

// A log of the history: states 2 and 3 the online name at the entry's current place,
// 4 the archive name at its archive place; other states leave the descriptor as it is.
// 0, or the temporary placement's failure.
ResultCode locate_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb);

}  // namespace restart
}  // namespace qx
