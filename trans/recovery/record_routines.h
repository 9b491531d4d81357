// The undo and redo routines of the log's records (undo/undo_redo.h) and the pending
// removals of deleted files (ops/pending_removals.h), as recovery and checkpoints reach
// them: a seam through which tests put fakes in their place.
//
// Every routine returns 1 to go on, or 0 with tm_global_error. `record` is the whole
// record of `length` bytes as read from its log; `recovery` says the call comes from
// crash recovery (records of databases not being recovered are skipped, failures are
// judged by check_restart); image records mark restored pages under `mark_slot`. A
// member left null, and everything after unregister_record_routines, is the real
// routine.
#pragma once

#include <cstdint>

namespace qx {

struct DataSet;

struct RecordRoutineServices {
    // Image records (0x3002 to 0x3004) of the set, in the log's image coding.
    int (*undo_update)(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                       const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*redo_update)(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                       const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*redo_grow)(DataSet* set, const uint8_t* record, int32_t length, int recovery) = nullptr;
    // File operations (8 to 12).
    int (*undo_create)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*redo_create)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*undo_delete)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*redo_delete)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*undo_rename)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    int (*redo_rename)(const uint8_t* record, int32_t length, int recovery) = nullptr;
    // Removes the files of a committed transaction's chain of delete records, read
    // with the log reader from the position (the commit's +20).
    int (*remove_delete_backups)(int reader, int32_t position, int recovery) = nullptr;
    // The lowest position in the slot's log of a commit record whose dropped files
    // still wait for removal, or -1.
    int32_t (*pending_removal)(int log_slot) = nullptr;
};

void register_record_routines(const RecordRoutineServices& services);
void unregister_record_routines();

namespace records {

int undo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position, const uint8_t* record,
                int32_t length, int recovery);
int redo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position, const uint8_t* record,
                int32_t length, int recovery);
int redo_grow(DataSet* set, const uint8_t* record, int32_t length, int recovery);
int undo_create(const uint8_t* record, int32_t length, int recovery);
int redo_create(const uint8_t* record, int32_t length, int recovery);
int undo_delete(const uint8_t* record, int32_t length, int recovery);
int redo_delete(const uint8_t* record, int32_t length, int recovery);
int undo_rename(const uint8_t* record, int32_t length, int recovery);
int redo_rename(const uint8_t* record, int32_t length, int recovery);
int remove_delete_backups(int reader, int32_t position, int recovery);
int32_t pending_removal(int log_slot);

}  // namespace records
}  // namespace qx
