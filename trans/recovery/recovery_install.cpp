// Puts the restart file, checkpoints and recovery into the log's table and the
// manager's recovery point.
#include "common/base/result_code.h"
#include "trans/log/log_bridges.h"
#include "trans/manager/bridges.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"

namespace qx {

namespace {

// The log passes items 506 and 507 with the two further locations; the restart file
// reads the items itself.
ResultCode open_restart(int cold, int* created, const char* const* locations) {
    ResultCode code = db_res_init();
    if (code != 0) return code;
    int flag = cold;
    code = res_db_open(&flag, locations != nullptr ? locations + 2 : nullptr);
    *created = code == 0 ? flag : 0;
    return code;
}

ResultCode activate(int32_t, int32_t, const FileDescriptorBlock* fdb, DateTime* when) {
    return res_db_activate_log(fdb, when);
}

ResultCode checkpoint(int slot, int32_t budget_ms) {
    if (sync_checkpoint(slot, budget_ms, nullptr)) return kOk;
    return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
}

void stop_checkpoint() {
    stop_async_checkpoint();
}

// Data sets open the files of a database only once it is recovered, or while its
// recovery runs (which reads and writes them).
int recovered(int32_t database) {
    return was_db_recovered(database, nullptr) || should_recover(database);
}

}  // namespace

void install_recovery() {
    log_bridges.res_db_open = &open_restart;
    log_bridges.res_db_close = &res_db_close;
    log_bridges.res_db_activate_log = &activate;
    log_bridges.res_db_checkpoint = &res_db_checkpoint;
    log_bridges.is_online_log = &is_online_log;
    log_bridges.sync_checkpoint = &checkpoint;
    log_bridges.start_log_flush = &start_log_flush;
    log_bridges.stop_async_checkpoint = &stop_checkpoint;
    log_bridges.rm_checkpoint = &rm_checkpoint;
    log_bridges.flush_some_cache = &flush_some_cache;
    log_bridges.no_db_recovered = &no_db_recovered;
    RecoveryServices services;
    services.was_db_recovered = &recovered;
    services.starting_db = &starting_db;
    services.check_restart = &check_restart;
    register_recovery(services);
}

void uninstall_recovery() {
    const LogBridges defaults = [] {
        const LogBridges installed = log_bridges;
        reset_log_bridges();
        const LogBridges fresh = log_bridges;
        log_bridges = installed;
        return fresh;
    }();
    log_bridges.res_db_open = defaults.res_db_open;
    log_bridges.res_db_close = defaults.res_db_close;
    log_bridges.res_db_activate_log = defaults.res_db_activate_log;
    log_bridges.res_db_checkpoint = defaults.res_db_checkpoint;
    log_bridges.is_online_log = defaults.is_online_log;
    log_bridges.sync_checkpoint = defaults.sync_checkpoint;
    log_bridges.start_log_flush = defaults.start_log_flush;
    log_bridges.stop_async_checkpoint = defaults.stop_async_checkpoint;
    log_bridges.rm_checkpoint = defaults.rm_checkpoint;
    log_bridges.flush_some_cache = defaults.flush_some_cache;
    log_bridges.no_db_recovered = defaults.no_db_recovered;
    unregister_recovery();
    no_db_recovered();
    db_res_exit();
}

}  // namespace qx
