// The offline-log function (item 510): what happens to a log no longer needed online.
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/text/object_names.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/restart/restart_cache.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

int function_of(const char* name) {
    // Zero stands for no function, which set_offline_func turns into kBadParameterValue.
    if (name == nullptr || name[0] == '\0') return 0;
    if (objname_cmp(name, "archive") == 0) return kOfflineArchive;
    if (objname_cmp(name, "delete") == 0) return kOfflineDelete;
    return 0;
}

// The active log's header bit and SysLogs row follow the new function, inside the
// caller's transaction.
ResultCode apply_to_active_log(TransactionHandle handle, int function) {
    int32_t restart_id = 0;
    int32_t log_number = 0;
    get_active_log(&restart_id, &log_number);
    // Without an active log there is no header or row to change, and the setting alone takes
    // effect.
    if (restart_id == 0) return kOk;
    int archive = 0;
    int backup = 0;
    // The backup bit is read so that rm_set_log_flags below can write it back unchanged.
    ResultCode code = rm_get_log_flags(handle, &archive, &backup);
    if (code != 0) return code;
    LogEntry entry{};
    entry.restart_id = restart_id;
    entry.log_number = log_number;
    entry.archive_mode_valid = entry.archive_mode_present = 1;
    // A backup counts as archive mode in the row, since do_lock copies a log with either bit.
    // Choosing delete while backup is 1 gives 1 here, yet clears the header's archive bit.
    entry.archive_mode = static_cast<uint8_t>(function == kOfflineArchive || backup != 0);
    code = update_log_entry(&entry);
    if (code == 0) code = rm_set_log_flags(handle, function == kOfflineArchive, backup);
    return code;
}

}  // namespace

ResultCode set_offline_func(TransactionHandle handle, const char* name) {
    const int function = function_of(name);
    if (function == 0) return kBadParameterValue;
    const int old = trans_settings.offline_function;
    // An unchanged function is not stored again, but the active log is still brought into line
    // below.
    if (function != old) {
        const ResultCode code = put_setting_value(kItemOfflineLogFunction, function);
        if (code < 0) return code;
    }
    const ResultCode code = apply_to_active_log(handle, function);
    if (code != 0) {
        put_setting_value(kItemOfflineLogFunction, old);
        return code;
    }
    // Assigned last, so online_missing does not act on the new function before the header and row
    // have accepted it.
    trans_settings.offline_function = function;
    return kOk;
}

}  // namespace qx
