// The summary of the restart file in memory (RestartCache): the logs still online with
// their activation records and last checkpoints, and the databases recorded as
// recovered with the log and position where their recovery starts. It is rebuilt from
// each copy at open and kept current by every event written afterwards; recovery,
// the log, archiving, restore and SysLogs ask their questions of it.
//
// Invariants:
// 1. logs is sorted by (restart id, log number), databases by database id; each key
//    appears once. The last log entry is the active log.
// 2. The cache changes only after its record was written (events) or read whole
//    (check_restart_file); the same change follows from the same record either way,
//    so the live cache equals the cache rebuilt from either copy.
// 3. Caches are compared field by field, never by their padding.
// 4. Only the last log is continued at a start; the one before it gets no record
//    after that start. A database's start set after such a start needs no log before
//    its own (after_restart).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"

namespace qx {

struct DbList;
struct FileDescriptorBlock;
struct LogHistoryEntry;

inline constexpr uint32_t kNoCheckpoint = 0xFFFFFFFF;
inline constexpr uint32_t kNoRecoveryPosition = 0xFFFFFFFF;

struct RestartLogEntry {
    int32_t restart_id;
    int32_t log_number;
    uint32_t activation;  // restart-file position of its activation record, 0 none
    uint32_t checkpoint;  // log position of its last checkpoint, kNoCheckpoint none
    int32_t device;       // where it lives; 0 until known
    int32_t medium;
    int32_t continued;    // 1 once a start after its activation continued the logs
};

struct RestartDbEntry {
    int32_t database;
    int32_t restart_id;  // the log where its recovery starts; 0: no log needed
    int32_t log_number;
    uint8_t recovered;
    uint8_t in_use;
    // 1 when its start was set by a checkpoint of a log continued after a restart: the
    // log before it was left behind at that restart, after this database's recovery
    // had written everything of it, and is not read again for it.
    uint8_t after_restart;
    uint8_t zero;
    uint32_t position;  // kNoRecoveryPosition none
};

struct RestartCache {
    uint8_t any_recovered;  // a database other than 1 was recorded as recovered
    uint8_t checked;        // built by reading a copy to its end without error
    uint16_t log_count;
    uint16_t log_capacity;
    RestartLogEntry* logs;
    uint16_t db_count;
    uint16_t db_capacity;
    RestartDbEntry* databases;
};

// Where a copy ends: the position after its last record, that record's length and
// its start.
struct RestartEnd {
    int64_t end;
    int32_t last_length;
    int64_t last_start;
};

void free_restart_cache(RestartCache* cache);

// The changes records make (invariant 2); 0 or kTransNoMemory.
void cache_crash(RestartCache* cache);
ResultCode cache_log_activated(RestartCache* cache, int32_t restart_id, int32_t log_number,
                               uint32_t activation, int32_t device, int32_t medium);
void cache_log_gone(RestartCache* cache, int32_t restart_id, int32_t log_number);
void cache_checkpoint(RestartCache* cache, int32_t restart_id, int32_t log_number,
                      uint32_t position);
ResultCode cache_recovered(RestartCache* cache, const DbList* list);
void cache_dropped(RestartCache* cache, int32_t database);

// Reads every record of the copy into the cache (emptied first) and the end; 1, or 0
// with last_error (-12665 for a header without the magic, -12675 malformed, -12676
// a read failure, -12589 no memory).
int check_restart_file(int copy, RestartCache* cache, RestartEnd* end);
int equ_cache(const RestartCache* a, const RestartCache* b);
int equ_pos(const RestartEnd* a, const RestartEnd* b);

// ---- Questions answered from the open file's cache -------------------------------
ResultCode res_db_offline_log(int32_t restart_id, int32_t log_number, int32_t device,
                              int32_t medium);
void res_db_dbs_inuse(int flag);
void res_db_db_inuse(int32_t database);
ResultCode get_active_log(int32_t* restart_id, int32_t* log_number);
ResultCode get_oldest_online_log(int32_t* restart_id, int32_t* log_number);
int is_online_log(int32_t restart_id, int32_t log_number);
void get_log_before(int32_t restart_id, int32_t log_number, int32_t* before_restart_id,
                    int32_t* before_log_number);
int required_for_recovery(int32_t restart_id, int32_t log_number);
// The database's recovery start (log and position) and the log before it with its
// last checkpoint. Everything 0 for an unknown database; position 0 and the previous
// position 0 when none is known.
ResultCode find_recover_points(int32_t database, int32_t* restart_id, int32_t* log_number,
                               uint32_t* position, int32_t* previous_restart_id,
                               int32_t* previous_log_number, uint32_t* previous_position);
// Fills the descriptor's device and medium (and *medium) with where the online log
// lives, reading its activation record the first time; *checkpoint its last
// checkpoint. 0, or -12665 (52871) for a log the file does not know.
ResultCode online_log_location(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                               int32_t* medium, uint32_t* checkpoint);

// The time stamp of the online log's activation record: the log header's own stamp
// for logs activated since the two are written alike (log/log_identity.h). 0 with
// *recorded 1, or 0 with *recorded 0 when the file holds no activation record for it
// (a place set by res_db_offline_log alone); -12665 (52871) for an unknown log, or the
// read failure.
ResultCode online_log_activation(int32_t restart_id, int32_t log_number, DateTime* stamp, int* recorded);

// The read-only view of the open file's cache (tests and SysLogs).
const RestartCache* restart_cache();

}  // namespace qx
