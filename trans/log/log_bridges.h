// What the log manager calls of parts built after it (data sets, page cache, restart
// file, checkpoints, log archive), in one table. Each entry starts at a default that
// answers as an empty part would, written beside it; the part that owns the work
// installs its function, and tests replace entries.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// What the log needs to know of a data set to write records about it.
struct LogSetInfo {
    uint32_t stamp;
    int32_t database;
    uint8_t logging_off;   // grows of such sets write nothing
    int32_t position[2];   // its set record in each log slot's file, -1 none
    FileDescriptorBlock fdb;
};

struct LogBridges {
    // ---- data sets and the page cache
    // The set's log facts; default kInternalError (no set exists).
    ResultCode (*set_log_info)(uint32_t set, LogSetInfo* info);
    // Records the set record's position for the slot (-1 forgets it) and enters the set
    // in the log's list of sets; default 0.
    ResultCode (*set_log_position)(uint32_t set, int slot, int32_t position);
    // Forgets the sets of a log slot; default nothing.
    void (*clear_set_by_lsn)(int slot);
    // Closes (syncing) the set files of a database and, when asked, drops their log
    // positions; 1 when every close succeeded, else 0 with tm_global_error (the
    // manager crashed first when crash_on_error). Default 1.
    int (*flush_db_set_files)(int32_t database, int drop_positions, int crash_on_error);
    // Switches every set to logged once a log is active; default nothing.
    void (*set_files_logging_on)();
    // Closes every set file; default nothing.
    void (*ds_close)();
    // The cache's manipulation counter, raised while a record is built; default nothing.
    void (*cache_manipulating)(int delta);
    // Writes the dirty pages of a log slot; 1, or 0 with tm_global_error. Default 1.
    int (*flush_log_cache)(int slot);
    // Starts the cache again when the manager starts; drops it without writing after a
    // crash. Defaults: nothing.
    void (*cache_restart)();
    void (*discard_cache)();
    // ---- restart file
    // Opens it (creates it when cold) with four locations; *created. Default: 0 and
    // created = cold.
    ResultCode (*res_db_open)(int cold, int* created, const char* const* locations);
    void (*res_db_close)();
    // Records the activation of a log (kind 3); the activation time. Default 0, now.
    ResultCode (*res_db_activate_log)(int32_t restart_id, int32_t log_number,
                                      const FileDescriptorBlock* fdb, DateTime* when);
    // Records a log's checkpoint position (kind 6); default 0.
    ResultCode (*res_db_checkpoint)(int32_t restart_id, int32_t log_number, int32_t position);
    // Whether the restart file knows the log as online; default 0.
    int (*is_online_log)(int32_t restart_id, int32_t log_number);
    // ---- checkpoints
    // A synchronous checkpoint of the slot within the budget (-1: none); default
    // kTmDown.
    ResultCode (*sync_checkpoint)(int slot, int32_t budget_ms);
    ResultCode (*start_log_flush)(int32_t log_number);  // default 0
    void (*stop_async_checkpoint)();                      // default nothing
    // The timed checkpoint through the data server's marker; default 0.
    ResultCode (*rm_checkpoint)(uint32_t handle, int synchronous);
    // The idle cache flush; default 0 (nothing flushed).
    int (*flush_some_cache)();
    void (*no_db_recovered)();  // default nothing
    // ---- log archive (archive/log_archiver.h installs it; without it logs stay online)
    int (*try_move_log_offline)();  // default 0
    // Queues the SysLogs state change of an activated log; default 0.
    ResultCode (*log_state_changed)(int32_t restart_id, int32_t log_number, int state,
                                    int archive, const DateTime* activated, int32_t device,
                                    int32_t medium);
    ResultCode (*arc_init)();  // default 0
    void (*arc_exit)();        // default nothing
    // A crash abandons any archiving and drops the SysLogs jobs; default nothing.
    void (*terminate_archive_activity)();
    // One archiver step at the end of the log service; default 0 (no work).
    int (*arc_serv)();
};

extern LogBridges log_bridges;

void reset_log_bridges();

}  // namespace qx
