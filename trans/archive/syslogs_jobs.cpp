// The SysLogs job queue (rules in syslogs_jobs.h).
#include "trans/archive/syslogs_jobs.h"

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/restart/restart_cache.h"

namespace qx {

namespace {

constexpr int kSysLogsLockMode = 5;
constexpr int32_t kQueueGrowth = 8;

struct Job {
    int32_t kind;
    LogEntry entry;
};

Job* to_do = nullptr;
int32_t to_do_cnt = 0;
int32_t to_do_capacity = 0;

ResultCode queue(int32_t kind, const LogEntry* entry) {
    // Rule 4: the temporary log of a cold start is no log of the Master's history.
    if (entry->restart_id == 1 && entry->log_number == 0) return kOk;
    if (to_do_cnt == to_do_capacity) {
        const int32_t grown = to_do_capacity + kQueueGrowth;
        auto* bigger = static_cast<Job*>(sql_realloc(to_do, sizeof(Job) * static_cast<size_t>(grown)));
        if (bigger == nullptr) return kTransNoMemory;
        to_do = bigger;
        to_do_capacity = grown;
    }
    to_do[to_do_cnt++] = Job{kind, *entry};
    return kOk;
}

bool last_waiting(int32_t index) {
    for (int32_t i = index + 1; i < to_do_cnt; ++i) {
        if (to_do[i].kind != kJobDone) return false;
    }
    return true;
}

ResultCode delete_log_row(RowContext* row, const LogEntry& e) {
    ResultCode code = kOk;
    if (!find_syslogs_row(row, e.restart_id, e.log_number, &code)) return code;
    code = lock_row(row);
    return code == 0 ? delete_row(row) : code;
}

// An activation: the previous log of the same restart id becomes "OnLine" when this
// is the last job, and the new row is inserted unless it exists (rule 3).
ResultCode insert_log_row(RowContext* row, LogEntry e, bool last) {
    ResultCode code = kOk;
    if (last) {
        int32_t before_id = 0;
        int32_t before_log = 0;
        get_log_before(e.restart_id, e.log_number, &before_id, &before_log);
        if (before_id == e.restart_id && before_log != 0 && find_syslogs_row(row, before_id, before_log, &code)) {
            code = set_state(row, kLogOnline);
            if (code == 0) code = update_row(row);
        }
        if (code != 0) return code;
        e.state = kLogActive;
    }
    if (find_syslogs_row(row, e.restart_id, e.log_number, &code) || code != 0) return code;
    clear_row(row);
    code = set_syslogs_row(row, &e);
    return code == 0 ? new_row(row) : code;
}

ResultCode run_job(int32_t index) {
    const Job& job = to_do[index];
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysLogsTable, kSysLogsLockMode, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    if (row->table != nullptr) {  // a table not made yet has no rows to keep
        const int state = job.entry.state;
        if (job.kind == kJobStateChanged && (state == kLogActive || state == kLogDeleted)) {
            code = delete_log_row(row, job.entry);
        } else if (job.kind == kJobStateChanged && state == kLogOnline) {
            code = insert_log_row(row, job.entry, last_waiting(index));
        } else if (job.kind == kJobEntryUpdated || state == kLogOffline || state == kLogArchivedState) {
            code = update_log_entry(&job.entry);
        }
    }
    exit_table(row);
    return code;
}

}  // namespace

ResultCode log_state_changed(const LogEntry* entry) {
    return queue(kJobStateChanged, entry);
}

ResultCode queue_log_activation(int32_t restart_id, int32_t log_number, int state, int archive,
                                const DateTime* when, int32_t device, int32_t medium) {
    LogEntry e{};
    e.restart_id = restart_id;
    e.log_number = log_number;
    e.state_valid = 1;
    e.state = static_cast<uint8_t>(state);
    e.archive_mode_valid = e.archive_mode_present = 1;
    e.archive_mode = static_cast<uint8_t>(archive != 0);
    e.activation_valid = 1;
    if (when != nullptr) e.activated = *when;
    e.online_valid = 1;
    e.online_device = device;
    e.online_medium = medium;
    e.archive_time_valid = 1;
    e.archive_place_valid = 1;
    return log_state_changed(&e);
}

ResultCode log_entry_updated(const LogEntry* entry) {
    return queue(kJobEntryUpdated, entry);
}

void stop_syslogs_updates() {
    sql_free(to_do);
    to_do = nullptr;
    to_do_cnt = to_do_capacity = 0;
}

int32_t syslogs_jobs_waiting() {
    int32_t n = 0;
    for (int32_t i = 0; i < to_do_cnt; ++i) n += to_do[i].kind != kJobDone;
    return n;
}

ResultCode do_syslogs_updates() {
    if (to_do_cnt == 0) return kOk;
    ServerProcess* context = alloc_process_context();
    if (context == nullptr) return kOk;  // rule 2: no context yet (or no memory): later
    ServerProcess* saved = current_server_process();
    set_current_server_process(context);
    ResultCode failure = kOk;
    bool stopped = false;
    for (int32_t i = 0; i < to_do_cnt && !stopped; ++i) {
        if (to_do[i].kind == kJobDone) continue;
        ResultCode code = begin_server_trans(context);
        if (code == 0) code = run_job(i);
        code = end_server_trans(context, code);
        if (code == kObjectLocked || code == kTmGoingDown) {
            stopped = true;  // rule 2: the next pass goes on from here
        } else if (code != 0) {
            failure = code;
            stopped = true;
        } else {
            to_do[i].kind = kJobDone;
        }
    }
    set_current_server_process(saved);
    free_process_context(context);
    if (!stopped) stop_syslogs_updates();
    return failure;
}

}  // namespace qx
