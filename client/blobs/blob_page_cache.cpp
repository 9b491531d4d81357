// The blob page cache.
//
// Invariants:
// 1. The table holds every cached page once, sorted by (id, page) compared as signed
//    32-bit values, so the pages of one blob are one run of slots.
// 2. The ring holds exactly the pages of the table; `recent` is null only when both are
//    empty.
// 3. `in_use` is 16404 per page plus 4 per table slot, whatever the allocator gave.
// 4. A page leaves the cache dirty only through CLDropBlobPages or CLExitBlobCache;
//    a failed write-back keeps it (dirty and cached).
// 5. A purge is never re-entered: while `purging` is set, CLPurgeBlobCache frees nothing.
#include "client/blobs/blob_page_cache.h"

#include <cstring>

#include "client/blobs/blob_page_cache_state.h"
#include "client/blobs/blob_store.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "common/settings/environment_file.h"
#include "common/settings/setting_items.h"

namespace qx::client {

// Keeps blob pages in memory within a byte limit. A fetch looks a page up by binary search in the
// sorted table; on a miss it allocates, inserts the page into table and ring, then loads it
// through the current disk. Callers change the returned bytes and report the changed length, which
// stays pending until a flush or purge writes it back. When a charge would reach the limit, pages
// go from the least recently used end of the ring. All of this works on one shared record, which
// takes no lock here.
BlobCacheState blob_cache;

namespace {

constexpr int32_t kGrowSlots = 16;
constexpr int32_t kShrinkSlots = 32;
constexpr int32_t kMostFreeSlots = 64;
const int32_t kOutOfMemoryResult = make_result(kOutOfMemory);

int32_t store_read(int32_t id, uint32_t offset, uint32_t length, void* bytes) {
    return CLDiskReadBlob(id, offset, length, bytes);
}
int32_t store_write(int32_t id, uint32_t offset, uint32_t length, void* bytes) {
    return CLDiskWriteBlob(id, offset, length, bytes);
}
const BlobDisk store_disk{store_read, store_write};
const BlobDisk* disk = &store_disk;

// ---- Allocation -------------------------------------------------------------------

void* plain_alloc(int64_t charge, size_t bytes) {
    // Bytes requested and charge are separate: accounting uses the fixed charge, and a failed
    // allocation charges nothing.
    void* p = sql_malloc(bytes);
    if (p == nullptr) {
        blob_cache.last_error = kOutOfMemoryResult;
        return nullptr;
    }
    blob_cache.in_use += charge;
    return p;
}

void* plain_realloc(void* old, int64_t growth, size_t bytes) {
    void* p = sql_realloc(old, bytes);
    if (p == nullptr) {
        blob_cache.last_error = kOutOfMemoryResult;
        return nullptr;
    }
    blob_cache.in_use += growth;
    return p;
}

// Reaching the limit exactly already counts as refused. The growth may be negative, and is still
// refused if the cache stays at or over the limit.
bool refused(int64_t growth) {
    if (blob_cache.in_use + growth < blob_cache.limit) return false;
    blob_cache.last_error = kOutOfMemoryResult;
    return true;
}

void* hard_realloc(void* old, int64_t growth, size_t bytes) {
    return refused(growth) ? nullptr : plain_realloc(old, growth, bytes);
}

// The -10112 of the refused hard allocation stands through the purge: a purge that
// frees nothing (the guard of a running purge) makes the allocation fail.
void* soft_alloc(int64_t charge, size_t bytes) {
    for (;;) {
        // With the default limit, 127 pages and a 128-slot table charge 2083820; one more page
        // would make 2100224, over 2097152. The purge frees the oldest page, 16404 bytes, and the
        // second round is accepted.
        if (!refused(charge)) return plain_alloc(charge, bytes);
        int32_t error = 0;
        const int64_t freed = CLPurgeBlobCache(charge, &error);
        if (error != 0) blob_cache.last_error = error;
        if (freed == 0 && blob_cache.last_error != 0) return nullptr;
        if (freed < charge) return plain_alloc(charge, bytes);
    }
}

void* soft_realloc(void* old, int64_t growth, size_t bytes) {
    for (;;) {
        if (!refused(growth)) return plain_realloc(old, growth, bytes);
        // Unlike soft_alloc, this clears the refusal first. A purge that frees nothing but reports
        // no error therefore lets the table grow past the limit; only a failed write-back ends in
        // null.
        blob_cache.last_error = 0;
        int32_t error = 0;
        const int64_t freed = CLPurgeBlobCache(growth, &error);
        if (error != 0) blob_cache.last_error = error;
        if (freed == 0 && blob_cache.last_error != 0) return nullptr;
        if (freed < growth) return plain_realloc(old, growth, bytes);
    }
}

// The page must already be out of both table and ring, since neither is touched here.
void free_page(BlobPage* p) {
    sql_free(p);
    blob_cache.in_use -= kBlobPageCharge;
}

// ---- Ring -------------------------------------------------------------------------

void unlink_page(BlobPage* p) {
    if (p->next == p) {
        blob_cache.recent = nullptr;
    } else {
        p->prev->next = p->next;
        p->next->prev = p->prev;
        // When the most recent page leaves, its predecessor, the next most recently used, takes
        // over.
        if (blob_cache.recent == p) blob_cache.recent = p->prev;
    }
    p->next = p->prev = nullptr;
}

void make_recent(BlobPage* p) {
    if (blob_cache.recent == p) return;
    // A null `next` marks a page that is not in the ring yet, such as one just allocated.
    if (p->next != nullptr) unlink_page(p);
    BlobPage* r = blob_cache.recent;
    if (r == nullptr) {
        p->next = p->prev = p;
    } else {
        // The page goes between the most recent and the oldest. After using A, B, C, `recent` is C
        // and C's `next` is A; adding D gives C, D, A, so A remains the oldest.
        p->prev = r;
        p->next = r->next;
        r->next->prev = p;
        r->next = p;
    }
    blob_cache.recent = p;
}

// ---- Table ------------------------------------------------------------------------

int compare(int32_t id_a, int32_t page_a, const BlobPage* b) {
    if (id_a != b->id) return id_a < b->id ? -1 : 1;
    if (page_a != b->page) return page_a < b->page ? -1 : 1;
    return 0;
}

bool slot_holds(int32_t slot, int32_t id, int32_t page) {
    return slot < blob_cache.used && compare(id, page, blob_cache.slots[slot]) == 0;
}

// 0, or the error when the table could not grow.
int32_t insert_page(BlobPage* p) {
    const int32_t slot = find_slot(p->id, p->page);
    // A duplicate key is an error and leaves the table unchanged; the caller still owns the page.
    if (slot_holds(slot, p->id, p->page)) return make_result(kNoSuchFile);
    if (blob_cache.used == blob_cache.size) {
        const int32_t size = blob_cache.size + kGrowSlots;
        void* grown = soft_realloc(blob_cache.slots, kGrowSlots * kBlobSlotCharge,
                                   static_cast<size_t>(size) * sizeof(BlobPage*));
        if (grown == nullptr) return blob_cache.last_error;
        blob_cache.slots = static_cast<BlobPage**>(grown);
        for (int32_t i = blob_cache.size; i < size; ++i) blob_cache.slots[i] = nullptr;
        blob_cache.size = size;
    }
    std::memmove(blob_cache.slots + slot + 1, blob_cache.slots + slot,
                 static_cast<size_t>(blob_cache.used - slot) * sizeof(BlobPage*));
    blob_cache.slots[slot] = p;
    ++blob_cache.used;
    return 0;
}

void shrink_table() {
    // Shrinking leaves slack so that the table does not resize on every removal: at 96 slots it
    // waits until 31 are used, then drops to 64.
    if (blob_cache.size - blob_cache.used <= kMostFreeSlots) return;
    const int32_t size = blob_cache.size - kShrinkSlots;
    // The hard variant never purges, which matters because removal also runs inside a purge.
    void* smaller = hard_realloc(blob_cache.slots, -kShrinkSlots * kBlobSlotCharge,
                                 static_cast<size_t>(size) * sizeof(BlobPage*));
    if (smaller == nullptr) return;  // the larger table stays
    blob_cache.slots = static_cast<BlobPage**>(smaller);
    blob_cache.size = size;
}

void remove_page(int32_t slot) {
    BlobPage* p = blob_cache.slots[slot];
    std::memmove(blob_cache.slots + slot, blob_cache.slots + slot + 1,
                 static_cast<size_t>(blob_cache.used - slot - 1) * sizeof(BlobPage*));
    blob_cache.slots[--blob_cache.used] = nullptr;
    shrink_table();
    unlink_page(p);
    free_page(p);
}

int32_t flush_page(BlobPage* p) {
    if (p->dirty == 0) return 0;
    // Only the dirty prefix is written, at the page's byte offset: page 3 starts at 49152. The
    // length is cleared only after success, so a failed write can be retried.
    const int32_t result = disk->write(p->id, static_cast<uint32_t>(p->page) * kBlobPageSize,
                                       p->dirty, p->data);
    if (result != 0) return result;
    p->dirty = 0;
    return 0;
}

BlobPage* get_page(int32_t id, int32_t page) {
    const int32_t slot = find_slot(id, page);
    if (!slot_holds(slot, id, page)) return nullptr;
    BlobPage* p = blob_cache.slots[slot];
    make_recent(p);
    return p;
}

}  // namespace

void set_blob_cache_disk(const BlobDisk* replacement) {
    disk = replacement != nullptr ? replacement : &store_disk;
}

// Returns the first slot whose key is not less than the one sought. With blob 5 holding pages 0, 1
// and 4 alone, page 2 gives slot 2 and page -1 gives slot 0. The result can equal `used`, so
// callers check it before reading.
int32_t find_slot(int32_t id, int32_t page) {
    int32_t low = 0;
    int32_t high = blob_cache.used;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (compare(id, page, blob_cache.slots[mid]) > 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void CLInitBlobCache() {
    blob_cache.limit = IDGetValue(kItemBlobCacheSize.id, kBlobCacheDefaultLimit);
}

// Dirty pages are discarded without being written, so flush first whatever must be kept.
void CLExitBlobCache() {
    while (blob_cache.used > 0) {
        BlobPage* p = blob_cache.slots[--blob_cache.used];
        unlink_page(p);
        free_page(p);
    }
    sql_free(blob_cache.slots);
    blob_cache.in_use -= blob_cache.size * kBlobSlotCharge;
    blob_cache.slots = nullptr;
    blob_cache.size = 0;
    blob_cache.recent = nullptr;
}

// The returned pointer is valid only while the page stays cached; a later fetch may purge it, and
// `locks` does not prevent that.
uint8_t* CLFetchBlobPage(int32_t id, int32_t page, int32_t* error) {
    *error = 0;
    if (BlobPage* cached = get_page(id, page)) return cached->data;
    auto* p = static_cast<BlobPage*>(soft_alloc(kBlobPageCharge, sizeof(BlobPage)));
    if (p == nullptr) {
        *error = blob_cache.last_error != 0 ? blob_cache.last_error : kOutOfMemoryResult;
        return nullptr;
    }
    p->id = id;
    p->page = page;
    // Cleared before the page is inserted, so a flush finding it before its data is loaded writes
    // nothing.
    p->dirty = 0;
    p->locks = 0;
    p->next = p->prev = nullptr;
    const int32_t inserted = insert_page(p);
    if (inserted != 0) {
        free_page(p);
        *error = inserted;
        return nullptr;
    }
    // Joining the ring only after insertion lets the failure path above free the page without
    // unlinking it.
    make_recent(p);
    const int32_t read = disk->read(id, static_cast<uint32_t>(page) * kBlobPageSize,
                                    kBlobPageSize, p->data);
    if (read != 0) {
        // Removing the page keeps a later fetch from returning data that was never loaded.
        remove_page(find_slot(id, page));
        *error = read;
        return nullptr;
    }
    return p->data;
}

// The dirty length never shrinks: a shorter write after a longer one keeps the
// longer one's bytes (invariant 4).
void CLDirtyPage(int32_t id, int32_t page, uint32_t end) {
    const int32_t slot = find_slot(id, page);
    if (!slot_holds(slot, id, page)) return;
    BlobPage* p = blob_cache.slots[slot];
    // Clamped before the cast, as a larger end could wrap in 16 bits; 20000 becomes 16384. An
    // uncached page is ignored above.
    if (end > kBlobPageSize) end = kBlobPageSize;
    if (end > p->dirty) p->dirty = static_cast<uint16_t>(end);
}

int32_t CLFlushBlobPages(int32_t id) {
    int32_t first = 0;
    for (int32_t slot = find_slot(id, -1); slot < blob_cache.used; ++slot) {
        BlobPage* p = blob_cache.slots[slot];
        if (p->id != id) break;
        const int32_t result = flush_page(p);
        // A failure does not stop the run: the remaining pages are still tried and the first error
        // is returned.
        if (result != 0 && first == 0) first = result;
    }
    return first;
}

void CLDropBlobPages(int32_t id) {
    // Each removal moves the next page into this same slot, so the index never advances. Unwritten
    // changes are lost.
    const int32_t slot = find_slot(id, -1);
    while (slot < blob_cache.used && blob_cache.slots[slot]->id == id) remove_page(slot);
}

int64_t CLPurgeBlobCache(int64_t amount, int32_t* error) {
    *error = 0;
    if (blob_cache.purging) return 0;
    blob_cache.purging = true;
    // Starting from the smaller value means a cache already over its limit is brought down to the
    // limit less `amount`. An amount at or above the base gives target 0, which evicts every page
    // if write-backs succeed.
    const int64_t base = blob_cache.limit < blob_cache.in_use ? blob_cache.limit : blob_cache.in_use;
    const int64_t target = amount < base ? base - amount : 0;
    const int64_t before = blob_cache.in_use;
    while (blob_cache.in_use > target && blob_cache.recent != nullptr) {
        BlobPage* oldest = blob_cache.recent->next;
        // Written back before removal; on failure the page stays cached and the result is 0, even
        // if earlier pages were freed.
        const int32_t result = flush_page(oldest);
        if (result != 0) {
            *error = result;
            blob_cache.purging = false;
            return 0;
        }
        remove_page(find_slot(oldest->id, oldest->page));
    }
    blob_cache.purging = false;
    return before - blob_cache.in_use;
}

}  // namespace qx::client
