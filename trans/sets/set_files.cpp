// Set files: opening, creating and closing them, the ring of open files (least
// recently used at the head) and making written files durable. The numbered
// invariants are those of data_set.h.
#include <unistd.h>

#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/devices/sync_worker.h"
#include "trans/files/file_names.h"
#include "trans/files/system_files.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"

namespace qx {

DataSet* lru_fds = nullptr;

namespace {

// Changed by ring_link and ring_unlink alone, so it equals the number of linked sets; rm_close_fds
// uses it to bound its walk.
int32_t ring_count = 0;

// The set files whose syncs the set sync worker runs: each job descriptor's set and
// file, and the write serial when they were handed.
struct HandedSync {
    uint32_t* set_ids = nullptr;
    DeviceFile** files = nullptr;
    int count = 0;
    // Passed to dev_note_synced at collection, so that a file written after this point keeps its
    // unsynced mark.
    uint64_t serial = 0;
};
HandedSync handed;

void free_handed() {
    sql_free(handed.set_ids);
    sql_free(handed.files);
    // The reset also puts count back to 0, from which start_set_files_sync fills the arrays.
    handed = HandedSync{};
}

const uint8_t* image_of(const DataSet* set) {
    return reinterpret_cast<const uint8_t*>(&set->fdb);
}

DataSet* ring_set(uint32_t set_id, int line, int one_blank) {
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) log_bad_set_id(set_id, "trans/dataset", line, one_blank);
    return set;
}

// Links a newly opened set in right after the head (invariant 3).
void ring_link(DataSet* set) {
    ++ring_count;
    if (lru_fds == nullptr) {
        lru_fds = set;
        // A lone set is its own neighbour on both sides, so the ring has no null ends.
        set->ring_previous = set->ring_next = set->set_id;
        return;
    }
    DataSet* head = lru_fds;
    // Looked up before the head's link is overwritten. With one set in the ring this is the head
    // itself, whose previous link then also leads to the new set.
    DataSet* old_next = ring_set(head->ring_next, __LINE__, 1);
    set->ring_previous = head->set_id;
    set->ring_next = head->ring_next;
    // The previous links now run from the head through the older sets to the new one last, which
    // makes it the most recently used.
    head->ring_next = set->set_id;
    if (old_next != nullptr) old_next->ring_previous = set->set_id;
}

void ring_unlink(DataSet* set) {
    // The links hold kNoSetId outside the ring, so unlinking such a set changes nothing and the
    // count stays right.
    if (set->ring_next == kNoSetId) return;
    --ring_count;
    DataSet* previous = ring_set(set->ring_previous, __LINE__, 0);
    DataSet* next = ring_set(set->ring_next, __LINE__, 0);
    // The head passes to the next least recently used set; a set that is its own previous was the
    // last one, and the ring becomes empty.
    if (lru_fds == set) lru_fds = previous == set ? nullptr : previous;
    if (previous != nullptr && previous != set) previous->ring_next = set->ring_next;
    if (next != nullptr && next != set) next->ring_previous = set->ring_previous;
    set->ring_previous = set->ring_next = kNoSetId;
}

bool running() {
    return (rm_state & 1) != 0;
}

// A device failure on a set file, registered and qualified; the qualified code.
ResultCode file_failure(const DataSet* set, ResultCode code, int operation, ResultCode qualifier) {
    int32_t id = reg_prev_device_error(image_of(set));
    // The code passed in is registered here when no earlier device error is found for this file;
    // otherwise the earlier id is the one qualified.
    if (id == 0) id = reg_file_error(code, operation, image_of(set));
    tm_global_error = static_cast<ResultCode>(qualify_device_error(id, qualifier));
    return tm_global_error;
}

// Forces a written set file to the disk (invariant 6); 1, or 0 with the manager
// crashed (52862) and the failure registered under the qualifier.
int sync_set_file(DataSet* set, ResultCode qualifier = kCacheFlushFailed) {
    // A closed file was synced by its close, and a file without the unsynced mark has nothing to
    // force out.
    if (set->file == nullptr || !dev_unsynced(set->file)) return 1;
    ResultCode code = dev_sync(set->file);
    if (code == 0) return 1;
    file_failure(set, code, kOpFlush, qualifier);
    // The crash code is kCacheFlushFailed even when rm_sync_set asks for another qualifier on the
    // registered failure.
    rm_crash(kCacheFlushFailed);
    return 0;
}

// Makes the creation of the set's file durable: its folder is synced.
ResultCode sync_created_file(const SystemFile* file) {
    char path[kMaxPath];
    char folder[kMaxPath];
    ResultCode code = complete_file_name(&file->fdb, path, sizeof(path));
    if (code != 0) return code;
    if (!path_of_file_name(path, folder, sizeof(folder))) return ENAMETOOLONG;
    return dev_sync_folder(file->fdb.device, folder);
}

}  // namespace

DataSet* ring_previous(const DataSet* set) {
    return ring_set(set->ring_previous, __LINE__, 0);
}

DataSet* ring_next(const DataSet* set) {
    return ring_set(set->ring_next, __LINE__, 0);
}

int32_t open_set_files() {
    return ring_count;
}

int touch_set_file(DataSet* set) {
    if (set->file == nullptr) return open_set_file(set);
    DataSet* head = lru_fds;
    if (head == set) {
        DataSet* previous = ring_previous(set);
        // Moving the head one step makes the old head the last in previous order without touching
        // a link. With A, B, C from the head, touching A gives B, C, A.
        if (previous != nullptr) lru_fds = previous;
        return 1;
    }
    // The set behind the head's next link is already the most recently used, so relinking it would
    // change nothing.
    if (head == nullptr || head->ring_next == set->set_id) return 1;
    // Unlinking must come first: ring_link overwrites the set's links, and its old neighbours
    // could no longer be joined.
    ring_unlink(set);
    ring_link(set);
    return 1;
}

int open_set_file(DataSet* set) {
    if (!recovered_or_recovering(set->fdb.database)) {
        tm_global_error = kDatabaseNotRecovered;
        return 0;
    }
    // The open works on a local copy, so a failure leaves the set's device, medium, stamp and file
    // as they were.
    SystemFile file{set->fdb, nullptr, 0};
    ResultCode code = open_system_file(&file);
    if (code != 0) {
        tm_global_error = static_cast<ResultCode>(qualify_device_error(code, kSystemIoError));
        return 0;
    }
    set->fdb.device = file.fdb.device;
    set->fdb.medium = file.fdb.medium;
    set->file = file.file;
    set->stamp = file.stamp;
    set->read_only = static_cast<uint8_t>(dev_readonly(file.file));
    // Linked after the file is set, so that the ring holds sets with an open file (invariant 3).
    ring_link(set);
    return 1;
}

int create_set_file(DataSet* set, uint32_t stamp) {
    if (!recovered_or_recovering(set->fdb.database)) {
        tm_global_error = kDatabaseNotRecovered;
        return 0;
    }
    set->stamp = stamp;
    SystemFile file{set->fdb, nullptr, stamp};
    ResultCode code = create_system_file(&file);
    if (code == 0) {
        // The stamped head and the folder entry are durable before the create counts.
        code = dev_sync(file.file);
        QX_CRASH_POINT("dataset.create.before_folder_sync");
        if (code == 0) code = sync_created_file(&file);
        if (code != 0) {
            code = file_failure(set, code, kOpCreate, kSystemIoError);
            // The set does not hold this file yet, so it must be closed here or its handle would
            // be lost.
            close_system_file(&file);
        }
    } else {
        code = static_cast<ResultCode>(qualify_device_error(code, kSystemIoError));
    }
    if (code != 0) {
        tm_global_error = code;
        // Back to the stamp of a closed set, since the new one was stored before the create was
        // tried.
        set->stamp = 0;
        return 0;
    }
    set->fdb.device = file.fdb.device;
    set->fdb.medium = file.fdb.medium;
    set->file = file.file;
    set->read_only = 0;
    ring_link(set);
    return 1;
}

// The order matters: freeing the cache writes its pages to the file, the sync then makes them
// durable, and the file closes last. The set ends up closed even when a step fails, and 0 is
// returned. crash_on_error governs a failed close; a failed sync crashes the manager in any case.
int close_set_file(DataSet* set, int crash_on_error) {
    int result = set->cache != nullptr ? free_set_cache(set) : 1;
    if (set->file == nullptr) return result;
    if (!sync_set_file(set)) result = 0;
    ring_unlink(set);
    SystemFile file{set->fdb, set->file, set->stamp};
    ResultCode code = close_system_file(&file);
    // After an earlier failure the close error is dropped, so that tm_global_error keeps the first
    // cause.
    if (code != 0 && result) {
        tm_global_error = static_cast<ResultCode>(qualify_device_error(code, kSystemIoError));
        if (crash_on_error) rm_crash(tm_global_error);
        result = 0;
    }
    set->file = nullptr;
    set->stamp = 0;
    return result;
}

// The set's record is freed here, so the caller must not use the pointer afterwards.
int scrap_set(DataSet* set) {
    // A set still open leaves the count here; rm_close has already lowered both counts before it
    // calls this, so nothing is subtracted twice.
    if (set->open_count > 0) --nr_in_use;
    const int result = close_set_file(set, 1);
    forget_set(set);
    return result;
}

ResultCode rm_close_fds(int count) {
    if (!running()) return 0;
    int closed = 0;
    // Busy sets stay in the ring, so the walk is limited to one lap by the count at the start;
    // otherwise it could circle over them for ever.
    const int32_t open = ring_count;
    DataSet* set = lru_fds;
    for (int32_t i = 0; i < open && closed < count && set != nullptr; ++i) {
        // Read before the close, which resets the set's links to kNoSetId.
        DataSet* next = ring_previous(set);
        // A set a cache operation works on keeps its file for the operation.
        if (set->cache_busy == 0) {
            if (!close_set_file(set, 1)) return tm_global_error;
            ++closed;
        }
        set = next;
    }
    // With 3 files open, one of them busy, a request for 3 closes 2 and answers kFileTooManyOpen.
    return closed < count ? kFileTooManyOpen : ResultCode{0};
}

ResultCode rm_sync_set_files() {
    if (!running()) return rm_down_error();
    for (int32_t slot = 0; slot < max_by_id; ++slot) {
        DataSet* set = set_by_id[slot].set;
        // The first failure ends the pass, since sync_set_file has already crashed the manager.
        if (set != nullptr && !sync_set_file(set)) return tm_global_error;
    }
    return 0;
}

int start_set_files_sync() {
    if (!running() || sync_job_running(kSetSyncWorker)) return 0;
    int count = 0;
    // This first pass counts the unsynced files to size the arrays; the second fills them and
    // stops at that count.
    for (int32_t slot = 0; slot < max_by_id; ++slot) {
        const DataSet* set = set_by_id[slot].set;
        if (set != nullptr && set->file != nullptr && dev_unsynced(set->file)) ++count;
    }
    if (count == 0) return 0;
    const size_t n = static_cast<size_t>(count);
    handed.set_ids = static_cast<uint32_t*>(sql_malloc(sizeof(uint32_t) * n));
    handed.files = static_cast<DeviceFile**>(sql_malloc(sizeof(DeviceFile*) * n));
    int* descriptors = static_cast<int*>(sql_malloc(sizeof(int) * n));
    if (handed.set_ids == nullptr || handed.files == nullptr || descriptors == nullptr) {
        sql_free(descriptors);
        free_handed();
        return 0;
    }
    // Taken before the descriptors are handed over: a write made while the job runs then counts as
    // later and keeps its file marked.
    handed.serial = dev_write_serial();
    for (int32_t slot = 0; slot < max_by_id && handed.count < count; ++slot) {
        DataSet* set = set_by_id[slot].set;
        if (set == nullptr || set->file == nullptr) continue;
        const int descriptor = dev_set_sync_descriptor(set->file);
        if (descriptor < 0) continue;  // left to rm_sync_set_files
        handed.set_ids[handed.count] = set->set_id;
        handed.files[handed.count] = set->file;
        descriptors[handed.count++] = descriptor;
    }
    const bool started = handed.count > 0 && sync_job_start(kSetSyncWorker, descriptors, handed.count);
    if (!started) {
        // Without a job nobody else will close these descriptors; once a job has started, this
        // function leaves them alone.
        for (int i = 0; i < handed.count; ++i) ::close(descriptors[i]);
        free_handed();
    }
    sql_free(descriptors);
    if (!started) return 0;
    QX_CRASH_POINT("sets.sync.handed");
    return 1;
}

bool set_files_sync_running() {
    return sync_job_running(kSetSyncWorker);
}

void wait_set_files_sync() {
    sync_job_wait(kSetSyncWorker);
}

int collect_set_files_sync(ResultCode* code) {
    *code = 0;
    // A failed index of -1 stands for a job in which every sync ended well.
    SyncResult result{0, -1};
    if (!sync_job_collect(kSetSyncWorker, &result)) return 0;
    // A set still open on the same file: a file closed meanwhile was synced by its
    // close, and one opened since at the same address was not written before the
    // serial (dev_note_synced keeps its mark when written after).
    const auto open_file = [](int i) -> DataSet* {
        DataSet* set = find_set_by_id(handed.set_ids[i]);
        return set != nullptr && set->file == handed.files[i] ? set : nullptr;
    };
    // With the manager down the result is taken but not applied; the handed arrays are still freed
    // below.
    if (running()) {
        // The files before the failed index are synced. With 5 handed and index 2 failed, files 0
        // and 1 may lose their mark, 2 is reported, and 3 and 4 keep theirs.
        const int synced = result.failed >= 0 ? result.failed : handed.count;
        for (int i = 0; i < synced; ++i) {
            if (DataSet* set = open_file(i)) dev_note_synced(set->file, handed.serial);
        }
        if (result.failed >= 0) {
            // The bytes may be lost whatever a later sync says: the manager goes down.
            ResultCode failure = kCacheFlushFailed;
            // If the set has been closed or reopened on another file, nothing is registered and
            // the plain kCacheFlushFailed is returned; the manager crashes either way.
            if (DataSet* set = open_file(result.failed)) {
                file_failure(set, dev_note_flush_failure(set->file, result.error), kOpFlush, kCacheFlushFailed);
                failure = tm_global_error;
            }
            rm_crash(kCacheFlushFailed);
            *code = failure;
        }
    }
    free_handed();
    return 1;
}

ResultCode finish_set_files_sync() {
    sync_job_wait(kSetSyncWorker);
    ResultCode code = 0;
    // The return value can be ignored: the code is set to 0 first, so it stays 0 when no job was
    // there to take.
    collect_set_files_sync(&code);
    return code;
}

ResultCode rm_sync_set(uint32_t set_id) {
    if (!running()) return rm_down_error();
    DataSet* set = check_set_id(set_id, "trans/dataset", __LINE__);
    if (set == nullptr) {
        tm_global_error = kInternalError;
        rm_crash(kInternalError);
        return kInternalError;
    }
    if (!sync_set_file(set, kSystemIoError)) return tm_global_error;
    // A closed set has no file to sync, and its folder is left alone too.
    if (set->file == nullptr) return 0;
    SystemFile file{set->fdb, set->file, set->stamp};
    // Done even when the file carried no unsynced mark, because the folder entry is not covered by
    // that mark.
    const ResultCode code = sync_created_file(&file);
    return code == 0 ? ResultCode{0} : file_failure(set, code, kOpFlush, kSystemIoError);
}

int flush_db_set_files(int32_t database, int drop_positions, int crash_on_error) {
    int result = 1;
    // Closing does not take a set out of set_by_name, so the index stays valid through the loop.
    for (int32_t i = 0; i < nr_by_name; ++i) {
        DataSet* set = set_by_name[i];
        if (set->fdb.database != database || set->fdb.purpose != kCurrentStorage ||
            set->fdb.type > kFileBlob) {
            continue;
        }
        // A failure is remembered and the loop goes on, so the remaining files of the database are
        // still closed.
        if (set->file != nullptr && !close_set_file(set, crash_on_error)) result = 0;
        if (drop_positions) {
            for (int slot = 0; slot < 2; ++slot) {
                // kNoLogPosition means the set is not in that slot's table, so there is nothing to
                // delete.
                if (set->log_position[slot] != kNoLogPosition) {
                    del_set_by_lsn(slot, set->log_position[slot]);
                }
            }
        }
    }
    return result;
}

}  // namespace qx
