// Logging before images as update records, and writing the pages that change log
// slot on the way (invariants in before_images.h).
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "trans/cache/cache_internal.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/undo/before_images.h"

namespace qx {

namespace {

int fail(ResultCode code) {
    tm_global_error = code;
    return 0;
}

bool in_ring(const TransactionSlot* t, const BeforeImage* image) {
    const auto* head = static_cast<const BeforeImage*>(t->deferred_images);
    if (head == nullptr) return false;
    const BeforeImage* at = head;
    do {
        if (at == image) return true;
        at = at->next;
    } while (at != head);
    return false;
}

// The slot the owner's next record goes to; -1 with tm_global_error.
int owner_slot(const TransactionSlot* t) {
    if (t->log_slot != kNoLogSlot) return t->log_slot;
    if (!slot_in_use(active_log)) {
        tm_global_error = kTmDown;
        return -1;
    }
    return active_log;
}

// Moves the set's page at the address into the linear slots (making room past 384),
// where the set's next linear flush writes it. A page gone meanwhile was written.
int move_to_linear(DataSet* set, uint32_t address) {
    return run_cache_operation(set, [&](int64_t* needed) {
        CachePage* page = find_cached_page(set, address);
        if (page == nullptr || page->place != kPlaceRandom) return true;
        SetCache* cache = random_cache(set);
        if (cache->linear_count > kLinearReorganise && !lin_make_space(set, kLinearKept, needed)) {
            return false;
        }
        page = find_cached_page(set, address);
        if (page == nullptr || page->place != kPlaceRandom) return true;
        if (!random_to_linear(set, page)) {
            tm_global_error = kInternalError;
            return false;
        }
        return true;
    }) ? 1 : 0;
}

int write_linear(DataSet* set) {
    return run_cache_operation(set, [&](int64_t* needed) {
        return set->cache == nullptr || flush_linear_cache(set, kNoLog, 0, needed) != 0;
    }) ? 1 : 0;
}

}  // namespace

int cu_log_image(BeforeImage* image, int* must_write, int64_t* needed) {
    *must_write = 0;
    TransactionSlot* t = image->owner;
    DataSet* set = find_set_by_id(image->page->set_id);
    if (set == nullptr) return fail(kInternalError);
    if (set->logging_suspended != 0) {
        cu_free_image(image);  // a suspended set's changes are never logged
        return 1;
    }
    const int slot = owner_slot(t);
    if (slot < 0) return 0;
    if (set->log_position[slot] == kNoLogPosition) {
        // The set record first: the checkpoint it may start can write this very page
        // and so log its image; then the image is gone (no longer in the ring).
        const uint32_t version = cache_version;
        int32_t wanted = 0;
        if (!log_set(slot, set->set_id, &wanted)) {
            if (wanted > 0) *needed = wanted;
            return 0;
        }
        if (version != cache_version && !in_ring(t, image)) return 1;
    }
    CachePage* page = image->page;
    int32_t at = -1;
    int32_t wanted = 0;
    if (!log_update(logfmt::kUpdateImage, t, set->set_id, page->address, image_bytes(image),
                    page_data(page), static_cast<int32_t>(image->length), &at, &wanted)) {
        if (wanted > 0) *needed = wanted;
        return 0;
    }
    const uint32_t position = static_cast<uint32_t>(at);
    const uint8_t own = t->log_slot;
    const uint8_t held = page->log_slot;
    uint32_t other_last = 0;
    if (held == own) {
        if (position < page->first_position) page->first_position = position;
        if (position > page->last_position) page->last_position = position;
    } else {
        if (held != kNoLog) other_last = page->last_position;
        page->first_position = page->last_position = position;
    }
    page->log_slot = own;
    cu_free_image(image);
    if (held != kNoLog && held != own) {
        // Invariant 5: the other log holds the page's earlier changes on disk before
        // the page, written now, carries a change of this log.
        if (other_last >= log_disk_position(held) && flush_log(held) != 0) return 0;
        QX_CRASH_POINT("images.must_write");
        *must_write = 1;
    }
    return 1;
}

int log_before_images(TransactionSlot* t, uint32_t limit, BeforeImage* stop) {
    int result = 1;
    int rounds = 0;
    for (;;) {
        auto* image = static_cast<BeforeImage*>(t->deferred_images);
        if (image == nullptr || image == stop || t->deferred_bytes <= limit) break;
        const uint32_t set_id = image->page->set_id;
        const uint32_t address = image->page->address;
        int must_write = 0;
        int64_t needed = 0;
        if (!cu_log_image(image, &must_write, &needed)) {
            // Short of memory: free some and go on; anything else ends it (invariant 4).
            if (needed > 0 && rounds++ < kCacheMemoryRounds && make_memory_available(&needed)) continue;
            result = 0;
            break;
        }
        if (!must_write) continue;
        DataSet* set = find_set_by_id(set_id);
        if (set == nullptr || !move_to_linear(set, address)) {
            if (tm_global_error == 0 || set == nullptr) tm_global_error = kInternalError;
            result = 0;
            break;
        }
        // Invariant 5, before the next image: its set record may start a checkpoint of
        // both logs (the Master's), and the other log's would count the page's earlier
        // changes as written while they are only here.
        if (!write_linear(set)) {
            result = 0;
            break;
        }
    }
    return result;
}

int cm_clear(DataSet* set, uint8_t* data) {
    if (set->cache_method != kCacheRandom || data == nullptr) return 1;
    // The caller's page is the one at its address: without an image nothing is pending.
    const CachePage* held = reinterpret_cast<CachePage*>(data - kPageHeader);
    if (held->before_image == nullptr) return 1;
    const uint32_t address = held->address;
    for (int round = 0;; ++round) {
        CachePage* page = find_cached_page(set, address);
        if (page == nullptr || page->before_image == nullptr) return 1;
        int must_write = 0;
        int64_t needed = 0;
        if (cu_log_image(static_cast<BeforeImage*>(page->before_image), &must_write, &needed)) {
            if (!must_write) return 1;
            return run_cache_operation(set, [&](int64_t* more) {
                CachePage* now = find_cached_page(set, address);
                return now == nullptr || !now->dirty || clean_slot(set, now, more) != 0;
            }) ? 1 : 0;
        }
        if (needed == 0 || round == kCacheMemoryRounds || !make_memory_available(&needed)) return 0;
    }
}

int cm_clear_other(const TransactionSlot* t, DataSet* set, uint8_t* data) {
    if (set->cache_method != kCacheRandom || data == nullptr) return 1;
    const auto* image = static_cast<const BeforeImage*>(reinterpret_cast<CachePage*>(data - kPageHeader)->before_image);
    return image == nullptr || image->owner == t ? 1 : cm_clear(set, data);
}

int log_page_image(DataSet*, CachePage* page, int* must_write, int64_t* needed) {
    return cu_log_image(static_cast<BeforeImage*>(page->before_image), must_write, needed);
}

}  // namespace qx
