// Opening, creating, activating, continuing and closing the log files in their slots.
//
// Invariants:
// 1. A log file is known to the restart file (kind-3 record) only after its header and
//    first checkpoint are on disk and its folder entry was synced.
// 2. A file of a new log's name that the restart file does not know is a leftover of a
//    crash inside an activation: it is deleted (its folder synced) before the new file
//    is created exclusively. One of this log holding records after its first
//    checkpoint is no leftover (transactions come only after the activation record):
//    the restart file lost records, and the start refuses, naming it.
// 3. Continuing a log appends after its last whole record. Invalid framing after the
//    log's last recorded checkpoint ends the log there (end mark written and synced,
//    one level-1 line); at or before it the file is corrupt and the manager crashes,
//    and so it does when the log ends at or before the first record of a backup the
//    restart file knows in it. A read failure is never an end.
// 4. A log with no recorded checkpoint is walked from 132, where every log's first
//    checkpoint stands.
// 5. A torn record (log_reader.h, record_torn) after the recorded checkpoint ends the
//    log as invalid framing does; whatever follows the end is made zeros before the log
//    is continued (log_writer.h, invariant 1).
// 6. Every checkpoint record is recorded in the restart file right after it is on disk,
//    and a torn append loses only the restart file's last record: a continued log
//    holding two or more checkpoints after its last recorded one shows a restart file
//    that lost records (cut or rolled back); the start refuses, naming the restart file.
//
// Stages of a file: created and active -> previous (the other slot) -> closed.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// Each returns 1, or 0 with tm_global_error set (and, where the Part says so, the
// manager crashed).
int open_log(int slot, int32_t restart_id, int32_t log_number, const FileDescriptorBlock* fdb);
int create_log(int slot, int32_t restart_id, int32_t log_number);
void clear_log(int slot);
int activate_log(int32_t restart_id, int32_t log_number);
// Aborts the transactions still in the log and closes it, unless an aborted owner's
// undo now holds it (log_holds.h): then it stays in its slot until a later pass.
int deactivate_log(int slot);
int reactivate_log(int32_t restart_id, int32_t log_number);
int find_log_end(int slot, int32_t position);

// A warm start's check of the restart file against the log files (invariant 2): the
// log after the newest one it knows, (r, n + 1) or (r + 1, 1) of a cold restart, found
// holding records shows a restart file that lost them. 0, or the restart file's
// registered -12675.
ResultCode check_logs_known();
// Deletes a log file and syncs its folder; 0 or the failure.
ResultCode delete_log_file(FileDescriptorBlock* fdb);

}  // namespace qx
