// What the files of restore share: the restore process record (43795), its restored
// sets, and the steps of its tasks (invariants in restore.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "trans/backup/backup_rows.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/number_lists.h"
#include "trans/restart/log_history.h"
#include "trans/restore/restore.h"
#include "trans/sets/data_set.h"

namespace qx {

struct BlobEnumeration;

// One restored data set.
struct RestoreSet {
    RestoreSet* next;
    int32_t set_record;  // its set record (0x0600) in the current log, -1 none
    uint32_t set_id;
    uint8_t changes;     // 0 intact; raised by a delete that cannot be undone or a rename
    uint8_t deleted;     // deleted by a restorable delete, or not created
};

struct RestoreProcess {
    int32_t id;
    TransactionHandle handle;
    int32_t database;
    int32_t number;
    RestoreDoneFn done;
    void* done_data;
    int32_t option;
    QuitRule quit;
    LogHistory list;
    BackupDescription backup;
    int32_t start_restart_id;  // the log in use when the restore began
    int32_t start_log_number;
    int32_t restart_id;        // the current log, (0, 0) none
    int32_t log_number;
    int32_t online;            // the current log was found online
    uint8_t past_backup_point;
    uint8_t log_failure;       // the error met locating, opening or reading a log
    int reader;                // -1: no log open
    int coding;
    int32_t position;
    int32_t previous;
    LsnList sets_by_lsn;       // set-record position -> RestoreSet
    TrnList* redo;             // transactions to redo, by first position
    RestoreSet* sets;
    uint8_t* record;           // the record being handled, copied out of the reader
    int32_t record_size;
    uint8_t* page;             // setting 501 bytes: blocks being redone
    int32_t page_size;
    BlobEnumeration* blobs;
    int32_t waiting;           // the copy or redo process waited for, 0 none
    int32_t sets_total;        // set copies in the backup's folders, counted at the start
    int32_t sets_done;         // sets whose restore from their backup record began
};

inline constexpr int kEndProcess = -1;
inline constexpr int kTaskBlobCopy = 2;
inline constexpr int kTaskReplay = 3;

RestoreProcess* restore_of(void* block);
// The restore process record of a live restore process, or null.
RestoreProcess* find_restore(int32_t id);
// Sets the process's result unless one is set; the end of the task.
int restore_fail(void* block, ResultCode code);

// Task 1 and 2: the backup's blob files.
int enumerate_blobs(void* block, void* task);
int copy_next_blob(void* block, void* task);
// Task 3: one record of the replay per turn.
int do_restore(void* block, void* task);
// The end (quit_restore).
int quit_restore(void* block, int32_t* task_word);

// The restore set of the set id, or null.
RestoreSet* restore_set_of(RestoreProcess* r, uint32_t set_id);
// The restore set a file-operation record's descriptor names (null for another
// database or a set not restored); with the new name of a rename as fallback when
// by_text. 0, or -12677 for a descriptor or name that does not read back.
ResultCode restore_set_of_record(RestoreProcess* r, int32_t position, const uint8_t* record,
                                 int32_t length, bool by_text, RestoreSet** set);
// The record's name field (+36) when it is a plain stored name, else null.
const char* record_name(const uint8_t* record);
// -12677 registered for the record of the current log at the position.
ResultCode corrupt_record(RestoreProcess* r, int32_t position, int32_t length);
// Restores the set at its backup record: the record and its length; 0, kWaitAndRetry
// while its copy runs (r->waiting set), or the failure.
ResultCode do_restore_set(RestoreProcess* r, const uint8_t* record, int32_t length);
// Starts process 43794 for the transaction whose first record is at the position.
ResultCode start_redo(RestoreProcess* r, int32_t first);
// The set copies (data and index files) in the backup's folders on its locations.
int32_t count_backup_sets(int32_t database, int32_t backup_number, const char* name);
// Marks the database's tables not restored intact (SysTables 56 and 57).
ResultCode update_systables(RestoreProcess* r);

}  // namespace qx
