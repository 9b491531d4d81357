// Undo and redo of the log records that change data, for rollback (undo_transaction)
// and for crash recovery, which calls the record routines one by one.
//
//   record type (low byte)   undo                 redo
//   2, 3, 4 images           undo_update (first)  redo_update (second)
//   5 grow                   nothing              redo_grow
//   8 create                 undo_create          redo_create
//   9 remove created         redo_create          undo_create
//   10 delete                undo_delete          redo_delete
//   11 undelete              redo_delete          undo_delete
//   12 rename                undo_rename          redo_rename
// User records (6) belong to the logical undo log: rollback passes over them.
//
// Invariants:
// 1. Every routine run twice leaves the same files and bytes as run once.
// 2. A record whose stamp differs from the stamp of the file that exists now is about
//    another incarnation of the file: it is skipped.
// 3. Fields read from a record are checked against the record's length; a name needs
//    its NUL within 36 bytes and must be a plain file name, so it never leaves its
//    set's folder. Anything else is -12677 for that record.
// 4. A set file missing where a change is undone gets the create-undo mark, missing
//    where it is redone the delete-redo mark (data_set.h); the checks at the end of a
//    pass require the marks confirmed.
// 5. After a rename or delete of a set file its folder is synced.
//
// Common arguments: `record` is a whole record of `length` bytes as a log reader gave
// it (framing checked); `position` is its place in its file. With `recovery` nonzero,
// a record of a database not being recovered (starting_db 0) is skipped, and a failure
// goes to check_restart (1 go on, 0 stop); without it a failure stops. Each routine
// returns 1 to go on, 0 to stop with tm_global_error.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct DataSet;

// Image records. `coding` is the log's image coding (1 NodeImage, 0 ImageDelta). The
// restored page is marked dirty under mark_slot with the record's position: rollback
// passes the transaction's log slot, recovery kNoLog (2). Undo of a new block and redo
// of a deleted block then purge the block from the cache.
int undo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                const uint8_t* record, int32_t length, int recovery);
int redo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                const uint8_t* record, int32_t length, int recovery);
// Grows the file to the record's size when the stamps agree; never shrinks it.
int redo_grow(DataSet* set, const uint8_t* record, int32_t length, int recovery);

// File-operation records (types 8 to 12).
int undo_create(const uint8_t* record, int32_t length, int recovery);
int redo_create(const uint8_t* record, int32_t length, int recovery);
int undo_delete(const uint8_t* record, int32_t length, int recovery);
int redo_delete(const uint8_t* record, int32_t length, int recovery);
int undo_rename(const uint8_t* record, int32_t length, int recovery);
int redo_rename(const uint8_t* record, int32_t length, int recovery);

// Undoes the chain of a transaction in the log of the slot, from the record at the
// position back along +16 to -1 (non-change and user records passed over), then
// checks the create-undo marks. Pages restored are dirty under the slot.
int undo_transaction(int log_slot, int32_t position);

// Removes the files of a chain of delete records read through the reader, from the
// position along +32 to -1. Recovering, the walk ends (success) at the first record
// of a database not being recovered. A missing file is success.
int remove_delete_backups(int reader, int32_t position, int recovery);

}  // namespace qx
