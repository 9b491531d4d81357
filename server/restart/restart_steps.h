// The steps of the restart sequence (restart.h), each returning 0 or the first error.
// Steps that read or write the Master run in server transactions of the data server's
// current process (in_server_trans), each ended by end_server_trans_for.
#pragma once

#include <cstdint>
#include <functional>

#include "common/base/result_code.h"
#include "server/core/server_global.h"
#include "server/restart/restart.h"
#include "server/transactions/server_transactions.h"

namespace qx {

struct DbList;

// The restart locations handed to the manager's start unchanged.
struct RestartFolders {
    const char* first;
    const char* second;
};

// The database ids of WITHOUT.
struct ExclusionList {
    const int32_t* ids;
    int32_t count;
};

// `work` in a server transaction of the current process: committed when it succeeds,
// rolled back otherwise.
template <typename Work>
Result32 in_server_trans(Work work) {
    ServerProcess* process = server_global.current_process;
    if (process == nullptr) return make_result(kServerNotInitialized);
    const ResultCode begun = begin_server_trans_for(process);
    if (begun != 0) return make_result(begun);
    Result32 error = work();
    const ResultCode ended = end_server_trans_for(process, result_primary(error));
    if (error == 0 && ended != 0) error = make_result(ended);
    return error;
}

// ---- The sequence (restart_sequence.cpp) -------------------------------------------
// The frame of SERVER RESTART and SERVER RESTORE: the statement's path checked, the
// master path prepared, `work(path, refused)` run, item 300 written after a success,
// and a failure turned into the crash of invariant 1 (restart.h), unless the work set
// *refused. 0 or the reportable code.
ResultCode run_restart(const char* master_path, const std::function<Result32(const char* path, bool* refused)>& work);
// The master path of the statement, else a copy of item 300 in *copy (sql_free);
// the module state reset while the manager is down.
Result32 prepare_server(char** copy, const char* master_path);
Result32 transaction_restart(const char* path, int mode, RestartFolders at);
Result32 transaction_restart_cold(const char* path, RestartFolders at);
Result32 server_restart(const char* path, int mode, RestartFolders at, ExclusionList excluded);
Result32 server_restart_cold(const char* path, RestartFolders at, ExclusionList excluded);
// Device 1 "DataServerRoot" on the path, the Master's names and locations, then
// (recover_master_db) its recovery with the mode.
Result32 recover_master_db(const char* path, int mode);
Result32 declare_master_db(const char* path);
Result32 activate_cold_log();
Result32 activate_active_log(bool* cold);
Result32 move_tmp_log_offline();
// Parameter 12 written when restart_id is set and differs (the caller's transaction).
Result32 update_restart_id();
Result32 trans_update_restart_id();

// ---- Devices and locations of the Master (master_devices.cpp) ----------------------
// The first databases when they are due, then mount_devices, load_general_locations
// and switch_to_real_devices, each in a server transaction of its own.
Result32 load_devices_in_mdb();
Result32 mount_devices();
Result32 load_general_locations(int32_t* vm_device, int32_t* vm_medium);
Result32 switch_to_real_devices();

// ---- User databases (user_databases.cpp) -------------------------------------------
// *list: the databases not marked unrecovered; *count: those other than 1 and 2.
Result32 recover_from_mdb(DbList** list, int32_t* count);
// Takes the list over.
Result32 recover_user_databases(DbList* list, int mode, ExclusionList excluded);
Result32 load_current_database_locations(DbList* list);

// ---- Synchronising the Master (master_sync.cpp) ------------------------------------
Result32 sync_master_db(const char* path, int32_t vm_device, int32_t vm_medium, int32_t user_databases);
Result32 update_master_db();
Result32 sync_syslogs();
Result32 update_master_vbles(const char* path);

// ---- Restore (restore.cpp) ---------------------------------------------------------
Result32 restore_master(const char* path, RestartFolders at, int32_t backup, int partial,
                        const StopPoint* stop);

}  // namespace qx
