// The user databases at restart (the Master's list of those not left unrecovered,
// their names and locations, their recovery) and RECOVER DATABASE.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/text/object_names.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/creation_marks.h"
#include "datadic/ddl/databases/locations.h"
#include "server/devices/server_locations.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/logical/logical_log.h"
#include "trans/recovery/recovery.h"
#include "trans/support/support_lists.h"

namespace qx {
namespace {

// Brings databases back into service in two ways, a whole list at restart or a single one by name.
// For the list, recover_from_mdb collects ids from SysDatabases, and recover_user_databases drops
// the excluded ones, has names and locations loaded and hands the remaining ids to
// rm_recover_list. recover_database takes similar steps for one database and then updates its
// SysDatabases row. Both ways declare names and locations before the recovery call, and the
// catalogue work runs inside in_server_trans.
constexpr int kSharedLock = 3;
constexpr int kExclusiveLock = 5;

// SysDatabases columns of the restart.
enum RecoveryColumn : int {
    kDbBackupNumber = 6, kDbBackupNeeded = 8, kDbNotRecovered = 9, kDbRecoveryLog = 10, kDbRecoveryPoint = 11,
};

// The locations of the databases (sorted ids, current partitions), the highest
// SysPartitions id kept for new partitions.
Result32 load_locations(const std::vector<int32_t>& ids) {
    // Flat pairs of an id and 0: ids 5 and 9 become 5, 0, 9, 0, and the count passed on is 2, the
    // number of pairs.
    std::vector<int32_t> pairs;
    for (int32_t id : ids) {
        pairs.push_back(id);
        pairs.push_back(0);
    }
    int32_t highest = 0;
    const Result32 error =
        load_partition_locations(static_cast<int32_t>(ids.size()), pairs.empty() ? nullptr : pairs.data(), &highest);
    // The global is only ever raised here, so loading one database with low partition ids cannot
    // bring back numbers already passed; a failed load leaves it alone.
    if (error == 0 && highest > server_global.sys_database_location_id) server_global.sys_database_location_id = highest;
    return error;
}

// The row of a recovered database: not unrecovered, no recovery point, and the backup
// mark set when the recovery was partial or cold and the database has a backup.
Result32 update_mdb_recovered(dd::SystemTableAccessor* a, int32_t id, int mode) {
    char name[kObjectNameSize] = {};
    int32_t found = id;
    Result32 error = dd::find_sysdatabase(a, name, &found);
    if (error != 0) return error;
    // Read before the first set, so that a failed read returns with the row unchanged.
    const int32_t backups = dd::get_int_col(a, kDbBackupNumber, &error);
    if (error != 0) return error;
    dd::set_int_col(a, kDbNotRecovered, 0);
    dd::set_mark_col(a, kDbRecoveryLog, 1);
    dd::set_mark_col(a, kDbRecoveryPoint, 1);
    if (mode != kRecoverWarm && backups > 0) dd::set_int_col(a, kDbBackupNeeded, 1);
    return dd::update_row(a);
}

}  // namespace

// The count leaves out Master and Model but includes unrecovered databases, while the list takes
// the rows whose mark is 0. With Master, Model and 5 marked 0 and 6 marked unrecovered, the count
// is 2 and the list holds Master, Model and 5. After an error the list may be partly filled and is
// still the caller's.
Result32 recover_from_mdb(DbList** list, int32_t* count) {
    *list = nullptr;
    *count = 0;
    return in_server_trans([&]() -> Result32 {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_sysdatabases(kSharedLock, &error);
        if (a == nullptr) return error;
        for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
            const int32_t id = dd::get_int_col(a, dd::kKeyId, &error);
            // The second read is skipped after a failed first one, which keeps the first error;
            // the break then still passes through exit_sysdatabases.
            const int32_t unrecovered = error == 0 ? dd::get_int_col(a, kDbNotRecovered, &error) : 0;
            if (error != 0) break;
            if (id != kMasterDatabaseId && id != kModelDatabaseId) ++*count;
            // A database left unrecovered by an earlier restart waits for RECOVER DATABASE.
            if (unrecovered == 0 && set_db_list(list, id, 0) == 0) error = make_result(kTransNoMemory);
        }
        dd::exit_sysdatabases(a);
        // What a CREATE DATABASE undone by the recovery left in the master folder goes;
        // a folder that cannot be cleared now is cleared by the next CREATE of its name.
        if (error == 0) dd::sweep_undone_creations();
        return error;
    });
}

// Takes over the list and frees it on success and failure alike. Exclusions are removed first, so
// nothing is looked up or loaded for them.
Result32 recover_user_databases(DbList* list, int mode, ExclusionList excluded) {
    for (int32_t i = 0; list != nullptr && i < excluded.count; ++i) del_db_list(list, excluded.ids[i]);
    Result32 error = load_current_database_locations(list);
    // Counted after the load, which may have removed databases the catalogue does not know.
    const int32_t count = list != nullptr ? list->count : 0;
    // The extra element in front holds the count: databases 5 and 9 give 2, 5, 9, and an empty
    // list gives a single 0.
    auto* ids = error == 0 ? static_cast<int32_t*>(sql_malloc(sizeof(int32_t) * (static_cast<size_t>(count) + 1))) : nullptr;
    if (error == 0 && ids == nullptr) error = make_result(kServerNoMemory);
    if (error == 0) {
        ids[0] = count;
        for (int32_t i = 0; i < count; ++i) ids[i + 1] = db_list_entries(list)[i].database;
    }
    free_db_list(list);
    if (error != 0) return error;
    return make_result(rm_recover_list(ids, mode));
}

Result32 load_current_database_locations(DbList* list) {
    return in_server_trans([&]() -> Result32 {
        std::vector<int32_t> ids;
        std::vector<int32_t> unknown;
        const int32_t count = list != nullptr ? list->count : 0;
        for (int32_t i = 0; i < count; ++i) {
            char name[kObjectNameSize] = {};
            char path[dd::kDatabasePathSize] = {};
            int32_t id = db_list_entries(list)[i].database;
            int32_t flag = 0;
            const Result32 found = dd::find_database(name, &id, path, &flag);
            // A database missing from the catalogue is no error: it is set aside and removed once
            // the walk by index is over. Any other failure ends the whole load.
            if (result_primary(found) == kUnknownDatabase) {
                unknown.push_back(db_list_entries(list)[i].database);
                continue;
            }
            if (found != 0) return found;
            const ResultCode declared = dd::declare_names(id, name, path);
            if (declared != 0) return make_result(declared);
            ids.push_back(id);
        }
        for (int32_t id : unknown) {
            del_db_list(list, id);
            const ResultCode discarded = rm_discard(id);
            if (discarded != 0) return make_result(discarded);
        }
        // load_locations expects sorted ids, and the list keeps its own order.
        std::sort(ids.begin(), ids.end());
        return load_locations(ids);
    });
}

ResultCode recover_database(const char* name, int mode) {
    if (objname_cmp(name, "Master") == 0) return recover_server(mode, kTransactionForm, nullptr, nullptr, nullptr, nullptr, 0);
    RestartState& s = restart_state();
    // After a cold start the first call moves the temporary log; the flag falls only on success,
    // so a failed move is tried again by the next call.
    if (s.start_state == kStartMasterRecovered && s.start_cold) {
        const Result32 moved = move_tmp_log_offline();
        if (moved != 0) return static_cast<ResultCode>(result_to_code(moved));
        s.start_cold = false;
    }
    const Result32 error = in_server_trans([&]() -> Result32 {
        Result32 failed = 0;
        dd::SystemTableAccessor* a = dd::init_sysdatabases(kExclusiveLock, &failed);
        if (a == nullptr) return failed;
        char found_name[kObjectNameSize] = {};
        std::snprintf(found_name, sizeof found_name, "%s", name);
        char path[dd::kDatabasePathSize] = {};
        int32_t id = 0;
        int32_t flag = 0;
        failed = dd::find_database(found_name, &id, path, &flag);
        int kind = 0;
        // Asked before anything is recovered. A database already recovered only gets its locations
        // and names declared again, and its row stays as it is.
        const bool recovered = failed == 0 && rm_recovered(id, &kind) != 0;
        if (failed == 0) failed = load_locations({id});
        if (failed == 0) failed = make_result(dd::declare_names(id, found_name, path));
        if (failed == 0 && !recovered) {
            // Each step needs the one before: the row is marked recovered only after both
            // rm_recover and the logical recovery have succeeded.
            failed = make_result(rm_recover(id, mode));
            if (failed == 0) failed = make_result(logical_recover_dbs());
            if (failed == 0) failed = update_mdb_recovered(a, id, mode);
        }
        dd::exit_sysdatabases(a);
        return failed;
    });
    return static_cast<ResultCode>(result_to_code(error));
}

}  // namespace qx
