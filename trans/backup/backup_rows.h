// The Master database's rows that backup and restore read and write (SysDatabases,
// SysBackups, SysPartitions, SysTables), the description of one backup, its 68-byte
// image in the restart file, and the scope in which rows are read and written as the
// work of one transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct ServerProcess;

// System tables (numbers of the dictionary's catalogue) and their columns.
inline constexpr int kSysTablesTable = 7;
inline constexpr int kSysDatabasesTable = 20;
inline constexpr int kSysBackupsTable = 21;
inline constexpr int kSysPartitionsTable = 22;

inline constexpr int kColDatabaseId = 1;       // SysDatabases
inline constexpr int kColDatabaseName = 2;
inline constexpr int kColDatabasePath = 5;     // varchar(35)
inline constexpr int kColLastBackup = 6;

inline constexpr int kColBackupDatabase = 13;  // SysBackups (and SysPartitions)
inline constexpr int kColBackupNumber = 14;
inline constexpr int kColBackupCreator = 3;
inline constexpr int kColBackupStarted = 15;
inline constexpr int kColBackupCommitted = 16;
inline constexpr int kColBackupName = 5;       // varchar(35)
inline constexpr int kColBackupRestartId = 10;
inline constexpr int kColBackupLogNumber = 11;
inline constexpr int kColBackupFirst = 46;
inline constexpr int kColBackupFlag = 17;

inline constexpr int kColPartitionGroup = 18;  // SysPartitions
inline constexpr int kColPartitionDevice = 23;
inline constexpr int kColPartitionMedium = 24;

inline constexpr int kColTableFile = 50;       // SysTables: char(8), null without files
inline constexpr int kColTableNotRestored = 56;
inline constexpr int kColTableRebuildIndex = 57;

// Lock modes of row access.
inline constexpr int kRowShared = 3;
inline constexpr int kRowExclusive = 5;

inline constexpr size_t kBackupNameSize = 36;  // 35 characters and the NUL
inline constexpr size_t kMaxBackupName = 35;

struct BackupDescription {
    char name[kBackupNameSize];
    DateTime committed;       // SysBackups 16
    int32_t restart_id;       // 10: the log the backup's records lie in
    int32_t log_number;       // 11
    int32_t first_position;   // 46: the first backup record
    int32_t flag;             // 17: index files were backed up
};

// The restart file's description (item 0x1007): name in 44 bytes zero-filled, the
// commit time stamp, restart id, log number, first position, flag.
inline constexpr int kDescName = 0;
inline constexpr int kDescNameSize = 44;
inline constexpr int kDescCommitted = 44;
inline constexpr int kDescRestartId = 52;
inline constexpr int kDescLogNumber = 56;
inline constexpr int kDescFirst = 60;
inline constexpr int kDescFlag = 64;
inline constexpr int kDescSize = 68;

void store_backup_description(uint8_t* image, const BackupDescription& description);
// 0, or 22 when the name is not a valid backup name.
ResultCode load_backup_description(const uint8_t* image, BackupDescription* description);

// Row access as the work of a transaction: a process context of its own whose
// transaction is the handle is the current process meanwhile.
struct RowScope {
    ServerProcess* saved;
    ServerProcess* context;
};
ResultCode enter_rows(RowScope* scope, TransactionHandle handle);
void leave_rows(RowScope* scope);

// The SysBackups row of the database and number (0: the highest), read (shared) as
// the current process's work. -12379 when the number asked for is missing, -12377
// when the database has none, 22 for a stored name that is not a valid backup name.
ResultCode find_backup(int32_t database, int32_t* backup_number, BackupDescription* description);

}  // namespace qx
