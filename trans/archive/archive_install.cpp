// The archiver in the log's table and the manager's bridge.
#include "common/base/result_code.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/log/log_bridges.h"
#include "trans/manager/bridges.h"

namespace qx {

namespace {

// The log's activation: state 2 with its archive mode, time and place (rule 3 of the
// jobs decides "Active" or "OnLine").
ResultCode activated(int32_t restart_id, int32_t log_number, int state, int archive, const DateTime* when,
                     int32_t device, int32_t medium) {
    LogEntry e{};
    e.restart_id = restart_id;
    e.log_number = log_number;
    e.state_valid = 1;
    e.state = static_cast<uint8_t>(state);
    e.archive_mode_valid = e.archive_mode_present = 1;
    e.archive_mode = static_cast<uint8_t>(archive != 0);
    e.activation_valid = 1;
    // A null time leaves e.activated at the zeros the empty initialiser gave it.
    if (when != nullptr) e.activated = *when;
    e.online_valid = 1;
    e.online_device = device;
    e.online_medium = medium;
    // Archive time and place are marked valid while their present flags stay zero, so the entry
    // carries them as absent. gone_entry sets both flags of each pair for an archived log.
    e.archive_time_valid = 1;
    e.archive_place_valid = 1;
    return log_state_changed(&e);
}

}  // namespace

void install_log_archiver() {
    log_bridges.try_move_log_offline = &try_move_log_offline;
    log_bridges.log_state_changed = &activated;
    log_bridges.arc_init = &arc_init;
    log_bridges.arc_exit = &arc_exit;
    log_bridges.terminate_archive_activity = &terminate_archive_activity;
    log_bridges.arc_serv = &arc_serv;
    LogArchiverServices services;
    services.arc_serv = &arc_serv;
    register_log_archiver(services);
}

void uninstall_log_archiver() {
    // The defaults are read out of the table itself: it is saved, reset, copied and put back, so
    // entries installed by others survive. Until it is put back, a call through the table reaches
    // a default.
    const LogBridges defaults = [] {
        const LogBridges saved = log_bridges;
        reset_log_bridges();
        const LogBridges d = log_bridges;
        log_bridges = saved;
        return d;
    }();
    // These are the same six entries that install_log_archiver sets; a bridge added there needs
    // its line here too, or it stays installed.
    log_bridges.try_move_log_offline = defaults.try_move_log_offline;
    log_bridges.log_state_changed = defaults.log_state_changed;
    log_bridges.arc_init = defaults.arc_init;
    log_bridges.arc_exit = defaults.arc_exit;
    log_bridges.terminate_archive_activity = defaults.terminate_archive_activity;
    log_bridges.arc_serv = defaults.arc_serv;
    unregister_log_archiver();
}

}  // namespace qx
