// The recoverable set operations: how storage, the dictionary, backup and restore
// change data sets under a transaction. Page operations go through the page cache
// with deferred before images (trans/undo/before_images.h); set-file operations write
// their record, flushed, before they touch the file; commit and abort end a
// transaction's log.
//
// Invariants:
// 1. A change of a logged set is described in the log before its page may reach the
//    file: an update record at the latest when the page is written, at commit or at a
//    save point; a new-block, delete-block, grow or file record at once.
// 2. A create, remove, delete, undelete, rename or backup record is on disk before the
//    file operation it describes; the folder is synced after a rename or delete.
// 3. A file renamed away by a delete is removed only once the commit record of its
//    transaction is on disk (pending_removals.h); a crash before that leaves it to
//    recovery, which redoes the commit.
// 4. A bad set id logs ": Bad set id:  (%d,%d), file %s, line %d\n" and crashes the
//    manager with -12861 (only rm_close_fd just logs).
// 5. A read-only set file refuses every change with -10108, system code 30, registered
//    for the block, logged set or not, before cache or log change.
// 6. Blocks and sizes stay inside 32-bit file positions: a block whose end passes 2^32
//    is -10108 with system code 27 (EFBIG).
// 7. A change of a transaction of the previous log takes a cut first when one is due,
//    after any other transaction's pending image of its page went to the log
//    (log/log_cuts.h, invariant 1).
//
// Handles: page operations accept the slot byte 255 (no transaction: nothing logged;
// changes only to sets whose logging is off). Every other handle is resolved as the
// transaction manager does; while the manager is down the handle's abort info or
// rm_down_error answers.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// ---- Page operations (address: byte position of the block; length: its bytes) ------

ResultCode rm_read(TransactionHandle handle, uint32_t set_id, uint32_t address, void* buffer,
                   uint32_t length);
// A pointer into the cache, good until the next cache operation (cache_version).
ResultCode rm_peek(TransactionHandle handle, uint32_t set_id, uint32_t address,
                   uint8_t** pointer, uint32_t length);
// rm_peek, and the bytes mapped at the pointer (at least the length): a longer read
// of the same address within them needs no second request.
ResultCode rm_peek_held(TransactionHandle handle, uint32_t set_id, uint32_t address,
                        uint8_t** pointer, uint32_t length, uint32_t* held);
ResultCode rm_write(TransactionHandle handle, uint32_t set_id, uint32_t address,
                    const void* data, uint32_t length);
// A hint for a later read of the block at the address (cm_prefetch's stages); nothing
// is checked, read or changed, and an unknown set is passed over.
void rm_prefetch(uint32_t set_id, uint32_t address, int stage);
// A new block: logged at once (0x3003); with blank the cache makes the block without
// reading the file and the first image is zeros.
ResultCode rm_new(TransactionHandle handle, uint32_t set_id, uint32_t address, const void* data,
                  uint32_t length, int blank);
// A deleted block: its pending update record first, then 0x3004 (cached content, data);
// the block is then purged from the cache.
ResultCode rm_del(TransactionHandle handle, uint32_t set_id, uint32_t address, const void* data,
                  uint32_t length);
// Grows the set file to size (never shrinks: a smaller size does nothing) and logs it.
ResultCode rm_grow(TransactionHandle handle, uint32_t set_id, uint32_t size, int mode);

// ---- Set-file operations (a live transaction each) --------------------------------

ResultCode rm_create(TransactionHandle handle, uint32_t set_id);
// remove 0: create the file with the stamp; 1: remove it (sub-transaction undo, restore).
ResultCode rm_internal_create(TransactionHandle handle, uint32_t set_id, int remove,
                              uint32_t stamp);
ResultCode rm_delete(TransactionHandle handle, uint32_t set_id);
// kind 1 takes the deletion name from the range kept for restore; a null name makes one.
ResultCode rm_internal_delete(TransactionHandle handle, uint32_t set_id, int undelete,
                              uint32_t stamp, int kind, const char* name);
ResultCode rm_restorable_delete(TransactionHandle handle, int flag);
ResultCode rm_rename(TransactionHandle handle, const FileDescriptorBlock* old_fdb,
                     const char* new_name);
void rm_close_fd(uint32_t set_id);
// The backup record's position (the transaction's last record).
ResultCode rm_log_backup(TransactionHandle handle, uint32_t set_id, int32_t backup_number,
                         const char* backup_name, int32_t* position);

// ---- Log operations ---------------------------------------------------------------------

// A begin record; the restart id and log number of the transaction's log.
ResultCode rm_begin(TransactionHandle handle, uint32_t value, int32_t* restart_id,
                    int32_t* log_number);
// A user record (type 6); its position in the transaction's log file.
ResultCode rm_log(TransactionHandle handle, uint32_t kind, int32_t length, const void* data,
                  int32_t* position);
// slot << 31 | position of the transaction's first record; 0xFFFFFFFF before any.
ResultCode rm_trn_lsn(TransactionHandle handle, uint32_t* lsn);
// Rewrites the active log's header only when a bit changes; a failed write crashes.
ResultCode rm_set_log_flags(TransactionHandle handle, int archive, int backup);
ResultCode rm_get_log_flags(TransactionHandle handle, int* archive, int* backup);
uint32_t next_stamp();

// ---- Commit and abort (the transaction manager's commit and rollback) -------------------

// Logs the deferred images and the commit record; *log_slot, *position name the
// record (kNoLogSlot, -1 when none was written). Files of deleted sets are removed
// once the record is on disk.
ResultCode rm_commit(TransactionSlot* t, uint8_t* log_slot, int32_t* position);
// Puts deferred images back and, with records, logs the abort and undoes the chain;
// the undo's failure is returned (the manager then crashes with it).
ResultCode rm_abort(TransactionSlot* t);

}  // namespace qx
