// The order of the restart's steps (restart.h): the manager's start, the Master's
// recovery, the logs, and the failure path of invariants 1 and 2.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/ddl/variables/variables.h"
#include "server/devices/server_devices.h"
#include "server/parameters/system_parameters.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/support/support_lists.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/devices/swap_file.h"
#include "trans/devices/system_devices.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"

namespace qx {
namespace {

constexpr char kRootDeviceName[] = "DataServerRoot";
constexpr char kMasterName[] = "Master";
// The pair 1, 0 names the temporary log. The logs begun by activate_cold_log carry number 1, so
// even a first real log, pair 1, 1, is not taken for it.
constexpr int32_t kTempRestartId = 1;
constexpr int32_t kTempLogNumber = 0;
constexpr uint16_t kMasterPathSize = 8192;

bool is_temp_log(int32_t restart_id, int32_t log_number) {
    return restart_id == kTempRestartId && log_number == kTempLogNumber;
}

// The manager started warm, the Master recovered, the devices and the log (transaction
// restart state 0, and server restart state 0 without storing a cold log's id).
Result32 start_warm(const char* path, int mode, RestartFolders at, bool store_cold_id) {
    RestartState& s = restart_state();
    const char* folders[2] = {at.first, at.second};
    int cold = 0;
    ResultCode code = rm_startup(0, &cold, folders);
    if (code != 0) return make_result(code);
    s.start_cold = cold != 0;
    // The order matters: the device rows are in the Master, so it is recovered first, and the
    // logical recovery comes after a log has been activated. The first failure skips the rest.
    Result32 error = recover_master_db(path, mode);
    if (error == 0) error = load_devices_in_mdb();
    bool activated_cold = false;
    if (error == 0) error = activate_active_log(&activated_cold);
    // activate_cold_log has left the new id in restart_state, from where it is written to the
    // Master here. A real log that was already active brings no new id, so activated_cold is false
    // and nothing is written.
    if (error == 0 && activated_cold && store_cold_id) error = trans_update_restart_id();
    if (error == 0) error = make_result(logical_recover_dbs());
    return error;
}

// Server restart steps 2 to 5: the user databases, the logical undo, the Master's rows.
Result32 recover_and_sync(const char* path, int mode, ExclusionList excluded) {
    RestartState& s = restart_state();
    DbList* list = nullptr;
    int32_t user_databases = 0;
    Result32 error = recover_from_mdb(&list, &user_databases);
    if (error != 0) {
        // Until recover_user_databases takes the list over, freeing it falls to this function;
        // after that call it must not be touched, whether the call succeeded or not.
        free_db_list(list);
        return error;
    }
    error = recover_user_databases(list, mode, excluded);
    if (error == 0) error = make_result(logical_recover_dbs());
    if (error == 0) error = sync_master_db(path, s.vm_dev_id, s.vm_med_no, user_databases);
    return error;
}

// rm_startup(1): *cold tells whether a new restart file was begun.
Result32 start_cold(RestartFolders at, bool* cold) {
    const char* folders[2] = {at.first, at.second};
    int created = 0;
    const ResultCode code = rm_startup(1, &created, folders);
    *cold = created != 0;
    return make_result(code);
}

Result32 read_restart_id(int32_t* restart_id) {
    uint8_t stored[4] = {};
    int32_t length = sizeof stored;
    const Result32 error = dd::read_sysvariable(kMasterDatabaseId, kRestartIdParameter, &length, stored);
    *restart_id = error == 0 && length == 4 ? static_cast<int32_t>(load_be32(stored)) : 0;
    return error;
}

}  // namespace

// Copies item 300 to the heap when the statement gives no path, and leaves *copy null when it
// does; run_restart tells the two apart by that null. The caller frees the copy, also after an
// error.
Result32 prepare_server(char** copy, const char* master_path) {
    *copy = nullptr;
    if (master_path == nullptr || master_path[0] == '\0') {
        static char buffer[kMasterPathSize];
        buffer[0] = '\0';
        const int32_t got = IDGetEnv(kItemServerRoot.id, buffer, kMasterPathSize);
        if (got != 0 || buffer[0] == '\0') {
            return make_result(kRootLocationNotFound, got != 0 ? result_primary(got) : kEnvNotFound);
        }
        const size_t length = std::strlen(buffer);
        *copy = static_cast<char*>(sql_malloc(length + 1));
        if (*copy == nullptr) return make_result(kTransNoMemory);
        std::memcpy(*copy, buffer, length + 1);
    }
    // Bit 0 of rm_state is clear while the manager is down, and whatever an earlier run left
    // behind is then out of date. With the bit set the state is kept, so that a restart can go on
    // from state 1 or 2.
    if ((rm_state & 1) == 0) {
        RestartState& s = restart_state();
        s.use_tmp_devices = true;
        s.start_state = kStartNothing;
        s.restart_id = 0;
        s.vm_dev_id = 0;
        free_all_locations();
    }
    return 0;
}

ResultCode run_restart(const char* master_path, const std::function<Result32(const char* path, bool* refused)>& work) {
    // Only the administrator gets here; a path of the statement is still held to the
    // device rule, and a refused one refuses the statement before anything begins.
    const bool given = master_path != nullptr && master_path[0] != '\0';
    if (given) {
        const Result32 checked = check_device_path(master_path);
        if (checked != 0) return static_cast<ResultCode>(result_to_code(checked));
    }
    char* copy = nullptr;
    Result32 error = prepare_server(&copy, master_path);
    bool refused = false;
    if (error == 0) error = work(copy != nullptr ? copy : master_path, &refused);
    sql_free(copy);
    if (error == 0 && given) {
        const int32_t put = IDPutEnv(kItemServerRoot.id, master_path);
        if (put != 0) LogFormat(kLogError, "The master path could not be written to item 300 (%d)\n", static_cast<int>(put));
    }
    if (error == 0) return 0;
    const auto code = static_cast<ResultCode>(result_to_code(error));
    // A refusal, such as that of restore_server in state 1 or 2, goes back as its code alone; the
    // crash below would take down a manager that is running.
    if (refused) return code;
    // Invariant 1.
    tm_crash_error = code;
    rm_crash(code);
    restart_state().start_state = kStartNothing;
    return code;
}

ResultCode recover_server(int mode, int form, const char* master_path, const char* restart_1,
                          const char* restart_2, const int32_t* excluded, int32_t excluded_count) {
    return run_restart(master_path, [&](const char* path, bool*) {
        RestartState& s = restart_state();
        const RestartFolders at{restart_1, restart_2};
        const ExclusionList without{excluded, excluded_count};
        s.cold_requested = mode == kRecoverColdMode;
        s.master_path = path;
        Result32 error = 0;
        if (mode == kRecoverColdMode) {
            error = form == kTransactionForm ? transaction_restart_cold(path, at) : server_restart_cold(path, at, without);
        } else {
            error = form == kTransactionForm ? transaction_restart(path, mode, at) : server_restart(path, mode, at, without);
        }
        // Cleared after success and failure alike: path may be the copy of item 300, which
        // run_restart frees as soon as this work returns.
        s.cold_requested = false;
        s.master_path = nullptr;
        return error;
    });
}

Result32 transaction_restart(const char* path, int mode, RestartFolders at) {
    RestartState& s = restart_state();
    switch (s.start_state) {
        case kStartNothing: {
            const Result32 error = start_warm(path, mode, at, true);
            if (error == 0) s.start_state = kStartMasterRecovered;
            return error;
        }
        case kStartMasterRecovered: {
            if (!s.start_cold) return 0;
            const Result32 error = move_tmp_log_offline();
            if (error == 0) s.start_cold = false;
            return error;
        }
        default: return 0;
    }
}

Result32 transaction_restart_cold(const char* path, RestartFolders at) {
    RestartState& s = restart_state();
    if (s.start_state != kStartNothing) return 0;
    bool cold = false;
    Result32 error = start_cold(at, &cold);
    if (error != 0) return error;
    // rm_startup did not begin a new restart file although cold was asked for, so the restart goes
    // on as a warm one. start_state is still 0, which sends transaction_restart through
    // start_warm.
    if (!cold) return transaction_restart(path, kRecoverWarm, at);
    // Set before the Master is recovered and left set on return: it tells the next
    // transaction_restart or server_restart that the log is still the temporary pair.
    s.start_cold = true;
    error = recover_master_db(path, kRecoverColdMode);
    if (error == 0) error = make_result(rm_activate(kTempRestartId, kTempLogNumber));
    if (error != 0) {
        res_db_delete();  // invariant 2
        return error;
    }
    s.start_state = kStartMasterRecovered;
    return 0;
}

// This function and server_restart_cold hand over to each other by start_cold. In state 1 their
// tests are opposites, so the call crosses over at most once: a set flag ends in the cold path, a
// clear one in this one.
Result32 server_restart(const char* path, int mode, RestartFolders at, ExclusionList excluded) {
    RestartState& s = restart_state();
    if (s.start_state == kStartSynchronised) return 0;
    if (s.start_state == kStartMasterRecovered && s.start_cold) return server_restart_cold(path, at, excluded);
    if (s.start_state == kStartNothing) {
        const Result32 error = start_warm(path, mode, at, false);
        if (error != 0) return error;
    }
    return recover_and_sync(path, mode, excluded);
}

Result32 server_restart_cold(const char* path, RestartFolders at, ExclusionList excluded) {
    RestartState& s = restart_state();
    if (s.start_state == kStartSynchronised) return 0;
    if (s.start_state == kStartMasterRecovered && !s.start_cold) return server_restart(path, kRecoverWarm, at, excluded);
    Result32 error = 0;
    if (s.start_state == kStartNothing) {
        bool cold = false;
        error = start_cold(at, &cold);
        if (error != 0) return error;
        QX_CRASH_POINT("restart.after_startup");
        // As in transaction_restart_cold, no new restart file means a warm restart. Returning here
        // also keeps the res_db_delete below away from a restart file that this restart did not
        // begin.
        if (!cold) return server_restart(path, kRecoverWarm, at, excluded);
        s.start_cold = true;
        error = recover_master_db(path, kRecoverColdMode);
        // The first databases are written before activate_cold_log: they go to the
        // temporary log.
        if (error == 0) error = make_result(rm_activate(kTempRestartId, kTempLogNumber));
    }
    if (error == 0) error = load_devices_in_mdb();
    if (error == 0) error = activate_cold_log();
    if (error == 0) QX_CRASH_POINT("restart.after_cold_log");
    if (error == 0) {
        DbList* list = nullptr;
        int32_t user_databases = 0;
        error = recover_from_mdb(&list, &user_databases);
        if (error == 0) {
            error = recover_user_databases(list, kRecoverColdMode, excluded);
        } else {
            free_db_list(list);
        }
        if (error == 0) error = sync_master_db(path, s.vm_dev_id, s.vm_med_no, user_databases);
    }
    if (error != 0) {
        res_db_delete();  // invariant 2
        return error;
    }
    s.start_cold = false;
    return 0;
}

Result32 declare_master_db(const char* path) {
    // Device 1 may be mounted already: the swap file's place (item 300) and the restart
    // file's copies found on it. Mounting it again replaces its description and its open
    // files follow; unmounting it first would cut them off. When the master path is
    // another folder, those two files stay in theirs on devices of their own.
    ResultCode code = 0;
    // The descriptor belongs to this function until mount_ds_device succeeds, so the error exits
    // up to there free it. A null descriptor can come with code 0, and kNoDirectoryAccess is
    // reported in that case so that the failure is not returned as success.
    DeviceDescriptor* descriptor = host_fs_dev_desc_blk(kRootDeviceName, path, &code);
    if (descriptor == nullptr) return make_result(code != 0 ? code : kNoDirectoryAccess);
    const DeviceDescriptor* current = describe_device(kRootDevice);
    // cmp_dd gives 0 for the same place, and then nothing has to move. Otherwise both files must
    // leave device 1 before it is mounted with the new description, or they would be looked for in
    // the new folder.
    if (current != nullptr && cmp_dd(current, descriptor) != 0) {
        code = res_db_leave_device(kRootDevice);
        Result32 error = make_result(code);
        if (code == 0) error = swap_leave_device(kRootDevice);
        if (error != 0) {
            free_alloc_dev_desc_blk(descriptor);
            return error;
        }
    }
    code = dd::mount_ds_device(kRootDevice, kRootDeviceName, descriptor);
    if (code != 0) {
        free_alloc_dev_desc_blk(descriptor);
        return make_result(code);
    }
    // The root location: names kinds 0 and 1, Data, Index and Blob of partition 0.
    code = dd::declare_names(kMasterDatabaseId, kMasterName, kMasterName);
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        if (code == 0) code = add_location(kMasterDatabaseId, 0, kCurrentStorage, type, kRootDevice, 0, kAllocAutomatic);
    }
    return make_result(code);
}

Result32 recover_master_db(const char* path, int mode) {
    // The model of a first start is recovered as the Master was (load_devices_in_mdb).
    restart_state().recovery_mode = mode;
    const Result32 error = declare_master_db(path);
    return error != 0 ? error : make_result(rm_recover(kMasterDatabaseId, mode));
}

// Replaces the temporary log by a numbered one. With 4 stored in the Master the new log is 5, 1;
// with nothing usable stored it is 1, 1. The new id is kept in restart_state and is not written to
// the Master here; update_restart_id does that.
Result32 activate_cold_log() {
    int32_t restart_id = 0;
    Result32 error = in_server_trans([&] { return read_restart_id(&restart_id); });
    if (error != 0) return error;
    ++restart_id;
    // The new log is activated before the temporary one is deactivated, so the change leaves no
    // gap between them. restart_id is set after all three calls have worked, so a failure does not
    // hand update_restart_id the id of a log whose start was not completed.
    ResultCode code = rm_checkpoint(kNoTransaction, 1);
    if (code == 0) code = rm_activate(restart_id, 1);
    if (code == 0) code = rm_deactivate(kTempRestartId, kTempLogNumber);
    if (code != 0) return make_result(code);
    restart_state().restart_id = restart_id;
    return 0;
}

Result32 activate_active_log(bool* cold) {
    *cold = false;
    RestartState& s = restart_state();
    int32_t restart_id = 0;
    int32_t log_number = 0;
    const ResultCode code = get_active_log(&restart_id, &log_number);
    if (code != 0) return make_result(code);
    // There are three cases. Pair 7, 3 is a real log and is taken up again. Pair 1, 0 means an
    // earlier cold start had not yet left its temporary log, which is activated again and then
    // replaced. Restart id 0 means there is no active log, and a new one is begun at once.
    if (restart_id != 0 && !is_temp_log(restart_id, log_number)) {
        s.restart_id = restart_id;
        return make_result(rm_activate(restart_id, log_number));
    }
    if (restart_id != 0) {
        s.restart_id = 0;
        const ResultCode again = rm_activate(kTempRestartId, kTempLogNumber);
        if (again != 0) return make_result(again);
    }
    *cold = true;
    return activate_cold_log();
}

Result32 move_tmp_log_offline() {
    // transaction_restart_cold has not loaded the devices, so that is done here before the new log
    // is begun. The id is written last, after activate_cold_log has set it.
    Result32 error = load_devices_in_mdb();
    if (error == 0) error = activate_cold_log();
    if (error == 0) error = trans_update_restart_id();
    return error;
}

Result32 update_restart_id() {
    const int32_t restart_id = restart_state().restart_id;
    // An id of 0 means there is none to store, and an equal id needs no write, so a repeated call
    // changes nothing. Otherwise 5 is stored as 00 00 00 05, the order read_restart_id expects.
    if (restart_id == 0) return 0;
    int32_t stored = 0;
    const Result32 error = read_restart_id(&stored);
    if (error != 0) return error;
    if (stored == restart_id) return 0;
    uint8_t bytes[4];
    store_be32(bytes, static_cast<uint32_t>(restart_id));
    return dd::write_sysvariable(kMasterDatabaseId, kRestartIdParameter, 4, bytes);
}

Result32 trans_update_restart_id() {
    return in_server_trans([] { return update_restart_id(); });
}

}  // namespace qx
