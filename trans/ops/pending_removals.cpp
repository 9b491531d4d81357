// Removal of deleted sets' files once their commit is on disk (pending_removals.h).
#include "trans/log/group_commit.h"
#include "trans/ops/pending_removals.h"

#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/log/log_slots.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/ops_support.h"
#include "trans/undo/record_fields.h"

namespace qx {

namespace {

// Holds back the deletion of files until the log reports that the commit deleting them is on disk.
// queue_delete_removal collects the descriptors from the transaction's chain of records, links a
// Removal into the pending list and starts the wait. The answer, which may come later or at once,
// goes to answered, which unlinks the entry, deletes the files on success and frees it. A Removal
// owns its array of files, and lowest_pending_removal reads the same list to find the earliest
// commit still waiting in a log.
struct Removal {
    Removal* next;
    uint8_t slot;
    int32_t restart_id;  // the log the commit record is in
    int32_t log_number;
    int32_t commit;
    int32_t count;
    int32_t capacity;
    FileDescriptorBlock* files;  // most recent delete first
};

Removal* pending = nullptr;

void free_removal(Removal* r) {
    sql_free(r->files);
    sql_free(r);
}

void unlink(Removal* r) {
    // Walking the links instead of the entries lets the head be removed like any other.
    for (Removal** at = &pending; *at != nullptr; at = &(*at)->next) {
        if (*at == r) {
            *at = r->next;
            return;
        }
    }
}

int add_file(Removal* r, const FileDescriptorBlock& fdb) {
    if (r->count == r->capacity) {
        // Capacity goes 4, 8, 16, so the fifth file causes the second allocation. The new pointer
        // is stored only once it is known not to be null, which leaves free_removal the old array
        // to release.
        const int32_t capacity = r->capacity == 0 ? 4 : r->capacity * 2;
        void* grown = sql_realloc(r->files, sizeof(FileDescriptorBlock) * static_cast<size_t>(capacity));
        if (grown == nullptr) return 0;
        r->files = static_cast<FileDescriptorBlock*>(grown);
        r->capacity = capacity;
    }
    r->files[r->count++] = fdb;
    return 1;
}

// Invariant 1: runs once the commit record is on disk; a failure crashes (3).
void remove_files(Removal* r) {
    QX_CRASH_POINT("commit.durable_before_remove");
    for (int32_t i = 0; i < r->count; ++i) {
        if (i > 0) QX_CRASH_POINT("commit.mid_remove");
        // A file that is already gone counts as deleted and does not stop the loop. The first real
        // failure leaves the remaining files in place.
        const ResultCode code = delete_named_file(&r->files[i]);
        if (code != 0) {
            rm_crash(code);
            return;
        }
    }
}

// The log's answer to the commit wait: 0 on disk; otherwise the manager crashed and
// recovery redoes the commit.
void answered(void* data, ResultCode code) {
    auto* r = static_cast<Removal*>(data);
    unlink(r);
    if (code == 0) remove_files(r);
    free_removal(r);
}

}  // namespace

ResultCode queue_delete_removal(int log_slot, int32_t head, int32_t commit_position) {
    if (!slot_in_use(log_slot)) return kOk;
    auto* r = static_cast<Removal*>(sql_calloc(1, sizeof(Removal)));
    if (r == nullptr) {
        rm_crash(kTransNoMemory);
        return kTransNoMemory;
    }
    const LogSlot& s = log_file[log_slot];
    r->slot = static_cast<uint8_t>(log_slot);
    // The slot number alone does not identify a log, so lowest_pending_removal compares these two
    // values as well.
    r->restart_id = s.restart_id;
    r->log_number = s.log_number;
    r->commit = commit_position;
    // The chain is read now, while its log is open; its records lie before the commit.
    ResultCode failure = kOk;
    // The chain runs from the latest record back: head 900 linking to 500, then 120, then -1 gives
    // three files in that order. A head of -1 gives none, yet the removal still waits for its
    // commit.
    for (int32_t at = head; at != -1;) {
        FdbFields f{};
        FileDescriptorBlock deleted{};
        if (!read_fdb_record(s.reader, at, &f) || !named_fdb(f, &deleted)) {
            failure = tm_global_error != 0 ? tm_global_error : kLogFileCorrupted;
            break;
        }
        if (!add_file(r, deleted)) {
            failure = kTransNoMemory;
            break;
        }
        // Each link must lie below its own record, which guarantees that the walk ends. At 500 a
        // link of 120 or -1 is accepted, while 500 or 700 means a corrupted log.
        if (f.link != -1 && (f.link < 0 || f.link >= at)) {
            failure = kLogFileCorrupted;
            break;
        }
        at = f.link;
    }
    // The entry is not in the pending list yet, so freeing it is enough.
    if (failure != 0) {
        free_removal(r);
        tm_global_error = failure;
        rm_crash(failure);
        return failure;
    }
    // Linked before the wait starts, because answered unlinks it and the commit must be visible to
    // lowest_pending_removal while it waits.
    r->next = pending;
    pending = r;
    const ResultCode code = log_wait_commit(r->slot, commit_position, r, &answered);
    // The log now holds the entry and calls answered later, so it must not be used here again. Any
    // other code is final and is answered on the spot.
    if (code == kWaitAndRetry) return kOk;
    answered(r, code);
    return kOk;
}

int32_t lowest_pending_removal(int log_slot) {
    if (!slot_in_use(log_slot)) return -1;
    const LogSlot& s = log_file[log_slot];
    int32_t lowest = -1;
    for (const Removal* r = pending; r != nullptr; r = r->next) {
        if (r->slot != log_slot || r->restart_id != s.restart_id || r->log_number != s.log_number) continue;
        // Here -1 stands for none found yet: commits 700, 300 and 500 give 300.
        if (lowest < 0 || r->commit < lowest) lowest = r->commit;
    }
    return lowest;
}

void drop_pending_removals() {
    while (pending != nullptr) {
        Removal* r = pending;
        // The head moves on first, since the next link is lost once the entry is freed.
        pending = r->next;
        free_removal(r);
    }
}

}  // namespace qx
