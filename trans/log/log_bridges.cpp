/*
 * Supplies a stateless fallback for each entry of the log manager's call table, and holds the
 * global table. The table starts as a copy of the constant defaults, so a call made before a part
 * installs its function still reaches a real one. Resetting copies all defaults back, which drops
 * every installed entry at once.
 */
#include "trans/log/log_bridges.h"

#include "common/base/result_code.h"
#include "common/time/timestamp.h"

namespace qx {

namespace {

// Fails rather than answering 0, because info is left unfilled.
ResultCode no_set(uint32_t, LogSetInfo*) {
    return kInternalError;
}
ResultCode position_nothing(uint32_t, int, int32_t) {
    return kOk;
}
void slot_nothing(int) {}
// Here 1 is success, unlike in the ResultCode entries, where 0 is.
int flush_files_nothing(int32_t, int, int) {
    return 1;
}
void nothing() {}
void delta_nothing(int) {}
int slot_done(int) {
    return 1;
}
ResultCode open_nothing(int cold, int* created, const char* const*) {
    *created = cold;
    return kOk;
}
// Fills in the time even without a restart file, as the caller takes the activation time from it.
ResultCode activate_nothing(int32_t, int32_t, const FileDescriptorBlock*, DateTime* when) {
    timestamp(when);
    return kOk;
}
ResultCode checkpoint_nothing(int32_t, int32_t, int32_t) {
    return kOk;
}
int unknown_log(int32_t, int32_t) {
    return 0;
}
ResultCode no_checkpoint(int, int32_t) {
    return kTmDown;
}
ResultCode log_flush_nothing(int32_t) {
    return kOk;
}
ResultCode timed_nothing(uint32_t, int) {
    return kOk;
}
int count_nothing() {
    return 0;
}
ResultCode state_nothing(int32_t, int32_t, int, int, const DateTime*, int32_t, int32_t) {
    return kOk;
}
ResultCode start_nothing() {
    return kOk;
}

// The initializers must follow the member order of LogBridges; an entry left out would be a null
// pointer.
constexpr LogBridges kDefaults = {
    .set_log_info = no_set,
    .set_log_position = position_nothing,
    .clear_set_by_lsn = slot_nothing,
    .flush_db_set_files = flush_files_nothing,
    .set_files_logging_on = nothing,
    .ds_close = nothing,
    .cache_manipulating = delta_nothing,
    .flush_log_cache = slot_done,
    .cache_restart = nothing,
    .discard_cache = nothing,
    .res_db_open = open_nothing,
    .res_db_close = nothing,
    .res_db_activate_log = activate_nothing,
    .res_db_checkpoint = checkpoint_nothing,
    .is_online_log = unknown_log,
    .sync_checkpoint = no_checkpoint,
    .start_log_flush = log_flush_nothing,
    .stop_async_checkpoint = nothing,
    .rm_checkpoint = timed_nothing,
    .flush_some_cache = count_nothing,
    .no_db_recovered = nothing,
    .try_move_log_offline = count_nothing,
    .log_state_changed = state_nothing,
    .arc_init = start_nothing,
    .arc_exit = nothing,
    .terminate_archive_activity = nothing,
    .arc_serv = count_nothing,
};

}  // namespace

LogBridges log_bridges = kDefaults;

void reset_log_bridges() {
    log_bridges = kDefaults;
}

}  // namespace qx
