// Whether a log file belongs to this installation. The restart file names a log's
// place by the device it had when it was activated, an absolute folder; a copy of an
// installation at another folder, or one laid out over another's folders, finds there
// a file of the same name that is another installation's log. What both sides already
// record tells them apart: the header names the log (restart id, log number) and holds
// the time stamp of its activation, and the restart file's activation record holds its
// own time stamp, which activate_log takes from the header (so the two are equal).
//
// Invariants:
// 1. Recovery (open_existing_log) and the continuing of a log (reactivate_log) read no
//    record of a log and write nothing to it before it was found to belong; a log that
//    does not is refused with kLogFileCorrupted, registered against the file, and a
//    protocol-log line naming its path, the identity expected and the one found.
// 2. A log belongs when its header names the log asked for and, where both sides hold
//    a time stamp, the header's is the activation record's, or lies at most
//    kActivationSpan seconds before it (a log activated before the two were written
//    alike: the header first, then the record). A header without a time stamp (older
//    writers) or a log without an activation record (a temporary log, a place set by
//    res_db_offline_log alone) is judged by the restart id and log number alone.
// 3. A byte-for-byte copy of a log is that log wherever it lies: moving or renaming
//    logs (the archive, offline places) keeps them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"

namespace qx {

inline constexpr int64_t kActivationSpan = 60;

// 0 when the log open in the reader is the restart file's log (restart id, log number)
// (invariant 2); kLogFileCorrupted when it is another one (invariant 1); or the failure
// to read its header or the restart file.
ResultCode check_log_belongs(int reader, int32_t restart_id, int32_t log_number);

// Whether a header's time stamp agrees with the activation record's (invariant 2).
bool activation_stamps_agree(const DateTime& header, const DateTime& record);

}  // namespace qx
