// Giving cache memory back, in an order that keeps the most useful pages: sets are
// trimmed to 127 pages (least recently used pages first), then the sets of the
// least recently used files are halved, then whole sets are emptied; the write
// block goes last. Dropping a set's cache keeps invariant 8 of page_cache.h.
#include <algorithm>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"
#include "trans/ehash.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

constexpr int64_t kMinimumPurge = 200000;
constexpr int64_t kPurgeCap = 0x400000;
constexpr int kTrimmedPages = 127;
constexpr int kPurgeAllRounds = 3;

int32_t trim_slot = 0;  // the slot of set_by_id where the last trimming pass ended

bool above(const int64_t* target) {
    return cache_held() > *target;
}

int32_t page_count(const SetCache* cache) {
    return cache->linear_count + random_count(cache);
}

// The least recently used page without a purge mark, or null. A referenced page met
// on the way has its second chance (page_cache.h invariant 9): it goes to the newest
// end, where the walk meets it again unless an older page is found first.
CachePage* oldest_unmarked(SetCache* cache) {
    CachePage* page = ring_oldest(cache);
    if (page == nullptr) return nullptr;
    do {
        CachePage* next = page->ring_next;
        if (!page->purge_mark) {
            if (!page->referenced || next == cache->ring) {
                page->referenced = 0;  // the newest page needs no second chance
                return page;
            }
            ring_make_newest(cache, page);  // not the head: the head stays where it is
        }
        page = next;
    } while (page != cache->ring);
    return nullptr;
}

void clear_marks(SetCache* cache) {
    for (int i = 0; i < cache->linear_count; ++i) cache->linear[i]->purge_mark = 0;
}

// Marks up to `count` least recently used pages (moving random ones to the linear
// slots) and stops early once T minus the marked bytes reaches the target; then
// writes and drops them. 1, or 0 with *needed.
int purge_oldest(DataSet* set, int32_t count, const int64_t* target, int64_t* needed) {
    SetCache* cache = random_cache(set);
    int64_t marked = 0;
    for (int32_t done = 0; done < count; ++done) {
        CachePage* page = oldest_unmarked(cache);
        if (page == nullptr) break;
        if (page->place == kPlaceRandom && !random_to_linear(set, page)) break;
        page->purge_mark = 1;
        marked += page->block_bytes;
        if (cache_held() - marked <= *target) break;
    }
    if (marked == 0) return 1;
    if (!flush_linear_cache(set, kNoLog, 1, needed)) {
        clear_marks(cache);
        return 0;
    }
    return 1;
}

void drop_random_part(SetCache* cache) {
    int64_t counted = 0;
    drop_ehash_dir(cache->random, &counted);
    cache_dir_mem_use += static_cast<uint32_t>(counted);
    cache->random = nullptr;
    cache->random_order = nullptr;  // its pages are gone or freed by the caller
}

void free_set_record(DataSet* set) {
    auto* cache = static_cast<SetCache*>(set->cache);
    if (cache->random != nullptr) drop_random_part(cache);
    cache_dir_mem_use -= static_cast<uint32_t>(sizeof(SetCache));
    sql_free(cache);
    set->cache = nullptr;
}

// Frees every page of the set, dirty or not, with the random part's directory: the
// linear slots, then what the ring still holds (the random pages).
void drop_pages(DataSet* set) {
    SetCache* cache = random_cache(set);
    discard_linear_cache(set);
    while (cache->ring != nullptr) {
        CachePage* page = cache->ring;
        ring_remove(cache, page);
        if (page->dirty) --cache->random_dirty;
        free_page(page);
    }
    if (cache->random != nullptr) drop_random_part(cache);
}

bool holds_logged_dirty(SetCache* cache) {
    CachePage* page = cache->ring;
    if (page == nullptr) return false;
    do {
        if (page->dirty && page->log_slot < kNoLog) return true;
        page = page->ring_next;
    } while (page != cache->ring);
    return false;
}

// Sets in the ring of open files from the head, least recently used first.
template <typename Visit>
void for_each_open_set(Visit visit) {
    const int32_t count = open_set_files();
    DataSet* set = lru_fds;
    for (int32_t i = 0; i < count && set != nullptr; ++i) {
        DataSet* next = ring_previous(set);
        if (!visit(set)) return;
        set = next;
    }
}

}  // namespace

int64_t cache_purge_amount(int64_t wanted, int64_t held) {
    int64_t amount = std::max(wanted, held / 8);
    amount = std::min(amount, std::max(wanted, kPurgeCap));
    return std::max(amount, kMinimumPurge);
}

int no_memory_in_purge(int64_t* target, int64_t needed) {
    if (needed == 0) return 0;
    if (!lin_free_write_block()) return 0;
    *target = *target > kWriteBlockSize ? *target - kWriteBlockSize : 0;
    return 1;
}

void free_random_cache(DataSet* set) {
    SetCache* cache = random_cache(set);
    if (cache == nullptr || cache->random == nullptr) return;
    // Pages that do not all fit go in the ring's order of use: a referenced page met on
    // the way has its second chance, as in the trimming, and is met again unmarked at
    // the newest end (each page is looked at twice at the most).
    const bool all_fit = page_count(cache) <= kLinearSlots;
    CachePage* page = all_fit ? cache->ring : ring_oldest(cache);
    if (page != nullptr) {
        const int32_t left = 2 * page_count(cache);
        for (int32_t i = 0; i < left && cache->linear_count < kLinearSlots; ++i) {
            CachePage* next = page->ring_next;
            if (!all_fit && page->referenced && next != cache->ring) {
                ring_make_newest(cache, page);
            } else if (page->place == kPlaceRandom) {
                random_to_linear(set, page);
            }
            if (cache->random->entry_count == 0) break;
            page = next;
        }
    }
    if (cache->random->entry_count == 0) drop_random_part(cache);
}

int purge_set_cache(DataSet* set, int64_t* needed) {
    if (set->cache == nullptr) return 1;
    if (set->cache_method == kCacheSequential) return free_seq_cache(set);
    // The dirty pages are written as a flush writes them, in address order through the
    // linear slots; the clean pages then go from where they are: moving each through
    // the slots first only to drop it there costs a removal from both indexes of the
    // random part per page.
    if (!local_flush_cache(set, kNoLog, needed)) return 0;
    SetCache* cache = random_cache(set);
    if (cache->linear_dirty + cache->random_dirty != 0) {
        tm_global_error = kInternalError;
        return 0;
    }
    drop_pages(set);
    free_set_record(set);
    return 1;
}

int purge_most_cache(DataSet* set, int64_t* target, int64_t* needed) {
    if (set->cache == nullptr) return 1;
    if (set->cache_method == kCacheSequential) return free_seq_cache(set);
    SetCache* cache = random_cache(set);
    while (page_count(cache) > 0 && above(target)) {
        free_random_cache(set);
        const int32_t before = page_count(cache);
        if (!purge_linear_cache(set, needed)) {
            if (!no_memory_in_purge(target, *needed)) return 0;
            *needed = 0;
            continue;
        }
        if (page_count(cache) == before) return 0;
    }
    if (page_count(cache) == 0) free_set_record(set);
    return 1;
}

void local_purge_loose_slots(int64_t* target) {
    for (int32_t k = 0; k < max_by_id && above(target); ++k) {
        const int32_t index = (trim_slot + 1 + k) % max_by_id;
        DataSet* set = set_by_id[index].set;
        SetCache* cache = set != nullptr ? random_cache(set) : nullptr;
        if (cache == nullptr || cache->ring == nullptr) continue;
        const int32_t n = page_count(cache);
        if (n > kTrimmedPages) {
            int64_t needed = 0;
            while (!purge_oldest(set, n - kTrimmedPages, target, &needed)) {
                if (!no_memory_in_purge(target, needed)) break;
                needed = 0;
            }
        }
        if (set->cache != nullptr && page_count(cache) <= kTrimmedPages) free_random_cache(set);
        trim_slot = index;
    }
}

void local_purge_half(int64_t* target) {
    for_each_open_set([&](DataSet* set) {
        SetCache* cache = random_cache(set);
        if (cache == nullptr) return above(target);
        const int32_t pages = page_count(cache);
        if (pages <= kTrimmedPages) {
            free_random_cache(set);
            return above(target);
        }
        int32_t to_purge = pages / 2 < 128 ? pages - kTrimmedPages : pages / 2;
        while (to_purge > 0 && above(target)) {
            int64_t needed = 0;
            const int32_t batch = std::min(to_purge, kLinearSlots);
            const int32_t before = page_count(cache);
            const bool done = lin_make_space(set, to_purge > kLinearSlots - 1 ? 0 : kLinearSlots - to_purge, &needed) &&
                              purge_oldest(set, batch, target, &needed);
            if (!done) {
                if (!no_memory_in_purge(target, needed)) break;
                continue;
            }
            const int32_t gone = before - page_count(cache);
            if (gone <= 0) break;
            to_purge -= gone;
        }
        return above(target);
    });
}

void local_purge_all(int64_t* target) {
    for (int round = 0; round < kPurgeAllRounds && above(target); ++round) {
        bool short_of_memory = false;
        for_each_open_set([&](DataSet* set) {
            int64_t needed = 0;
            if (!purge_most_cache(set, target, &needed) && needed != 0) short_of_memory = true;
            return above(target);
        });
        if (!short_of_memory) break;
    }
    if (above(target)) lin_free_write_block();
}

void local_reduce_cache(int64_t target) {
    if (cache_held() <= target) return;
    local_purge_loose_slots(&target);
    if (cache_held() <= target) return;
    local_purge_half(&target);
    if (cache_held() <= target) return;
    local_purge_all(&target);
}

int64_t free_some_cache(int64_t wanted) {
    if (manipulating_cache != 0) return 0;
    const int64_t before = cache_held();
    const int64_t amount = cache_purge_amount(wanted, before);
    ++manipulating_cache;
    local_reduce_cache(before > amount ? before - amount : 0);
    --manipulating_cache;
    const int64_t after = cache_held();
    return before > after ? before - after : 0;
}

int reduce_cache(uint32_t target) {
    if (manipulating_cache != 0) {
        tm_global_error = kInternalError;
        return 0;
    }
    ++manipulating_cache;
    local_reduce_cache(target);
    --manipulating_cache;
    if (cache_held() > target) {
        if (tm_global_error == 0) tm_global_error = kCacheNoMemory;
        return 0;
    }
    return 1;
}

void discard_set_cache(DataSet* set) {
    if (set->cache == nullptr) return;
    if (set->cache_method == kCacheSequential) {
        discard_seq_cache(set);
        return;
    }
    SetCache* cache = random_cache(set);
    // Invariant 8: logged changes never vanish while the manager is up.
    if ((rm_state & 1) != 0 && holds_logged_dirty(cache)) rm_crash(kCacheFlushFailed);
    if (block_size > 0 && block_owner == set->set_id) block_size = 0;
    drop_pages(set);
    free_set_record(set);
}

void discard_cache() {
    for_each_open_set([](DataSet* set) {
        discard_set_cache(set);
        return true;
    });
    block_size = 0;
    lin_free_write_block();
}

int free_set_cache(DataSet* set) {
    if (set->cache == nullptr) return 1;
    if (run_cache_operation(set, [&](int64_t* needed) { return purge_set_cache(set, needed) != 0; })) {
        return 1;
    }
    // Nothing is dropped unwritten behind the manager's back (invariant 8).
    SetCache* cache = random_cache(set);
    if (cache != nullptr && holds_logged_dirty(cache)) {
        const bool memory = tm_global_error == kTransNoMemory;
        rm_crash(memory ? kTransNoMemory : kCacheFlushFailed);
    }
    discard_set_cache(set);
    return 0;
}

int set_cache_method(DataSet* set, int method) {
    if (method != kCacheRandom && method != kCacheSequential) {
        tm_global_error = kInternalError;
        return 0;
    }
    if (set->cache_method == method) return 1;
    if (!run_cache_operation(set, [&](int64_t* needed) { return purge_set_cache(set, needed) != 0; })) {
        return 0;
    }
    set->cache_method = static_cast<uint8_t>(method);
    return 1;
}

}  // namespace qx
