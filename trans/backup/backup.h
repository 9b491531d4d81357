// Online backup of a database: inside a transaction that keeps running while others
// work, every data set of the database (and the blob files of its tables) is copied
// into the backup's own folder, and each copy is marked in the log by a backup record
// (0x000D) from which a restore (trans/restore/restore.h) copies the set back and
// redoes the log. The commit records the backup in the Master database.
//
// Invariants:
// 1. A backup writes only into its own folder, "<directory path with .bup>/<number>":
//    nothing of an older backup is ever overwritten. A folder of that name found when
//    a backup begins belongs to an attempt that never committed and is emptied first.
// 2. Synced before recorded: each set and blob copy is on disk (file, then its folders)
//    before the set's backup record is written; bup_commit writes rows only when no
//    copy of the backup is running, so every copy it records is on disk.
// 3. A copy is consistent only under the caller's S, SIX or X lock on a table set:
//    without it start_backup_set gives 0 with -12861 (52675) and a level-1 line.
// 4. Older backups are deleted (REPLACE, flag bit 1) only by process 35107, only once
//    the new backup's SysBackups row is present (its transaction committed), first their
//    rows (own transaction, durable), then their files; an aborted backup deletes its
//    own files instead, and older backups stay as they were.
// 5. While a backup runs its transaction's log is held (log/log_holds.h): the log
//    service neither closes it nor switches into its slot, so all of the backup's
//    records lie in one log; only the forced switch at kLogSwitchLimit aborts it.
// 6. Names are at most 35 characters: a longer one is refused with 36 before anything
//    is declared.
//
// States of a backup: none --bup_begin / bup_use--> running --bup_commit--> none
// (rows written, 35107 started for REPLACE); running --bup_abort or a failing set-->
// none (own files deleted for a new backup).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct ServerProcess;

inline constexpr int kBackupSetProcessKind = 35106;
inline constexpr int kDeleteBackupsProcessKind = 35107;
inline constexpr int kSetCopyProcessKind = 35175;

// start_backup_set flags: bit 1 replaces the older backups on the new one's devices;
// BACKUP TABLE passes 6 for a backup taken into use.
inline constexpr int32_t kBackupReplace = 2;
inline constexpr int32_t kBackupTableFlags = 6;

// Set-copy directions.
inline constexpr int kCopyToFile = 1;
inline constexpr int kCopyToSet = 0;

inline constexpr int32_t kCopyPiece = 65536;

struct DevicePair {
    int32_t device;
    int32_t medium;
};

// Starts a backup of the database named in the backup's transaction: its number is
// SysDatabases column 6 + 1. Each folder may be null (the database's future backup
// locations). 0, -12882 while one runs, 36 for a name over 35 characters, 22 for a
// malformed folder, a handle code, or a dictionary or location error.
ResultCode bup_begin(const char* database_name, int32_t* database, int32_t* backup_number,
                     TransactionHandle handle, int32_t creator, const char* data_folder,
                     const char* index_folder, const char* blob_folder, int32_t flag);
// Takes the database's latest backup into use (BACKUP TABLE).
ResultCode bup_use(int32_t database, int32_t* backup_number, TransactionHandle handle);
// Starts process 35106 for one set (table 0: no blobs); its id, or 0 with *code.
int32_t start_backup_set(ServerProcess* process, int32_t database, int32_t backup_number,
                         int32_t table, uint32_t set_id, int32_t flags, ResultCode* code);
ResultCode bup_commit(int32_t database, int32_t backup_number);
ResultCode bup_abort(int32_t database, int32_t backup_number, ResultCode error);
// 1 while a backup of the database runs (any number when 0).
int backup_running(int32_t database, int32_t backup_number);

// Flushes the set and starts copying it into the file (opened when it exists).
int32_t start_copy_set(TransactionHandle handle, uint32_t set_id, const FileDescriptorBlock* fdb,
                       ResultCode* code);
// Process 35175: direction kCopyToFile or kCopyToSet; its id, or 0 with *code.
int32_t start_copy_process(int direction, int open_existing, TransactionHandle handle,
                           uint32_t set_id, const FileDescriptorBlock* fdb, ResultCode* code);
// Process 35107 over the older backups of the database with partitions on the pairs,
// once the new backup's transaction has ended; takes the list (sql_malloc'ed) over.
ResultCode start_delete_backups(int32_t database, int32_t backup_number, TransactionHandle handle,
                                int32_t count, DevicePair* pairs);

}  // namespace qx
