// What the files of backup share: the running backups and their list, the process
// ids they own, and the end of a backup (invariants in backup.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_rows.h"

namespace qx {

struct BackupWatch;

struct RunningBackup {
    RunningBackup* next;
    BackupWatch* watch;       // on its transaction: its end without bup_commit aborts it
    int32_t database;
    int32_t number;
    TransactionHandle handle;
    int32_t creator;
    int32_t flag;             // SysBackups 17: index files are backed up
    uint8_t new_backup;       // 1 made by bup_begin, 0 taken into use by bup_use
    char name[kBackupNameSize];
    int32_t devices[3];       // made for the data, index and blob locations, 0 none
    DateTime started;
    int32_t first_position;   // the first backup record, -1 none yet
    int32_t log_restart_id;   // the log of the backup's records
    int32_t log_number;
    int32_t set_process;      // the 35106 running for it, 0 none
    uint16_t pair_count;      // REPLACE: the (device, medium) pairs of its locations
    uint16_t pair_capacity;
    DevicePair* pairs;
};

// The entry of the database with the number (any entry of it for 0), or null with
// *code kNoBackupRunning.
RunningBackup* use_backup(int32_t database, int32_t backup_number, ResultCode* code);
// Ends the backup: takes it off the list, releases its log hold, drops its locations
// (and with an error the devices made for it, after deleting a new backup's files),
// forgets its name, and with success starts 35107 for its pairs. The code given.
ResultCode end_backup(RunningBackup* backup, ResultCode error);
// Adds a (device, medium) pair once; 0 or kTransNoMemory.
ResultCode add_pair(RunningBackup* backup, int32_t device, int32_t medium);
// Puts the transaction's log under its hold (log_holds.h), writing a begin record with
// the value first when the transaction has none yet; the log's restart id and number.
ResultCode hold_transaction_log(TransactionHandle handle, uint32_t begin_value,
                                int32_t* restart_id, int32_t* log_number);
// The process block of a live process, or null.
void* live_process(int32_t id);

// The descriptor of the set's copy in the backup.
void backup_descriptor(const RunningBackup* backup, const FileDescriptorBlock* set,
                       FileDescriptorBlock* fdb);

}  // namespace qx
