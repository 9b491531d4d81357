// Registration points of the transaction system's parts that the manager drives but
// that are built after it: the recoverable sets, the lock manager, the data sets, the
// page cache, the log manager and the log archiver.
//
// Each group is a `struct XServices` registered with `register_X` and removed with
// `unregister_X`; the part that does the work installs its group when it exists, and
// tests register fakes. Until something registers, and for every null member of a
// registered group, a call answers as an empty part would: success, nothing logged,
// nothing held, no work done. The manager calls them through the `bridge::` functions,
// so the parts keep their own names for their own functions.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TransactionSlot;
struct DataSet;
struct CachePage;

// The log's commit wait hands the answer over later: fn(data, code).
using CommitWaitFn = void (*)(void* data, ResultCode code);

inline constexpr uint8_t kNoLogSlot = 2;

// ---- Recoverable sets -------------------------------------------------------------
// Defaults: commit succeeds with nothing logged (kNoLogSlot, position -1); abort 0.
struct RecoverableSetServices {
    // Writes the deferred images and the commit record and removes the files of sets
    // the transaction deleted; reports the commit record's log slot and position.
    ResultCode (*rm_commit)(uint32_t handle, TransactionSlot* slot, uint8_t* log_slot,
                            int32_t* position) = nullptr;
    // Puts deferred images back, logs the abort and undoes the logged changes.
    ResultCode (*rm_abort)(uint32_t handle, TransactionSlot* slot) = nullptr;
};
void register_recoverable_sets(const RecoverableSetServices& services);
void unregister_recoverable_sets();

// ---- Lock manager -----------------------------------------------------------------
// Defaults: nothing is held and nothing queued.
struct LockManagerServices {
    // Drops every lock of the transaction.
    void (*drop_locks)(TransactionSlot* slot) = nullptr;
    // Takes the transaction out of the queue head and ring of what it awaits.
    void (*unlink_waiter)(TransactionSlot* slot) = nullptr;
};
void register_lock_manager(const LockManagerServices& services);
void unregister_lock_manager();

// ---- Data sets ------------------------------------------------------------------------
// Defaults: start 0, stop nothing, service 0.
struct DataSetServices {
    ResultCode (*ds_init)() = nullptr;
    void (*ds_exit)() = nullptr;
    int (*ds_service)(uint32_t now) = nullptr;
};
void register_data_sets(const DataSetServices& services);
void unregister_data_sets();

// ---- Page cache ---------------------------------------------------------------------
// Defaults: start 0, stop nothing, shrinking 0.
struct PageCacheServices {
    ResultCode (*cm_init)() = nullptr;
    void (*cm_exit)() = nullptr;
    ResultCode (*reduce_cache)(uint32_t size) = nullptr;
};
void register_page_cache(const PageCacheServices& services);
void unregister_page_cache();

// ---- Log manager ----------------------------------------------------------------------
// Defaults: start 0, stop nothing, service 0, nothing beyond the crash itself, every
// commit already on disk (0), no commits gathered (0), no log slot to give buffers to
// (0, nothing).
struct LogManagerServices {
    ResultCode (*rm_init)() = nullptr;
    void (*rm_exit)() = nullptr;
    int (*rm_service)(uint32_t now) = nullptr;
    // What a crash adds beyond invalidating the transactions (log dump, commit
    // waiters, idle functions).
    void (*rm_crash_extra)(ResultCode code) = nullptr;
    // 0 when the record at (slot, position) is on disk, else kWaitAndRetry and
    // fn(data, code) later.
    ResultCode (*log_wait_commit)(uint8_t log_slot, int32_t position, void* data,
                                  CommitWaitFn fn) = nullptr;
    // Writes the gathered commits out.
    int (*log_commit_service)(uint32_t now, int idle) = nullptr;
    // Flushes both logs and makes two buffers of the size ready; 0, or the failure
    // (nothing changed). Then, after the item is written, install 1 swaps the
    // buffers in and 0 drops the prepared ones.
    ResultCode (*log_prepare_buffers)(uint32_t size) = nullptr;
    void (*log_finish_buffers)(int install) = nullptr;
};
void register_log_manager(const LogManagerServices& services);
void unregister_log_manager();

// ---- Log archiver ---------------------------------------------------------------------
// Default: a step does nothing (0).
struct LogArchiverServices {
    int (*arc_serv)() = nullptr;
};
void register_log_archiver(const LogArchiverServices& services);
void unregister_log_archiver();

// ---- Recovery, as data sets and the page cache ask it --------------------------------
// Defaults: every database is recovered (1), none is being started (0), and after a
// failure the error stands (check_restart 0).
struct RecoveryServices {
    int (*was_db_recovered)(int32_t database) = nullptr;
    // The database is being started: page-write errors are reported, not crashed on.
    int (*starting_db)(int32_t database) = nullptr;
    // After a failure concerning the database: 1 to go on, 0 to stop.
    int (*check_restart)(int32_t database) = nullptr;
};
void register_recovery(const RecoveryServices& services);
void unregister_recovery();

// ---- The log, as data sets and the page cache ask it ---------------------------------
// Defaults: no active log (restart id 0: new sets start unlogged), nothing buffered
// (every position on disk: 0xFFFFFFFF, a flush does nothing and succeeds), and
// reading a record fails as with the manager down (-12691).
struct LogAccessServices {
    uint32_t (*active_restart_id)() = nullptr;
    // The position up to which the slot's log is on disk.
    uint32_t (*log_disk_position)(uint8_t log_slot) = nullptr;
    // 1, or 0 with the manager's error.
    int (*flush_log)(uint8_t log_slot) = nullptr;
    // Reads the record at the position of the slot's log into the buffer.
    ResultCode (*rnd_read_log)(uint8_t log_slot, uint32_t position, void* buffer,
                               int32_t size) = nullptr;
};
void register_log_access(const LogAccessServices& services);
void unregister_log_access();

// ---- Before images of cached pages ---------------------------------------------------
// Called only for pages that hold a pending image. Defaults: nothing pending.
struct BeforeImageServices {
    // Logs the page's pending image: 1, or 0 with *needed (bytes) or the manager's
    // error; *must_write asks for the set's dirty linear pages to be written first.
    int (*log_page_image)(DataSet* set, CachePage* page, int* must_write,
                          int64_t* needed) = nullptr;
    // Frees the pending image of a page that goes.
    void (*free_page_image)(CachePage* page) = nullptr;
};
void register_before_images(const BeforeImageServices& services);
void unregister_before_images();

// Every group above back to its default.
void unregister_trans_bridges();

namespace bridge {

ResultCode rm_commit(uint32_t handle, TransactionSlot* slot, uint8_t* log_slot, int32_t* position);
ResultCode rm_abort(uint32_t handle, TransactionSlot* slot);
void drop_locks(TransactionSlot* slot);
void unlink_waiter(TransactionSlot* slot);
ResultCode ds_init();
void ds_exit();
int ds_service(uint32_t now);
ResultCode cm_init();
void cm_exit();
ResultCode reduce_cache(uint32_t size);
ResultCode rm_init();
void rm_exit();
int rm_service(uint32_t now);
void rm_crash_extra(ResultCode code);
ResultCode log_wait_commit(uint8_t log_slot, int32_t position, void* data, CommitWaitFn fn);
int log_commit_service(uint32_t now, int idle);
ResultCode log_prepare_buffers(uint32_t size);
void log_finish_buffers(int install);
int arc_serv();
int was_db_recovered(int32_t database);
int starting_db(int32_t database);
int check_restart(int32_t database);
uint32_t active_restart_id();
uint32_t log_disk_position(uint8_t log_slot);
int flush_log(uint8_t log_slot);
ResultCode rnd_read_log(uint8_t log_slot, uint32_t position, void* buffer, int32_t size);
int log_page_image(DataSet* set, CachePage* page, int* must_write, int64_t* needed);
void free_page_image(CachePage* page);

}  // namespace bridge
}  // namespace qx
