// The cuts between two logs as the restart file shows them (log/log_cuts.h): a
// checkpoint of the older log named by a kind-6 record, followed by a kind-6 record of
// the newer log with no kind-6 record of either log between them, after the newer
// log's activation record and with no crash record between them, rising in both logs
// from the cut before (no other pair can order the two logs). A checkpoint of the
// older log before the newer one existed pairs with nothing: the older log was the
// active one then. After a crash the older log receives no record again.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Calls fn(data, older position, newer position) for every cut, in the order of the
// file, from the older log's activation record on; a 0 from fn (no memory) stops the
// walk with kTransNoMemory. 0, or the restart file's failure (-12675 malformed).
ResultCode res_db_log_cuts(int32_t older_restart_id, int32_t older_log, int32_t newer_restart_id,
                           int32_t newer_log, int (*fn)(void* data, int32_t older, int32_t newer), void* data);

}  // namespace qx
