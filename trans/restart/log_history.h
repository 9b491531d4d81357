// The history of every log the restart file names (SysLogs, restore), and the reads
// that bring a log's or a backup's places back (their devices mounted as temporary
// ones, their locations added).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"

namespace qx {

struct FileDescriptorBlock;

inline constexpr uint8_t kLogStateActive = 1;
inline constexpr uint8_t kLogStateOnline = 2;
inline constexpr uint8_t kLogStateNotRequired = 3;  // online, no longer required for recovery
inline constexpr uint8_t kLogStateArchived = 4;
inline constexpr uint8_t kLogStateDeleted = 5;

// One log of the history; a fixed 56-byte record.
struct LogHistoryEntry {
    uint8_t state_known;             // 0: state and name valid
    uint8_t sequence_known;          // 1: left to SysLogs (0)
    uint8_t sequence_present;        // 2
    uint8_t activation_time_known;   // 3
    uint8_t activation_place_known;  // 4
    uint8_t archive_time_known;      // 5
    uint8_t archive_time_present;    // 6
    uint8_t archive_place_known;     // 7
    uint8_t archive_place_present;   // 8
    uint8_t state;                   // 9: kLogStateActive .. kLogStateDeleted
    uint8_t sequence;                // 10: unset
    uint8_t zero;                    // 11
    int32_t restart_id;              // 12
    int32_t log_number;              // 16
    DateTime activated;              // 20
    int32_t activation_device;       // 28
    int32_t activation_medium;       // 32
    DateTime archived;               // 36
    int32_t archive_device;          // 44
    int32_t archive_medium;          // 48
    uint32_t record_position;        // 52: the last record read for the log
};
static_assert(sizeof(LogHistoryEntry) == 56);
static_assert(offsetof(LogHistoryEntry, state) == 9);
static_assert(offsetof(LogHistoryEntry, sequence) == 10);
static_assert(offsetof(LogHistoryEntry, restart_id) == 12);
static_assert(offsetof(LogHistoryEntry, log_number) == 16);
static_assert(offsetof(LogHistoryEntry, activated) == 20);
static_assert(offsetof(LogHistoryEntry, activation_device) == 28);
static_assert(offsetof(LogHistoryEntry, activation_medium) == 32);
static_assert(offsetof(LogHistoryEntry, archived) == 36);
static_assert(offsetof(LogHistoryEntry, archive_device) == 44);
static_assert(offsetof(LogHistoryEntry, archive_medium) == 48);
static_assert(offsetof(LogHistoryEntry, record_position) == 52);

// A sorted array by (restart id, log number).
struct LogHistory {
    uint16_t count;
    uint16_t capacity;
    LogHistoryEntry* entries;
};

// Walks every record of the copy being read; 0, or the failure with nothing kept
// (kTransNoMemory when memory runs out).
ResultCode get_log_history(LogHistory* history);
void free_log_history(LogHistory* history);

// The descriptor of an online log for restore, its devices mounted as temporary ones;
// *checkpoint its last checkpoint. 0, or -12665 for a log the file does not know.
ResultCode tmp_use_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                              uint32_t* checkpoint);
// The descriptor of a log from the record at the entry's position, the same way.
ResultCode tmp_use_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb);
// The furthest position of the log at which the restart file knows a record to stand:
// its last recorded checkpoint and the first record of each of its backups; -1 none.
// A log that ends at or before it has lost records (its end was cut). 0, or the
// restart file's failure.
ResultCode res_db_known_position(int32_t restart_id, int32_t log_number, int32_t* position);
// The database's backup record with the number asked for (0: the last one): its number
// and 68-byte description; its six location lists are loaded (devices mounted,
// locations added). -12379 / -12377 when there is none.
ResultCode use_database_backup(int32_t database, int32_t* backup_number, uint8_t* description);

}  // namespace qx
