// Bringing the Master's rows in line with the restart: SysDatabases (in use,
// recovered, backup needed, recovery point), SysLogs against the restart file's log
// history, the restart-file locations, the server's name, the master path, the system
// parameters and the restart id; all in one server transaction.
#include <cstring>
#include <vector>

#include "common/base/crash_point.h"
#include "common/text/object_names.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "server/core/server_settings.h"
#include "server/devices/server_locations.h"
#include "server/parameters/system_parameters.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/files/file_descriptor.h"
#include "trans/hooks/dictionary_access.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/log_history.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"

namespace qx {
namespace {

constexpr int kExclusiveLock = 5;

// Columns of three tables: the kDb ones belong to SysDatabases, kLocationDevice to SysLocations
// and kDevicePath to SysDevices. kDevicePath is the column mount_devices reads as kRowPath, so the
// two must stay equal.
enum SyncColumn : int {
    kDbBackupNumber = 6, kDbBackupNeeded = 8, kDbNotRecovered = 9, kDbRecoveryLog = 10, kDbRecoveryPoint = 11,
    kLocationDevice = 23, kDevicePath = 36,
};

// The recovery point a database's row records: the log before the checkpoint log and
// its checkpoint when there is one, else the checkpoint log and position; none (0, 0).
void recovery_point(int32_t database, int32_t* log, int32_t* position) {
    int32_t restart_id = 0, log_number = 0, before_id = 0, before_log = 0;
    uint32_t at = 0, before_at = 0;
    *log = 0;
    *position = 0;
    // A failed lookup is not passed on: the pair stays (0, 0), as for a database without a
    // recovery point.
    if (find_recover_points(database, &restart_id, &log_number, &at, &before_id, &before_log, &before_at) != 0) return;
    // With log 7 at 120 before checkpoint log 8 at 40, the row gets 7 and 120; with no log before,
    // it gets 8 and 40.
    if (before_id != 0) {
        *log = before_log;
        *position = static_cast<int32_t>(before_at);
    } else if (restart_id != 0) {
        *log = log_number;
        *position = static_cast<int32_t>(at);
    }
}

// One SysDatabases row: 1 when it was rewritten.
Result32 update_database_row(dd::SystemTableAccessor* a) {
    Result32 error = 0;
    const int32_t id = dd::get_int_col(a, dd::kKeyId, &error);
    const bool marked_unrecovered = dd::get_int_col(a, kDbNotRecovered, &error) != 0;  // NULL reads false
    const bool backup_needed = dd::get_int_col(a, kDbBackupNeeded, &error) != 0;
    const int32_t backups = dd::get_int_col(a, kDbBackupNumber, &error);
    if (error != 0) return error;
    // Done before the early return below, so a database whose row needs no change is marked in use
    // too, after update_master_db has cleared the marks.
    res_db_db_inuse(id);
    int kind = 0;
    const bool unrecovered = rm_recovered(id, &kind) == 0;
    if (unrecovered) kind = 0;
    // The row is left alone only if its recovered mark already agrees and no backup mark could be
    // due. A row marked unrecovered whose database is now recovered (1 against 0) goes on: the
    // mark becomes 0 and the recovery point is filled in.
    if (marked_unrecovered == unrecovered && (kind == kRecoverWarm || backup_needed)) return 0;
    int32_t log = 0;
    int32_t position = 0;
    if (!unrecovered) recovery_point(id, &log, &position);
    dd::set_int_col(a, kDbNotRecovered, unrecovered ? 1 : 0);
    // The mark is set, never cleared here: only a restore of the database clears it.
    if (kind != kRecoverWarm && backups > 0) dd::set_int_col(a, kDbBackupNeeded, 1);
    dd::set_null_int_col(a, kDbRecoveryLog, log);
    // The log number decides, not the position: position 0 in a real log is stored as a number. An
    // unrecovered database arrives here with log 0.
    if (log == 0) {
        dd::set_mark_col(a, kDbRecoveryPoint, 1);
    } else {
        dd::set_int_col(a, kDbRecoveryPoint, position);
    }
    return dd::update_row(a);
}

// A LogEntry of the history entry, every group it knows valid.
LogEntry entry_of(const LogHistoryEntry& h) {
    // Values are copied even where the history does not know them; the valid flags, taken from the
    // known flags, tell which groups count. Only the state is marked valid unconditionally.
    LogEntry e{};
    e.state_valid = 1;
    e.state = h.state;
    e.restart_id = h.restart_id;
    e.log_number = h.log_number;
    e.activation_valid = h.activation_time_known;
    e.activated = h.activated;
    e.online_valid = h.activation_place_known;
    e.online_device = h.activation_device;
    e.online_medium = h.activation_medium;
    e.archive_time_valid = h.archive_time_known;
    e.archive_time_present = h.archive_time_present;
    e.archived = h.archived;
    e.archive_place_valid = h.archive_place_known;
    e.archive_place_present = h.archive_place_present;
    e.archive_device = h.archive_device;
    e.archive_medium = h.archive_medium;
    return e;
}

// A SysLogs row copied out of the scan, so that it can be handled after the scan has ended; device
// and medium are its online place.
struct LogRow {
    int32_t restart_id;
    int32_t log_number;
    int state;
    int32_t device;
    int32_t medium;
};

// What a SysLogs row becomes: the history's state (5 deletes the row), or, when the
// history lacks the log, Offline unless it was archived.
Result32 sync_log_row(RowContext* rows, const LogRow& row, LogHistoryEntry* entry) {
    ResultCode code = 0;
    // Finds the row again by its key, because the scan has moved past it and the update or delete
    // below acts on the accessor's current row. A row no longer there is skipped when code is 0.
    if (find_syslogs_row(rows, row.restart_id, row.log_number, &code) != 1) return make_result(code);
    if (entry != nullptr) {
        const int state = entry->state;
        // Set before the states are compared, so that an unchanged log is also passed over when
        // sync_syslogs adds rows for the remaining entries.
        entry->state_known = 2;  // taken out of the history
        if (state == row.state) return 0;
        if (state == kLogDeleted) return dd::delete_row(static_cast<dd::SystemTableAccessor*>(rows->table));
        const LogEntry e = entry_of(*entry);
        code = set_syslogs_row(rows, &e);
        return code != 0 ? make_result(code) : dd::update_row(static_cast<dd::SystemTableAccessor*>(rows->table));
    }
    if (row.state == kLogArchivedState) return 0;
    // A row already Offline is not rewritten, but its log is still reported to the restart file
    // below with the row's online place.
    if (row.state != kLogOffline) {
        code = set_state(rows, kLogOffline);
        const Result32 error = code != 0 ? make_result(code) : dd::update_row(static_cast<dd::SystemTableAccessor*>(rows->table));
        if (error != 0) return error;
    }
    return make_result(res_db_offline_log(row.restart_id, row.log_number, row.device, row.medium));
}

// Returns a pointer into the history's own array, through which sync_log_row marks the entry; it
// is valid until free_log_history. Null when the history lacks the log.
LogHistoryEntry* history_entry(LogHistory* history, int32_t restart_id, int32_t log_number) {
    for (uint16_t i = 0; i < history->count; ++i) {
        LogHistoryEntry& e = history->entries[i];
        if (e.restart_id == restart_id && e.log_number == log_number) return &e;
    }
    return nullptr;
}

// Compares two paths, a trailing "/" of either not counted.
bool same_path(const char* a, const char* b) {
    // "/data/" shrinks from 6 characters to 5 and equals "/data"; a lone "/" is kept, since the
    // loops stop at length 1.
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    while (la > 1 && a[la - 1] == '/') --la;
    while (lb > 1 && b[lb - 1] == '/') --lb;
    return la == lb && std::memcmp(a, b, la) == 0;
}

}  // namespace

Result32 update_master_db() {
    // Clears the in-use mark of all databases; update_database_row sets it again for each row
    // read, so a database without a row ends up unmarked.
    res_db_dbs_inuse(0);
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_sysdatabases(kExclusiveLock, &error);
    if (a != nullptr) {
        for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
            error = dd::lock_row(a);
            if (error == 0) error = update_database_row(a);
        }
        dd::exit_sysdatabases(a);
    }
    // A scan that failed may have reached only some rows, so the marks are all set again rather
    // than left half done.
    if (error != 0) res_db_dbs_inuse(1);
    return error;
}

Result32 sync_syslogs() {
    LogHistory history{};
    const ResultCode read = get_log_history(&history);
    if (read != 0) return make_result(read);
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysLogs, kExclusiveLock, &error);
    if (a == nullptr) {
        free_log_history(&history);
        return error;
    }
    RowContext rows{a, nullptr};
    // The rows first, then the changes: a change never moves the scan.
    std::vector<LogRow> found_rows;
    for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
        LogEntry e{};
        const ResultCode code = get_syslogs_row(&rows, &e);
        if (code != 0) error = make_result(code);
        // After a failed read this row is pushed too, but the loops below do not run once error is
        // set.
        found_rows.push_back({e.restart_id, e.log_number, e.state, e.online_device, e.online_medium});
    }
    for (size_t i = 0; i < found_rows.size() && error == 0; ++i) {
        const LogRow& row = found_rows[i];
        error = sync_log_row(&rows, row, history_entry(&history, row.restart_id, row.log_number));
    }
    // What is left are logs without a row. With logs 5, 6 and 7 in the history and rows for 5 and
    // 6, only 7 is added, unless its state is deleted.
    for (uint16_t i = 0; i < history.count && error == 0; ++i) {
        const LogHistoryEntry& h = history.entries[i];
        if (h.state_known == 2 || h.state == kLogDeleted) continue;
        // Empties the accessor's row first, so that no column of the row handled before carries
        // over into the new one.
        dd::clear_row(a);
        const LogEntry e = entry_of(h);
        const ResultCode code = set_syslogs_row(&rows, &e);
        error = code != 0 ? make_result(code) : dd::new_row(a);
    }
    dd::exit_table(a);
    free_log_history(&history);
    return error;
}

Result32 update_master_vbles(const char* path) {
    int32_t devices[2] = {};
    const ResultCode code = res_db_devices(&devices[0], &devices[1]);
    if (code != 0) return make_result(code);
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysLocations, kExclusiveLock, &error);
    if (a == nullptr) return error;
    for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
        LocationRow row{};
        error = load_location_row(a, &row);
        if (error != 0 || row.type != kFileRestart) continue;
        // Purpose 0 takes the first restart-file device, any other purpose the second.
        const int32_t device = devices[row.purpose == 0 ? 0 : 1];
        if (device == row.device) continue;
        error = dd::lock_row(a);
        if (error == 0 && dd::set_int_col(a, kLocationDevice, device) == 1) error = dd::update_row(a);
    }
    dd::exit_table(a);
    if (error != 0) return error;
    const char* name = data_server_name();
    error = set_vch_parameter(kServerNameParameter, name, std::strlen(name));
    if (error != 0) return error;
    a = dd::init_table(kMasterDatabaseId, kSysDevices, kExclusiveLock, &error);
    if (a == nullptr) return error;
    const int32_t root = 1;
    // Device 1 holds the master path. If it has no row and no error is reported, the step succeeds
    // without a change.
    if (dd::find_row(a, 0, &root, &error) == 1) {
        static char stored[1024];
        error = dd::get_str_col(a, kDevicePath, stored, sizeof stored);
        // The row is rewritten only if the paths differ by more than trailing slashes; the new
        // path is then stored as it was given.
        if (error == 0 && !same_path(stored, path)) {
            error = dd::lock_row(a);
            if (error == 0 && dd::set_str_col(a, kDevicePath, path) == 1) error = dd::update_row(a);
        }
    }
    dd::exit_table(a);
    return error;
}

// The two unnamed parameters are ignored. Each step runs only if those before it succeeded, and
// the first failure becomes the result of the transaction.
Result32 sync_master_db(const char* path, int32_t, int32_t, int32_t user_databases) {
    const Result32 error = in_server_trans([&]() -> Result32 {
        Result32 failed = update_master_db();
        if (failed == 0) failed = sync_syslogs();
        if (failed == 0) QX_CRASH_POINT("restart.sync.after_syslogs");
        if (failed == 0) failed = update_master_vbles(path);
        if (failed == 0) failed = reset_system_parms(user_databases);
        if (failed == 0) failed = update_restart_id();
        return failed;
    });
    if (error == 0) QX_CRASH_POINT("restart.sync.after_commit");
    // The start state advances only after in_server_trans has returned 0, so a failed
    // synchronisation leaves it as it was.
    if (error == 0) restart_state().start_state = kStartSynchronised;
    return error;
}

}  // namespace qx
