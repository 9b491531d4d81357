// The rm_* operations on data sets and the per-set switches (logging, lock
// granularity, fixed blocks, cache method). Every operation first checks that the
// manager runs; operations done for a transaction crash the manager on a bad set
// id, the bookkeeping ones only log it.
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/process/ticks_and_wait.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr const char* kSource = "trans/dataset";

bool running() {
    return (rm_state & 1) != 0;
}

bool is_locked(const DataSet* set) {
    return set->lock.mode != 0;
}

// A transaction's operation on a bad id is an internal error: the manager crashes.
ResultCode bad_id_crash() {
    // Set before the crash, so that callers reading tm_global_error find the same code that is
    // returned.
    tm_global_error = kInternalError;
    rm_crash(kInternalError);
    return kInternalError;
}

void drop_positions(DataSet* set) {
    for (int slot = 0; slot < 2; ++slot) {
        if (set->log_position[slot] != kNoLogPosition) {
            del_set_by_lsn(slot, set->log_position[slot]);
        }
    }
}

}  // namespace

// On failure *set_id is kNoSetId. Each successful open adds one to the set's open count and needs
// its own rm_close.
ResultCode rm_open(const FileDescriptorBlock* fdb, uint32_t* set_id) {
    *set_id = kNoSetId;
    if (!running()) return rm_down_error();
    if (!recovered_or_recovering(fdb->database)) return kDatabaseNotRecovered;
    DataSet* set = get_set_by_name(fdb);
    if (set == nullptr) return tm_global_error;
    // The set is counted in nr_in_use on the step from 0 to 1; further opens raise its own count
    // alone.
    if (set->open_count++ == 0) ++nr_in_use;
    // A set closed while locked is in use again, so it no longer counts as kept.
    set->kept = 0;
    *set_id = set->set_id;
    return 0;
}

// Answers 0 in every case, so callers learn nothing of a bad id or a failed close from it. After
// two opens the first close takes the count from 2 to 1 and stops; the second reaches 0 and
// releases the set.
int rm_close(uint32_t set_id) {
    if (!running()) return 0;
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr || set->open_count == 0) return 0;
    if (--set->open_count > 0) return 0;
    --nr_in_use;
    if (!is_locked(set)) {
        // The set's record is gone after this call.
        scrap_set(set);
    } else {
        // The lock state lives inside the set's record, so a locked set must stay known after its
        // last close.
        set->kept = 1;
        set->close_time = get_ticks();
    }
    return 0;
}

// The pointer leads into the set's own record and is good until the set is forgotten.
FileDescriptorBlock* rm_get_fdp(uint32_t set_id) {
    if (!running()) return nullptr;
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    return set != nullptr ? &set->fdb : nullptr;
}

ResultCode rm_flush(uint32_t set_id) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) return bad_id_crash();
    if (set->cache != nullptr && !flush_set_cache(set)) return tm_global_error;
    return 0;
}

ResultCode rm_flush_db(int32_t database) {
    if (!running()) return rm_down_error();
    // This closes the database's current storage files, not just writes them. The sets stay known
    // with their log positions, and a later use opens the files again.
    return flush_db_set_files(database, 0, 1) ? ResultCode{0} : tm_global_error;
}

int32_t rm_set_error(uint32_t set_id, ResultCode code, int operation, int64_t position,
                     int64_t length) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) {
        // A stale id whose slot holds some set still names a file to report against.
        const uint32_t slot = set_id & 0xFFFF;
        if (set_by_id == nullptr || slot >= static_cast<uint32_t>(max_by_id) ||
            set_by_id[slot].set == nullptr) {
            tm_global_error = kInternalError;
            // Unlike the transaction operations, this one returns the internal error without
            // crashing the manager.
            return make_result(kInternalError);
        }
        set = set_by_id[slot].set;
    }
    const int32_t id = reg_file_error_at(code, operation, position, length,
                                         reinterpret_cast<const uint8_t*>(&set->fdb));
    tm_global_error = static_cast<ResultCode>(id);
    return id;
}

ResultCode rm_set_stamp(uint32_t set_id, uint32_t* stamp) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) return bad_id_crash();
    // The stamp is 0 while the file is closed, so the file is opened before it is read.
    if (set->file == nullptr && !open_set_file(set)) return tm_global_error;
    *stamp = set->stamp;
    return 0;
}

ResultCode rm_set_fd(uint32_t set_id, DeviceFile** file) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) return bad_id_crash();
    // The file may be closed again later, for instance by rm_close_fds, so the pointer must not be
    // kept beyond the use at hand.
    if (set->file == nullptr && !open_set_file(set)) return tm_global_error;
    *file = set->file;
    return 0;
}

void rm_set_granularity(uint32_t set_id, uint32_t size) {
    if (!running()) return;
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    // The mask test accepts powers of two: 8 & 7 is 0 and passes, while 6 & 5 is 4 and is refused.
    if (set == nullptr || size == 0 || (size & (size - 1)) != 0) return;
    // The granularity is kept as a shift: a size of 8192 gives 13.
    const int shift = __builtin_ctz(size);
    if (shift > kMaxGranularity || shift == set->granularity) return;
    set->pending_granularity = static_cast<uint8_t>(shift);
    // While the set is locked the new value waits in pending_granularity, because the locks held
    // were taken with the old granule.
    if (!is_locked(set)) change_set_granularity(set);
}

void rm_set_fixed_blocks(uint32_t set_id, int32_t count) {
    if (!running()) return;
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set != nullptr) set->fixed_blocks = static_cast<uint8_t>(count);
}

ResultCode rm_set_logging(uint32_t set_id, int on) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) return bad_id_crash();
    return set_logging(set, on) ? ResultCode{0} : tm_global_error;
}

ResultCode rm_set_cache_mode(uint32_t set_id, int method) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, kSource, __LINE__);
    if (set == nullptr) return bad_id_crash();
    return set_cache_method(set, method) ? ResultCode{0} : tm_global_error;
}

// Logging-off requests nest: two calls with on = 0 need two with on = 1 before the count is 0
// again. A surplus on request leaves it at 0.
int set_logging(DataSet* set, int on) {
    if (on) {
        if (set->logging_suspended > 0) --set->logging_suspended;
        return 1;
    }
    // Only the first request has work to do; later ones find the cache freed and the positions
    // dropped, and just count. If freeing the cache fails, the count stays 0.
    if (set->logging_suspended == 0) {
        // Pages written under the log go to the file before logging stops.
        if (set->cache != nullptr && !free_set_cache(set)) return 0;
        drop_positions(set);
    }
    // Stopping at 255 keeps the 8-bit count from wrapping to 0, which would read as logging not
    // suspended.
    if (set->logging_suspended < 255) ++set->logging_suspended;
    return 1;
}

// A value must be pending when this is called; otherwise the granularity would become
// kNoPendingGranularity, 255.
void change_set_granularity(DataSet* set) {
    // The cache's pages are cut to the old granule: they are written and freed.
    if (set->cache != nullptr && !free_set_cache(set)) rm_crash(tm_global_error);
    set->granularity = set->pending_granularity;
    set->pending_granularity = kNoPendingGranularity;
}

void set_files_logging_on() {
    for (int32_t i = 0; i < nr_by_name; ++i) {
        DataSet* set = set_by_name[i];
        set->logged = 1;
        // Takes back one suspension per set, so a set suspended twice remains suspended once.
        if (set->logging_suspended > 0) --set->logging_suspended;
    }
}

}  // namespace qx
