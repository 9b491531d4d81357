// Ids of new SysPartitions rows of the Master.
//
// Invariants:
//  1. The highest id handed out lives only in memory (server_global's
//     sys_database_location_id, 0 until read); it is read once from SysPartitions
//     after each start of the data server and counts up from there.
//  2. An id is never handed out twice in one run, even when the transaction that
//     used it rolled back.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The id for a new SysPartitions row: the highest id of column 1 plus one on the
// first call (a scan with lock mode 3 in the current process's transaction; 1 for an
// empty table), then one more each call. A failed scan gives 0 with *error set and
// is tried again by the next call.
int32_t next_database_location_id(Result32* error);

}  // namespace qx
