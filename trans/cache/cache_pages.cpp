// Page memory, the counters, the page rings and the cache's file transfers. The
// numbered invariants are those of page_cache.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/assertion.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"
#include "trans/ehash.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/settings/trans_settings.h"
#include "trans/undo/before_images.h"

namespace qx {

// Page blocks count in cache_allocated and SetCache structures in cache_dir_mem_use; the budget
// compares the sum of both. cache_mem_dirty is the dirty pages' share of cache_allocated, so both
// change by the page's block_bytes; another figure would make the unsigned counters drift or wrap.
uint32_t cache_allocated = 0;
uint32_t cache_dir_mem_use = 0;
uint32_t cache_mem_dirty = 0;
uint32_t cache_version = 0;
uint32_t page_version = 0;
uint32_t cache_hit = 0;
uint32_t cache_miss = 0;
uint32_t cache_lookups = 0;
uint32_t cache_part_moves = 0;
// A depth, not a flag: run_cache_operation raises it around each attempt and lowers it before
// asking for memory, so nested operations keep it above zero.
int manipulating_cache = 0;

namespace {

const uint8_t* image_of(const DataSet* set) {
    return reinterpret_cast<const uint8_t*>(&set->fdb);
}

}  // namespace

int64_t cache_held() {
    return static_cast<int64_t>(cache_allocated) + cache_dir_mem_use;
}

// The limit itself is allowed: with a cache_size of 1000 and 900 held, 100 bytes pass and 101 do
// not. The sum is 64 bits wide so that it cannot wrap.
bool cache_budget_allows(uint64_t bytes) {
    const uint64_t held = static_cast<uint64_t>(cache_allocated) + cache_dir_mem_use;
    return held + bytes <= trans_settings.cache_size;
}

CachePage* alloc_page(DataSet* set, uint32_t address, uint32_t length, int64_t* needed) {
    // The size of the whole block is checked and counted, not just the length asked for. Widening
    // the length keeps header plus length from wrapping, and the kMaxPageBlock test below makes
    // the later cast to 32 bits lossless.
    const uint64_t bytes = page_block_bytes(kPageHeader + static_cast<uint64_t>(length));
    if (bytes > kMaxPageBlock || !cache_budget_allows(bytes)) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    CachePage* page = page_block_alloc(bytes);
    if (page == nullptr) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    // The assignment below clears the whole header, including the slab that page_block_alloc
    // recorded there, so it is carried across.
    void* slab = page->slab;
    *page = CachePage{};
    page->slab = slab;
    page->address = address;
    page->length = length;
    page->set_id = set->set_id;
    page->log_slot = kNoLog;
    // Provisional, as the page is in no part yet. The dirty counters go by place, so it must be
    // right before the page is marked dirty.
    page->place = kPlaceLinear;
    page->first_position = kNoFirstPosition;
    page->last_position = 0;
    page->block_bytes = static_cast<uint32_t>(bytes);
    cache_allocated += page->block_bytes;
    return page;
}

void free_page(CachePage* page) {
    if (page->before_image != nullptr) {
        free_page_image(page);
        page->before_image = nullptr;
    }
    cache_allocated -= page->block_bytes;
    // Only the global byte count is corrected; the set's linear_dirty and random_dirty stay as
    // they are, since no SetCache is at hand here.
    if (page->dirty) cache_mem_dirty -= page->block_bytes;
    ++cache_version;
    ++page_version;
    page_block_free(page);
}

void count_dirty(SetCache* cache, CachePage* page) {
    // A page changed twice is counted once. Its place picks the counter here and again in
    // count_clean, so a dirty page that changes parts must take its count along.
    if (page->dirty) return;
    page->dirty = 1;
    cache_mem_dirty += page->block_bytes;
    if (page->place == kPlaceRandom) {
        ++cache->random_dirty;
    } else {
        ++cache->linear_dirty;
    }
}

void count_clean(SetCache* cache, CachePage* page) {
    if (!page->dirty) return;
    page->dirty = 0;
    cache_mem_dirty -= page->block_bytes;
    if (page->place == kPlaceRandom) {
        --cache->random_dirty;
    } else {
        --cache->linear_dirty;
    }
    page->log_slot = kNoLog;
    page->first_position = kNoFirstPosition;
    page->last_position = 0;
}

void mark_page_dirty(SetCache* cache, CachePage* page, uint8_t log_slot, uint32_t position) {
    count_dirty(cache, page);
    // A clean page changed this way stays at kNoLog, so a flush for one particular log slot passes
    // it by and a flush for kNoLog takes it.
    if (log_slot == kNoLog) return;  // an unlogged change keeps the recorded slot
    page->log_slot = log_slot;
    // The range only widens: a page at 500 to 500 changed at 300 and then at 700 ends at 300 to
    // 700. Flushes compare first_position with their limit.
    if (position < page->first_position) page->first_position = position;
    if (position != kNoPosition && position > page->last_position) page->last_position = position;
}

// The ring's head is the oldest page and the head's ring_previous the newest, so the page goes in
// just before the head and the head stays. With A as head and B newest, adding C gives A, B, C and
// back to A.
void ring_add_newest(SetCache* cache, CachePage* page) {
    page->referenced = 0;
    CachePage* head = cache->ring;
    if (head == nullptr) {
        page->ring_previous = page->ring_next = page;
        cache->ring = page;
        return;
    }
    page->ring_next = head;
    page->ring_previous = head->ring_previous;
    head->ring_previous->ring_next = page;
    head->ring_previous = page;
}

// Removing the head makes the next oldest page the head. The links end up null, so a walk that
// removes pages must fetch the neighbour first, as gather_dirty does.
void ring_remove(SetCache* cache, CachePage* page) {
    if (page->ring_next == page) {
        cache->ring = nullptr;
    } else {
        if (cache->ring == page) cache->ring = page->ring_next;
        page->ring_previous->ring_next = page->ring_next;
        page->ring_next->ring_previous = page->ring_previous;
    }
    page->ring_previous = page->ring_next = nullptr;
}

void ring_make_newest(SetCache* cache, CachePage* page) {
    if (cache->ring != nullptr && cache->ring->ring_previous == page) {
        page->referenced = 0;
        return;
    }
    ring_remove(cache, page);
    ring_add_newest(cache, page);
}

// With A and B marked and C not, both marks are cleared and C is returned, leaving A and B as the
// newest. If all are marked, the walk comes back to the first head, now unmarked.
CachePage* ring_oldest(SetCache* cache) {
    // Each turn takes a mark away: at most one round of the ring.
    while (cache->ring != nullptr && cache->ring->referenced) {
        cache->ring->referenced = 0;
        cache->ring = cache->ring->ring_next;
    }
    return cache->ring;
}


// The method tells what set->cache points to; the check keeps a sequential cache from being read
// as a SetCache. Null also when the set has no cache yet.
SetCache* random_cache(DataSet* set) {
    return set->cache_method == kCacheRandom ? static_cast<SetCache*>(set->cache) : nullptr;
}

SequentialCache* sequential_cache(DataSet* set) {
    return set->cache_method == kCacheSequential ? static_cast<SequentialCache*>(set->cache)
                                                 : nullptr;
}

int32_t random_count(const SetCache* cache) {
    return cache->random != nullptr ? cache->random->entry_count : 0;
}

int cu_new_page_cache(DataSet* set, int64_t* needed) {
    // An existing cache is kept, so a repeated attempt neither allocates nor counts it twice.
    if (set->cache != nullptr) return 1;
    if (!cache_budget_allows(sizeof(SetCache))) {
        *needed = sizeof(SetCache);
        return 0;
    }
    auto* cache = static_cast<SetCache*>(sql_calloc(1, sizeof(SetCache)));
    if (cache == nullptr) {
        *needed = sizeof(SetCache);
        return 0;
    }
    cache_dir_mem_use += static_cast<uint32_t>(sizeof(SetCache));
    set->cache = cache;
    return 1;
}

ResultCode read_set_bytes(DataSet* set, uint32_t position, uint8_t* buffer, uint32_t length) {
    int64_t got = length;
    ResultCode code = set->file == nullptr ? kInternalError
                                           : dev_read(set->file, position, buffer, &got, 0);
    if (code != 0) {
        // An error already registered for the device is used first; only when there is none (0) is
        // the code registered here with its position and length.
        int32_t id = reg_prev_device_error(image_of(set));
        if (id == 0) id = reg_file_error_at(code, kOpRead, position, length, image_of(set));
        tm_global_error = static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
        return tm_global_error;
    }
    // A short read is no error: 1000 bytes got of 4096 leave 3096 to be zeroed.
    if (got < length) std::memset(buffer + got, 0, static_cast<size_t>(length - got));
    return 0;
}

int page_write_failed(DataSet* set, ResultCode code, uint32_t position, uint32_t length) {
    int32_t id = reg_prev_device_error(image_of(set));
    if (id == 0) id = reg_file_error_at(code, kOpWrite, position, length, image_of(set));
    const ResultCode failure = static_cast<ResultCode>(qualify_device_error(id, kCacheFlushFailed));
    tm_global_error = failure;
    // The crash carries the file and the host error as the failure does.
    if (!starting_db(set->fdb.database)) rm_crash(failure);
    return check_restart(set->fdb.database);
}

int write_set_bytes(DataSet* set, uint32_t position, const uint8_t* buffer, uint32_t length) {
    if (rm_state == 2) {  // invariant 8: nothing reaches a failing device before recovery
        // An error set earlier is kept, as it may tell more than the general one.
        if (tm_global_error == 0) tm_global_error = rm_down_error();
        return 0;
    }
    if (set->file == nullptr) {
        tm_global_error = kInternalError;
        return 0;
    }
    ResultCode code = dev_write(set->file, position, buffer, length);
    if (code != 0) return page_write_failed(set, code, position, length);
    return 1;
}

int log_pending_image(DataSet* set, CachePage* page, int* must_write, int64_t* needed) {
    *must_write = 0;
    if (page->before_image == nullptr) return 1;
    return log_page_image(set, page, must_write, needed);
}

int make_memory_available(int64_t* needed) {
    if (*needed == 0) return 1;
    // Less than asked for may do when the cache held less: what counts is that the
    // request now fits the budget.
    const int64_t freed = free_some_cache(*needed);
    // If 10000 bytes were wanted and 6000 freed, the retry goes ahead when 10000 now fit the
    // budget. With nothing freed it ends even if they fit, since another attempt would meet the
    // same shortage.
    if (freed < *needed && (freed == 0 || !cache_budget_allows(static_cast<uint64_t>(*needed)))) {
        tm_global_error = kTransNoMemory;
        return 0;
    }
    *needed = 0;
    return 1;
}

void cache_check_failed(const char* what, const char* file, int line) {
    cl_assert(what, file, line);
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    std::fprintf(stderr, "Cache check failed: %s, file %s, line %d\n", what, file, line);
    std::abort();
#endif
}

}  // namespace qx
