// SERVER RESTORE: the Master restored from a backup while the manager is down; the
// manager is shut down afterwards, so that a restart must follow (state 0 always).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"
#include "datadic/catalogue/catalogue.h"
#include "server/devices/server_devices.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restore/restore.h"

namespace qx {
namespace {

// The statement's stop point as the restore's quit rule; a time's halves are the date
// and time words of the literal.
QuitRule quit_rule(const StopPoint* stop) {
    QuitRule rule{};
    if (stop == nullptr) return rule;
    rule.kind = stop->kind;
    if (stop->kind == kQuitAtLog) {
        rule.restart_id = stop->first;
        rule.log_number = stop->second;
    } else if (stop->kind == kQuitAtTime) {
        uint8_t words[8];
        store_le32(words, static_cast<uint32_t>(stop->first));
        store_le32(words + 4, static_cast<uint32_t>(stop->second));
        rule.time.date = {load_le16(words), words[2], words[3]};
        rule.time.time = {words[4], words[5], words[6], words[7]};
    }
    return rule;
}

}  // namespace

Result32 restore_master(const char* path, RestartFolders at, int32_t backup, int partial, const StopPoint* stop) {
    RestartState& s = restart_state();
    const char* folders[2] = {at.first, at.second};
    int cold = 0;
    ResultCode code = rm_startup(0, &cold, folders);
    if (code != 0) return make_result(code);
    Result32 error = declare_master_db(path);
    if (error != 0) return error;
    if (db_recovered(kMasterDatabaseId, kRecoverCold) == 0) return make_result(kTransNoMemory);
    code = rm_activate(1, 0);
    if (code != 0) return make_result(code);
    s.start_state = kStartMasterRecovered;
    const QuitRule quit = quit_rule(stop);
    int32_t number = backup;
    code = restore_master_db(&number, partial, &quit);
    if (code == 0) code = rm_checkpoint(kNoTransaction, 1);
    if (code != 0) return make_result(code);
    db_not_recovered(kMasterDatabaseId);
    return make_result(rm_recover(kMasterDatabaseId, kRecoverColdMode));
}

ResultCode restore_server(const char* master_path, const char* restart_1, const char* restart_2, int32_t backup,
                          int partial, const StopPoint* stop) {
    RestartState& s = restart_state();
    if (master_path != nullptr && master_path[0] != '\0') {
        const Result32 checked = check_device_path(master_path);
        if (checked != 0) return static_cast<ResultCode>(result_to_code(checked));
    }
    char* copy = nullptr;
    Result32 error = prepare_server(&copy, master_path);
    const char* path = copy != nullptr ? copy : master_path;
    if (error == 0) {
        error = s.start_state == kStartNothing ? restore_master(path, {restart_1, restart_2}, backup, partial, stop)
                                               : make_result(kDatabaseInUse);
    }
    sql_free(copy);
    if (error == 0 && master_path != nullptr && master_path[0] != '\0') IDPutEnv(kItemServerRoot.id, master_path);
    ResultCode code = 0;
    if (result_primary(error) == kDatabaseInUse) {
        code = kDatabaseInUse;  // a running server is left as it is
    } else if (error != 0) {
        code = static_cast<ResultCode>(result_to_code(error));
        tm_crash_error = code;
        rm_crash(code);
        s.start_state = kStartNothing;
    } else {
        rm_shutdown(0);
        s.start_state = kStartNothing;
    }
    return code;
}

}  // namespace qx
