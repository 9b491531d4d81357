// Storing, restoring and freeing before images (invariants in before_images.h).
#include "trans/undo/before_images.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

CachePage* page_of(uint8_t* data) {
    return reinterpret_cast<CachePage*>(data - kPageHeader);
}

BeforeImage* head_of(const TransactionSlot* t) {
    return static_cast<BeforeImage*>(t->deferred_images);
}

// Links the image as the newest of the owner's ring (just before the head).
void link_newest(TransactionSlot* t, BeforeImage* image) {
    BeforeImage* head = head_of(t);
    if (head == nullptr) {
        image->previous = image->next = image;
        t->deferred_images = image;
        return;
    }
    image->next = head;
    image->previous = head->previous;
    head->previous->next = image;
    head->previous = image;
}

void unlink(BeforeImage* image) {
    TransactionSlot* t = image->owner;
    if (image->next == image) {
        t->deferred_images = nullptr;
    } else {
        if (head_of(t) == image) t->deferred_images = image->next;
        image->previous->next = image->next;
        image->next->previous = image->previous;
    }
    image->previous = image->next = nullptr;
}

// An image of length bytes within the cache budget (invariant 3); null with *needed.
BeforeImage* alloc_image(uint32_t length, int64_t* needed) {
    const uint64_t bytes = kImageHeader + static_cast<uint64_t>(length);
    if (bytes > UINT32_MAX || !cache_budget_allows(bytes)) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    auto* image = static_cast<BeforeImage*>(sql_malloc(static_cast<size_t>(bytes)));
    if (image == nullptr) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    *image = BeforeImage{};
    image->length = length;
    image->block_bytes = static_cast<uint32_t>(bytes);
    cache_allocated += image->block_bytes;
    return image;
}

void release(BeforeImage* image) {
    image->owner->deferred_bytes -= image->block_bytes;
    cache_allocated -= image->block_bytes;
    ++cache_version;
    sql_free(image);
}

// One attempt of cm_store on the page; 1 stored, 0 failed (with *needed when memory
// was missing). *stored is the image now pending for the transaction.
int store_attempt(TransactionSlot* t, DataSet* set, uint32_t n, CachePage* page,
                  BeforeImage** stored, int64_t* needed) {
    // A page dirty under the other log is written before the transaction's change.
    if (page->dirty && page->log_slot != kNoLog && t->log_slot != kNoLogSlot &&
        page->log_slot != t->log_slot) {
        if (!clean_slot(set, page, needed)) return 0;
    }
    auto* image = static_cast<BeforeImage*>(page->before_image);
    if (image != nullptr && image->owner != t) {
        // Invariant 1: another transaction's pending image goes to the log first.
        int must_write = 0;
        if (!cu_log_image(image, &must_write, needed)) return 0;
        if (must_write && !clean_slot(set, page, needed)) return 0;
        image = nullptr;
    }
    if (image != nullptr && image->length >= n) {
        if (head_of(t) == image) {
            t->deferred_images = image->next;  // the oldest becomes the newest
        } else {
            unlink(image);
            link_newest(t, image);
        }
        *stored = image;
        return 1;
    }
    BeforeImage* fresh = alloc_image(n, needed);
    if (fresh == nullptr) return 0;
    fresh->owner = t;
    fresh->page = page;
    uint32_t kept = 0;
    if (image != nullptr) {
        // A grown image keeps its bytes; the rest comes from the page as it is now.
        kept = image->length;
        std::memcpy(image_bytes(fresh), image_bytes(image), kept);
        cu_free_image(image);
    }
    std::memcpy(image_bytes(fresh) + kept, page_data(page) + kept, n - kept);
    page->before_image = fresh;
    link_newest(t, fresh);
    t->deferred_bytes += fresh->block_bytes;
    *stored = fresh;
    return 1;
}

}  // namespace

void cu_free_image(BeforeImage* image) {
    unlink(image);
    if (image->page != nullptr && image->page->before_image == image) {
        image->page->before_image = nullptr;
    }
    release(image);
}

int cm_store(TransactionSlot* t, DataSet* set, uint32_t length, uint8_t* page_data_pointer) {
    if (set->cache_method != kCacheRandom || page_data_pointer == nullptr) {
        tm_global_error = kInternalError;
        return 0;
    }
    CachePage* page = page_of(page_data_pointer);
    const uint32_t address = page->address;
    if (length > page->length) {
        tm_global_error = kInternalError;
        return 0;
    }
    BeforeImage* stored = nullptr;
    for (int round = 0;; ++round) {
        int64_t needed = 0;
        ++set->cache_busy;
        ++manipulating_cache;
        const int done = store_attempt(t, set, length, page, &stored, &needed);
        --manipulating_cache;
        --set->cache_busy;
        if (done) break;
        if (needed == 0) return 0;
        if (round == kCacheMemoryRounds) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
        if (!make_memory_available(&needed)) return 0;
        // Freeing memory may have dropped the page: it is fetched again.
        uint8_t* data = cm_fetch(set, address, length);
        if (data == nullptr) return 0;
        page = page_of(data);
    }
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    if (cache_checks_each_operation && manipulating_cache == 0) check_cache_structure();
#endif
    const uint64_t limit = trans_settings.log_buffer_size;
    if (t->deferred_bytes > 3 * limit) {
        return log_before_images(t, static_cast<uint32_t>(limit), stored);
    }
    return 1;
}

void restore_before_images(BeforeImage* first) {
    if (first == nullptr) return;
    TransactionSlot* owner = first->owner;
    first->previous->next = nullptr;  // the ring opened behind its newest image
    for (BeforeImage* image = first; image != nullptr;) {
        BeforeImage* next = image->next;
        CachePage* page = image->page;
        std::memcpy(page_data(page), image_bytes(image), image->length);
        page->before_image = nullptr;
        release(image);
        image = next;
    }
    owner->deferred_images = nullptr;
    owner->deferred_bytes = 0;
}

void free_page_image(CachePage* page) {
    if (page->before_image != nullptr) cu_free_image(static_cast<BeforeImage*>(page->before_image));
}

}  // namespace qx
