// SERVER RESTORE: the Master restored from a backup while the manager is down; the
// manager is shut down afterwards, so that a restart must follow (state 0 always).
#include <cstring>

#include "common/base/byte_order.h"
#include "datadic/catalogue/catalogue.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restore/restore.h"

namespace qx {

// A null stop gives a rule of zeros, kind 0, with no stop. Kinds other than the log pair and the
// time carry the kind alone.
QuitRule quit_rule(const StopPoint* stop) {
    QuitRule rule{};
    if (stop == nullptr) return rule;
    rule.kind = stop->kind;
    if (stop->kind == kQuitAtLog) {
        rule.restart_id = stop->first;
        rule.log_number = stop->second;
    } else if (stop->kind == kQuitAtTime) {
        uint8_t words[8];
        // The two words are laid out least significant byte first and taken apart by position:
        // 0x0C1F07E8 gives the bytes E8 07 1F 0C, so date gets 0x07E8, 0x1F and 0x0C.
        store_le32(words, static_cast<uint32_t>(stop->first));
        store_le32(words + 4, static_cast<uint32_t>(stop->second));
        rule.time.date = {load_le16(words), words[2], words[3]};
        rule.time.time = {words[4], words[5], words[6], words[7]};
    }
    return rule;
}

Result32 restore_master(const char* path, RestartFolders at, int32_t backup, int partial, const StopPoint* stop) {
    RestartState& s = restart_state();
    const char* folders[2] = {at.first, at.second};
    int cold = 0;
    ResultCode code = rm_startup(0, &cold, folders);
    if (code != 0) return make_result(code);
    Result32 error = declare_master_db(path);
    if (error != 0) return error;
    // The Master is marked recovered for the length of the restore; db_not_recovered takes the
    // mark back before rm_recover does the real recovery.
    if (db_recovered(kMasterDatabaseId, kRecoverCold) == 0) return make_result(kTransNoMemory);
    code = rm_activate(1, 0);
    if (code != 0) return make_result(code);
    // Holds while the restore runs: restore_server sets it back to 0 after a success, run_restart
    // after a failure.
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
    return run_restart(master_path, [&](const char* path, bool* refused) -> Result32 {
        RestartState& s = restart_state();
        // Tested after prepare_server, which has set the state to 0 if the manager is down, so a
        // state left over from an earlier run does not refuse the restore.
        if (s.start_state != kStartNothing) {
            *refused = true;  // a running server is left as it is
            return make_result(kDatabaseInUse);
        }
        const Result32 error = restore_master(path, {restart_1, restart_2}, backup, partial, stop);
        if (error == 0) {
            rm_shutdown(0);
            s.start_state = kStartNothing;  // a restart must follow
        }
        return error;
    });
}

}  // namespace qx
