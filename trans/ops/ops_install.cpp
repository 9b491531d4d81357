// The recoverable set operations join the transaction manager, the page cache and
// the log: commit and abort, the before-image hooks, and the data sets and the cache
// in the log's table.
#include <cstring>

#include "common/base/result_code.h"
#include "trans/cache/page_cache.h"
#include "trans/log/log_bridges.h"
#include "trans/manager/bridges.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/pending_removals.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/undo/before_images.h"

namespace qx {

namespace {

// Plugs the set operations into the tables through which the transaction manager, the before
// images and the log call back. install_recoverable_sets fills the entries and
// uninstall_recoverable_sets undoes that. The bridge functions between them adapt signatures or
// look up a data set by id, and set_position keeps a set's log positions in step with the lookup
// by position. The backup description is shared state: describe_backup replaces it whole, and
// set_info reads it each time the log asks about a set.
struct BackupDescription {
    uint32_t set_id = kNoSetId;
    int32_t group = 0;
};
BackupDescription backup;

ResultCode commit_bridge(uint32_t, TransactionSlot* t, uint8_t* log_slot, int32_t* position) {
    return rm_commit(t, log_slot, position);
}

ResultCode abort_bridge(uint32_t, TransactionSlot* t) {
    return rm_abort(t);
}

ResultCode set_info(uint32_t set_id, LogSetInfo* info) {
    const DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) return kInternalError;
    info->stamp = set->stamp;
    info->database = set->fdb.database;
    info->logging_off = set->logging_suspended != 0 ? 1 : 0;
    for (int slot = 0; slot < 2; ++slot) {
        const uint32_t at = set->log_position[slot];
        // The log's side uses signed positions, so kNoLogPosition turns into -1. There is one
        // position for each of the two log slots.
        info->position[slot] = at == kNoLogPosition ? -1 : static_cast<int32_t>(at);
    }
    info->fdb = set->fdb;
    // Only the copy handed to the log carries the backup number; the set's own descriptor keeps
    // its group.
    if (set_id == backup.set_id) info->fdb.group = backup.group;
    return kOk;
}

ResultCode set_position(uint32_t set_id, int slot, int32_t position) {
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) return kInternalError;
    // The old position is the key of the lookup entry, so the entry must go before the field is
    // overwritten.
    if (set->log_position[slot] != kNoLogPosition) del_set_by_lsn(slot, set->log_position[slot]);
    if (position < 0) return kOk;
    set->log_position[slot] = static_cast<uint32_t>(position);
    if (!add_set_by_lsn(slot, set, nullptr)) {
        // The set did not get into the lookup, so the field is reset too. Otherwise the next call
        // would try to delete an entry that was never added.
        set->log_position[slot] = kNoLogPosition;
        return tm_global_error != 0 ? tm_global_error : kTransNoMemory;
    }
    return kOk;
}

void clear_positions(int slot) {
    clear_set_by_lsn(slot);
}

void cache_manipulating(int delta) {
    // Adding a delta instead of setting a flag lets calls nest: +1, +1, -1 leaves one still
    // counted.
    manipulating_cache += delta;
}

}  // namespace

void describe_backup(uint32_t set_id, int32_t backup_number) {
    backup = BackupDescription{set_id, backup_number};
}

void install_recoverable_sets() {
    RecoverableSetServices sets;
    sets.rm_commit = &commit_bridge;
    sets.rm_abort = &abort_bridge;
    register_recoverable_sets(sets);
    BeforeImageServices images;
    images.log_page_image = &log_page_image;
    images.free_page_image = &free_page_image;
    register_before_images(images);
    // These go straight into the shared table, so entries not named here keep what they hold.
    log_bridges.set_log_info = &set_info;
    log_bridges.set_log_position = &set_position;
    log_bridges.clear_set_by_lsn = &clear_positions;
    log_bridges.flush_db_set_files = &flush_db_set_files;
    log_bridges.set_files_logging_on = &set_files_logging_on;
    log_bridges.ds_close = &ds_close;
    log_bridges.cache_manipulating = &cache_manipulating;
    log_bridges.flush_log_cache = &flush_log_cache;
    log_bridges.discard_cache = &discard_cache;
}

void uninstall_recoverable_sets() {
    unregister_recoverable_sets();
    unregister_before_images();
    // The waiting removals are freed without deleting their files.
    drop_pending_removals();
    // The reset works on the shared table itself, so the current entries are saved before it and
    // the defaults are read off after it.
    const LogBridges keep = log_bridges;
    reset_log_bridges();
    LogBridges defaults = log_bridges;
    // Only the entries installed here go back to their defaults.
    log_bridges = keep;
    // This list must match the log_bridges assignments in install_recoverable_sets; an entry added
    // only there would stay installed after this call.
    log_bridges.set_log_info = defaults.set_log_info;
    log_bridges.set_log_position = defaults.set_log_position;
    log_bridges.clear_set_by_lsn = defaults.clear_set_by_lsn;
    log_bridges.flush_db_set_files = defaults.flush_db_set_files;
    log_bridges.set_files_logging_on = defaults.set_files_logging_on;
    log_bridges.ds_close = defaults.ds_close;
    log_bridges.cache_manipulating = defaults.cache_manipulating;
    log_bridges.flush_log_cache = defaults.flush_log_cache;
    log_bridges.discard_cache = defaults.discard_cache;
}

}  // namespace qx
