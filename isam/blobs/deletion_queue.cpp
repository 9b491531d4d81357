// The deferred-deletion queue (deletion_queue.h) and the store's start, poll and end.
// Queue pages are dereferenced only for the moment of one access: any page-store
// call may swap a page out, so no page pointer outlives the next call.
#include <cstring>
#include <unordered_map>

#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "isam/blobs/blob_internal.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "isam/blobs/queue_format.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_writer.h"

namespace qx {

// The queue is a chain of pages: entries join at the last page and leave from the front of the
// first. The tick is a copy of the front entry's, so polling needs no page access; 0 means nothing
// is waiting.
BlobQueue blob_queue{};

namespace {

// A page-store failure whose code converts to 0 becomes kOutOfMemory, so callers never take it for
// success.
ResultCode page_store_error() {
    const int32_t error = VM_Error();
    const ResultCode code = static_cast<ResultCode>(result_to_code(error));
    return code != 0 ? code : kOutOfMemory;
}

BlobQueuePage* pin(VirtualMemoryHandle handle) {
    return static_cast<BlobQueuePage*>(VM_Deref(handle));
}

// Each successful pin is paired with one unpin, and every path that wrote to the page passes true.
void unpin(VirtualMemoryHandle handle, bool modified) {
    VM_SetPageSwappable(handle, modified ? 1 : 0);
}

// The database goes into the upper 32 bits because ids are unique only within one database:
// database 5 with id 0x00080003 gives 0x0000000500080003.
uint64_t blob_key(int32_t database, const BlobReference& reference) {
    return static_cast<uint64_t>(static_cast<uint32_t>(database)) << 32 | blob_ref_id(reference);
}

// A chained empty page at the end of the queue.
ResultCode append_page() {
    const VirtualMemoryHandle handle = VM_Alloc(sizeof(BlobQueuePage));
    if (handle == 0) return page_store_error();
    BlobQueuePage* page = pin(handle);
    if (page == nullptr) {
        const ResultCode code = page_store_error();
        VM_Free(handle);
        return code;
    }
    // Zeroing sets both the entry count and the next handle to 0, and a next of 0 ends the chain.
    std::memset(page, 0, sizeof(*page));
    unpin(handle, true);
    if (blob_queue.last != 0) {
        BlobQueuePage* last = pin(blob_queue.last);
        // The page is linked only after the old last page could be pinned, so on failure the new
        // page is freed and the chain stays as it was.
        if (last == nullptr) {
            const ResultCode code = page_store_error();
            VM_Free(handle);
            return code;
        }
        last->next = handle;
        unpin(blob_queue.last, true);
    } else {
        blob_queue.first = handle;
    }
    blob_queue.last = handle;
    return kOk;
}

// The front entry, copied.
ResultCode front_entry(BlobQueueEntry* entry) {
    // The caller makes sure the queue isn't empty.
    BlobQueuePage* page = pin(blob_queue.first);
    if (page == nullptr) return page_store_error();
    *entry = page->entries[0];
    unpin(blob_queue.first, false);
    return kOk;
}

// Takes the front entry out; an emptied page goes; the queue tick follows.
ResultCode remove_front() {
    const VirtualMemoryHandle handle = blob_queue.first;
    BlobQueuePage* page = pin(handle);
    if (page == nullptr) return page_store_error();
    const int left = page->count - 1;
    // With three entries, the second and third move down to slots 0 and 1 and slot 2 is cleared,
    // so the front is always slot 0 of the first page.
    std::memmove(&page->entries[0], &page->entries[1], sizeof(BlobQueueEntry) * static_cast<size_t>(left));
    std::memset(&page->entries[left], 0, sizeof(BlobQueueEntry));
    page->count = static_cast<uint16_t>(left);
    // The link is read while the page is still pinned, as the page may be freed below.
    const VirtualMemoryHandle next = page->next;
    unpin(handle, true);
    --blob_queue.count;
    if (left == 0) {
        VM_Free(handle);
        blob_queue.first = next;
        // Clearing last as well makes the next delete_this_later start a fresh page.
        if (next == 0) blob_queue.last = 0;
    }
    if (blob_queue.first == 0) {
        blob_queue.tick = 0;
        return kOk;
    }
    BlobQueueEntry entry;
    const ResultCode code = front_entry(&entry);
    // The entry is already out at this point; the error only says that the new front's tick
    // couldn't be read.
    if (code != 0) return code;
    blob_queue.tick = entry.tick;
    return kOk;
}

// Whether an entry after the front names the same blob of the same database.
ResultCode named_later(const BlobQueueEntry& front, bool* found) {
    *found = false;
    const uint64_t key = blob_key(front.database, front.reference);
    bool first_entry = true;
    for (VirtualMemoryHandle handle = blob_queue.first; handle != 0 && !*found;) {
        BlobQueuePage* page = pin(handle);
        if (page == nullptr) return page_store_error();
        // Slot 0 is skipped on the first page only, since that is the front entry itself.
        for (int i = first_entry ? 1 : 0; i < page->count && !*found; ++i) {
            *found = blob_key(page->entries[i].database, page->entries[i].reference) == key;
        }
        first_entry = false;
        const VirtualMemoryHandle next = page->next;
        unpin(handle, false);
        handle = next;
    }
    return kOk;
}

// An entry without a transaction never counts as live, so only the timeout delays it.
bool transaction_live(const BlobQueueEntry& entry) {
    return entry.transaction != kNoTransaction && tm_check(entry.transaction) == 0;
}

// Every log slot on disk up to its end: no rename still undoable survives a crash
// once this returns (store invariant 4).
ResultCode durable_log() {
    for (uint8_t slot = 0; slot < 2; ++slot) {
        // The fallback code keeps a failed flush from being returned as 0 when no global error is
        // set.
        if (flush_log(slot) != 0) return tm_global_error != 0 ? tm_global_error : kLogFileIoError;
    }
    return kOk;
}

// Deletes the entry's ".tmp" file; a missing one is no error, another failure is
// logged and the entry goes anyway (the file stays, as after a crash).
void delete_temporary(const BlobQueueEntry& entry) {
    QX_CRASH_POINT("blob.queue.before_delete");
    FileDescriptorBlock fdb;
    set_blob_fdb(&fdb, entry.database, 1, blob_ref_id(entry.reference));
    const ResultCode code = loc_delete(&fdb);
    if (code == 0 || blob_file_missing(code)) {
        loc_error(nullptr, nullptr, nullptr);
        return;
    }
    const ResultCode id = blob_file_error(code, kOpDelete, &fdb);
    LogFormat(kLogError, "Blob file %s of database %d not deleted (error %d)\n", fdb.name,
              static_cast<int>(entry.database), static_cast<int>(id));
}

}  // namespace

ResultCode delete_this_later(TransactionHandle transaction, const BlobReference* reference,
                             int32_t database) {
    uint32_t tick = get_ticks();
    // A tick of 0 stands for an empty queue, so an entry made at tick 0 is stamped 1.
    if (tick == 0) tick = 1;
    ResultCode code = kOk;
    if (blob_queue.last == 0) {
        code = append_page();
    } else {
        BlobQueuePage* last = pin(blob_queue.last);
        if (last == nullptr) return page_store_error();
        const bool full = last->count >= kQueueEntriesPerPage;
        // The page is released before append_page, whose page-store calls could swap it out; its
        // fullness is kept in a local.
        unpin(blob_queue.last, false);
        if (full) code = append_page();
    }
    if (code != 0) return code;
    BlobQueuePage* page = pin(blob_queue.last);
    if (page == nullptr) return page_store_error();
    BlobQueueEntry& entry = page->entries[page->count++];
    entry.transaction = transaction;
    entry.reference = *reference;
    entry.database = database;
    entry.tick = tick;
    unpin(blob_queue.last, true);
    // Only an entry joining an empty queue sets the queue tick; otherwise the older front entry
    // still decides when the timeout is reached.
    if (blob_queue.count++ == 0) blob_queue.tick = tick;
    return kOk;
}

// One step handles the front entry: it is requeued, dropped or has its file deleted, and then
// removed. An error before the removal leaves the entry at the front with its tick, so the next
// poll tries it again.
ResultCode delete_next() {
    if (blob_queue.first == 0) return kOk;
    BlobQueueEntry entry;
    ResultCode code = front_entry(&entry);
    if (code != 0) return code;
    if (transaction_live(entry)) {
        // The entry goes to the end with a new tick and waits a full timeout again. It is added
        // before the front is removed, so a failure between the two leaves a duplicate rather than
        // losing the blob.
        code = delete_this_later(entry.transaction, &entry.reference, entry.database);
        if (code != 0) return code;
    } else if (entry.database != 0) {
        bool later = false;
        // A blob created, inserted and then deleted by a row is queued twice, first by new_blob
        // without a transaction and then by delete_blob with one. The first entry must not remove
        // the ".tmp" while the second's transaction could still rename it back, so it is dropped
        // and the later one decides.
        code = named_later(entry, &later);
        if (code == 0 && !later) {
            // The flush comes before the delete: once the file is gone, a rename back could not be
            // carried out.
            code = durable_log();
            if (code == 0) delete_temporary(entry);
        }
        if (code != 0) return code;
    }
    return remove_front();
}

// Only the queue's pages are freed; the blob files are not touched.
void free_blob_queue() {
    for (VirtualMemoryHandle handle = blob_queue.first; handle != 0;) {
        BlobQueuePage* page = pin(handle);
        const VirtualMemoryHandle next = page != nullptr ? page->next : 0;
        if (page != nullptr) unpin(handle, false);
        VM_Free(handle);
        handle = next;
    }
    blob_queue = BlobQueue{};
}

ResultCode ds_init_blobs() {
    // Starting again discards entries left from an earlier start; on an empty queue this does
    // nothing.
    free_blob_queue();
    init_blob_ids();
    return kOk;
}

void ds_exit_blobs() {
    // Counts of each blob among the entries still ahead, so that one pass drops an
    // entry whose blob a later entry names (store invariant 4).
    std::unordered_map<uint64_t, int32_t> ahead;
    for (VirtualMemoryHandle handle = blob_queue.first; handle != 0;) {
        BlobQueuePage* page = pin(handle);
        if (page == nullptr) break;
        for (int i = 0; i < page->count; ++i) {
            ++ahead[blob_key(page->entries[i].database, page->entries[i].reference)];
        }
        const VirtualMemoryHandle next = page->next;
        unpin(handle, false);
        handle = next;
    }
    bool flushed = false;
    while (blob_queue.first != 0) {
        BlobQueueEntry entry;
        if (front_entry(&entry) != 0) break;
        // The count is lowered first, so it covers only the entries behind this one. A blob queued
        // twice starts at 2: its first entry leaves 1 and is passed over, its second leaves 0 and
        // may delete the file.
        const bool later = --ahead[blob_key(entry.database, entry.reference)] > 0;
        if (transaction_live(entry)) {
            LogFormat(kLogWarning, "Blob %08x of database %d left: its transaction is still live\n",
                      blob_ref_id(entry.reference), static_cast<int>(entry.database));
        } else if (entry.database != 0 && !later) {
            // One successful flush serves the whole pass. If it fails, no file is deleted and the
            // remaining entries are just freed below.
            if (!flushed && durable_log() != 0) break;
            flushed = true;
            delete_temporary(entry);
        }
        if (remove_front() != 0) break;
    }
    free_blob_queue();
}

int ds_poll_blobs() {
    if (blob_queue.tick == 0) return 0;
    // Entries join at the end with the current tick, so the front is the oldest and its age alone
    // decides.
    if (elapsed_ticks(get_ticks(), blob_queue.tick) <= kBlobTimeout) return 0;
    const ResultCode code = delete_next();
    if (code != 0) LogFormat(kLogError, "Blob deletion queue: error %d\n", static_cast<int>(code));
    // The step counts as work even when it failed.
    return 1;
}

}  // namespace qx
