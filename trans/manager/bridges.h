// What the transaction manager calls of the transaction system's other parts, in one
// table. Each entry starts at a default that answers as an empty part would (success,
// nothing logged, nothing held); the part that owns the work installs its function
// when it exists, and tests may replace entries.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TransactionSlot;

// The log's commit wait hands the answer over later: fn(data, code).
using CommitWaitFn = void (*)(void* data, ResultCode code);

inline constexpr uint8_t kNoLogSlot = 2;

struct TransBridges {
    // Writes the deferred images and the commit record and removes the files of sets
    // the transaction deleted. Reports the log slot (kNoLogSlot: nothing was logged)
    // and the position of the commit record. Default: 0, nothing logged.
    ResultCode (*rm_commit)(uint32_t handle, TransactionSlot* slot, uint8_t* log_slot,
                            int32_t* position);
    // Puts deferred images back, logs the abort and undoes the logged changes. Default 0.
    ResultCode (*rm_abort)(uint32_t handle, TransactionSlot* slot);
    // The lock manager: drops every lock of the transaction; takes it out of the
    // waiter queue head and ring of what it awaits. Defaults: nothing.
    void (*drop_locks)(TransactionSlot* slot);
    void (*unlink_waiter)(TransactionSlot* slot);
    // Data sets, cache and log manager start and stop. Defaults: 0, nothing.
    ResultCode (*ds_init)();
    void (*ds_exit)();
    int (*ds_service)(uint32_t now);
    ResultCode (*cm_init)();
    void (*cm_exit)();
    // Shrinks the page cache to the size; default 0.
    ResultCode (*reduce_cache)(uint32_t size);
    ResultCode (*rm_init)();
    void (*rm_exit)();
    int (*rm_service)(uint32_t now);
    // What a crash adds beyond invalidating the transactions (log dump, commit
    // waiters, idle functions). Default: nothing.
    void (*rm_crash_extra)(ResultCode code);
    // One step of the log archiver; default 0.
    int (*arc_serv)();
    // The log's commit wait: 0 when the record at (slot, position) is on disk, else
    // kWaitAndRetry and fn(data, code) later. Default 0.
    ResultCode (*log_wait_commit)(uint8_t log_slot, int32_t position, void* data,
                                  CommitWaitFn fn);
    // Writes the gathered commits out; default 0.
    int (*log_commit_service)(uint32_t now, int idle);
    // Flushes both logs and makes two buffers of the size ready; 0, or the failure
    // (nothing changed). Then, after the item is written, install 1 swaps the
    // buffers in and 0 drops the prepared ones. Defaults: 0 (no log slot), nothing.
    ResultCode (*log_prepare_buffers)(uint32_t size);
    void (*log_finish_buffers)(int install);
    // Closes system files down to the limit; default 0.
    ResultCode (*reduce_files_in_use)(int limit);
    // What the data sets and the cache ask of the log: the active log's restart id
    // (default 0: no log, new sets start unlogged); a slot's on-disk position, its
    // buffer start (default INT32_MAX: nothing buffered); flushing a slot (default 0);
    // one record of a slot's file copied into the buffer (default kTmDown).
    int32_t (*log_restart_id)();
    int32_t (*log_disk_position)(int slot);
    ResultCode (*flush_log)(int slot);
    ResultCode (*rnd_read_log)(int slot, int32_t position, void* buffer, int32_t size);
};

extern TransBridges trans_bridges;

// Every entry back to its default.
void reset_trans_bridges();

}  // namespace qx
