// Writing dirty pages back: a set, a log slot, and the checkpoint walk. Pages are
// written in address order, after the log (page_cache.h invariant 1).
#include <algorithm>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/cache/cache_internal.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

bool of_slot(const CachePage* page, int log_slot) {
    return log_slot == kNoLog || page->log_slot == log_slot;
}

// Where a flush's walk of the page ring goes on. The walk runs from the newest page
// toward the head, where pages changed since the last flush gather, and ends once it
// has met every page that was dirty in the random part when it began: one flush walks
// the ring at most once, mostly far less. The cursor is the dirty random page that
// found the linear slots full; it stays in the random part and in the ring while the
// slots are written and emptied (that removes only slot pages). Pages behind it are
// not looked at again: writing the slots leaves none of them dirty under the slot and
// limit. Slot pages that go back to the random part dirty (of another slot or above
// the limit) carry the walk's number and are not counted when met: counting them
// could end the walk before a page it must move.
struct RingCursor {
    CachePage* resume = nullptr;
    int32_t unmet = -1;  // dirty random pages of the walk's start not met yet
    uint32_t walk = 0;
    bool done = false;
};

uint32_t flush_walks = 0;

// Moves dirty random pages of the slot whose first position lies below the limit
// into the linear slots until they are full; the number moved, and whether some
// stayed behind for want of room.
int gather_dirty(DataSet* set, int log_slot, uint32_t limit, RingCursor* cursor, bool* more) {
    SetCache* cache = random_cache(set);
    *more = false;
    int moved = 0;
    if (cursor->done || cache->ring == nullptr) return 0;
    if (cursor->unmet < 0) cursor->unmet = cache->random_dirty;
    CachePage* page = cursor->resume != nullptr ? cursor->resume : cache->ring->ring_previous;
    while (cursor->unmet > 0) {
        CachePage* previous = page->ring_previous;
        const bool last = page == cache->ring;
        if (page->place == kPlaceRandom && page->dirty) {
            if (of_slot(page, log_slot) && (limit == kNoPosition || page->first_position < limit)) {
                if (cache->linear_count >= kLinearSlots) {
                    cursor->resume = page;
                    *more = true;
                    return moved;
                }
                random_to_linear(set, page);
                ++moved;
            }
            if (page->flush_walk != cursor->walk) --cursor->unmet;
        }
        if (last) break;
        page = previous;
    }
    cursor->done = true;
    return moved;
}

// Room in the linear slots for the dirty random pages still to come; the dirty pages
// that leave the slots are marked with the walk.
int make_room(DataSet* set, const RingCursor& cursor, int64_t* needed) {
    SetCache* cache = random_cache(set);
    int room = kLinearSlots - cache->random_dirty;
    if (room < 0) room = 0;
    if (cache->linear_count <= room) return 1;
    for (int i = room; i < cache->linear_count; ++i) {
        if (cache->linear[i]->dirty) cache->linear[i]->flush_walk = cursor.walk;
    }
    return lin_make_space(set, room, needed);
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Whether a dirty random page of the slot below the limit was left behind.
bool left_behind(DataSet* set, int log_slot, uint32_t limit) {
    SetCache* cache = random_cache(set);
    CachePage* page = cache->ring;
    if (page == nullptr) return false;
    do {
        if (page->place == kPlaceRandom && page->dirty && of_slot(page, log_slot) &&
            (limit == kNoPosition || page->first_position < limit)) {
            return true;
        }
        page = page->ring_next;
    } while (page != cache->ring);
    return false;
}
#endif

bool wanted(const CachePage* page, int log_slot, uint32_t limit) {
    return page->place == kPlaceRandom && page->dirty && of_slot(page, log_slot) &&
           (limit == kNoPosition || page->first_position < limit);
}

// Whether a dirty page of the linear slots is one the flush writes.
bool wanted_slot_page(const CachePage* page, int log_slot, uint32_t limit) {
    return page->dirty && of_slot(page, log_slot) && (limit == kNoPosition || page->first_position < limit);
}

// More dirty pages than the slots hold: they are written where they stand, random
// and slot pages together in address order, so that the write block joins neighbours
// into long writes (in ring order every write would be a page's). No page moves
// between the parts and none is freed while they are written, so the pages are taken
// first and sorted. The walk goes from the newest page toward the oldest (changed
// pages gather there) and fills the list backwards: pages added in address order
// come sorted. 1, 0 on failure, -1 when the list cannot be had.
int flush_random_sorted(DataSet* set, int log_slot, uint32_t limit, int64_t* needed) {
    SetCache* cache = random_cache(set);
    const int32_t dirty = cache->random_dirty;
    if (dirty == 0 || cache->ring == nullptr) return 1;
    const size_t most = static_cast<size_t>(dirty) + static_cast<size_t>(cache->linear_count);
    auto* list = static_cast<CachePage**>(sql_malloc(sizeof(CachePage*) * most));
    if (list == nullptr) return -1;
    // Random pages end at list + dirty, the slots' pages (ascending) follow them.
    CachePage** pages = list + dirty;
    int32_t left = dirty;
    for (CachePage* page = cache->ring->ring_previous; left > 0; page = page->ring_previous) {
        if (page->place == kPlaceRandom && page->dirty) {
            --left;
            if (wanted(page, log_slot, limit)) *--pages = page;
        }
        if (page == cache->ring) break;
    }
    CachePage** end = list + dirty;
    for (int i = 0; i < cache->linear_count; ++i) {
        if (wanted_slot_page(cache->linear[i], log_slot, limit)) *end++ = cache->linear[i];
    }
    const int32_t count = static_cast<int32_t>(end - pages);
    const auto by_address = [](const CachePage* a, const CachePage* b) { return a->address < b->address; };
    if (!std::is_sorted(pages, pages + count, by_address)) std::sort(pages, pages + count, by_address);
    int result = 1;
    for (int32_t i = 0; i < count && result; ++i) {
        if (!lin_clean_slot(set, pages[i], needed)) result = 0;
    }
    sql_free(list);
    if (!flush_block(set)) {
        if (result == 0) *needed = 0;  // the block failed too: no retry
        result = 0;
    }
    return result;
}

// Writes the set's dirty pages of the slot that start below the limit; 1, or 0.
int flush_random_below(DataSet* set, int log_slot, uint32_t limit, int64_t* needed) {
    SetCache* cache = random_cache(set);
    if (cache->ring != nullptr && cache->random_dirty > kLinearSlots) {
        const int sorted = flush_random_sorted(set, log_slot, limit, needed);
        if (sorted == 0) return 0;
        if (sorted == 1) {
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
            QX_CACHE_CHECK(!left_behind(set, log_slot, limit));
#endif
            return 1;
        }
    }
    RingCursor cursor;
    cursor.walk = ++flush_walks;
    for (;;) {
        bool more = false;
        const int moved = gather_dirty(set, log_slot, limit, &cursor, &more);
        if (moved == 0 && !more) break;
        if (!flush_linear_below(set, log_slot, 0, limit, needed)) return 0;
        if (!make_room(set, cursor, needed)) return 0;
        if (moved == 0 && random_cache(set)->linear_count >= kLinearSlots) {
            tm_global_error = kInternalError;
            return 0;
        }
    }
    if (!flush_linear_below(set, log_slot, 0, limit, needed)) return 0;
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    QX_CACHE_CHECK(!left_behind(set, log_slot, limit));
#endif
    return 1;
}

void lower(uint32_t* lowest, uint32_t position) {
    if (position < *lowest) *lowest = position;
}

// Lowers the result with every dirty page of the slot the set still holds; the walk
// goes from the newest page and ends once it has met every dirty page.
void record_dirty(DataSet* set, int log_slot, uint32_t* lowest) {
    SetCache* cache = random_cache(set);
    if (cache->ring == nullptr) return;
    int32_t left = cache->linear_dirty + cache->random_dirty;
    for (CachePage* page = cache->ring->ring_previous; left > 0; page = page->ring_previous) {
        if (page->dirty) {
            --left;
            if (of_slot(page, log_slot)) lower(lowest, page->first_position);
        }
        if (page == cache->ring) break;
    }
}

bool has_dirty(DataSet* set) {
    SetCache* cache = random_cache(set);
    return cache != nullptr && cache->linear_dirty + cache->random_dirty > 0;
}

}  // namespace

int local_flush_cache(DataSet* set, int log_slot, int64_t* needed) {
    if (set->cache == nullptr) return 1;
    if (set->cache_method == kCacheSequential) return flush_seq_cache(set);
    return flush_random_below(set, log_slot, kNoPosition, needed);
}

int flush_set_cache(DataSet* set) {
    return run_cache_operation(set, [&](int64_t* needed) {
        return local_flush_cache(set, kNoLog, needed) != 0;
    }) ? 1 : 0;
}

int flush_log_cache(int log_slot) {
    const int32_t count = open_set_files();
    DataSet* set = lru_fds;
    for (int32_t i = 0; i < count && set != nullptr; ++i) {
        DataSet* next = ring_previous(set);
        const bool done = run_cache_operation(set, [&](int64_t* needed) {
            return local_flush_cache(set, log_slot, needed) != 0;
        });
        if (!done) return 0;
        set = next;
    }
    return 1;
}

int chkpnt_cache(int log_slot, uint32_t* lowest, uint32_t limit, uint32_t budget_ms,
                 int record_only) {
    *lowest = kNoPosition;
    if (lru_fds == nullptr) return 1;
    if (manipulating_cache == 0 && block_buffer == nullptr && !lin_alloc_write_block()) {
        free_some_cache(kWriteBlockSize);
        lin_alloc_write_block();
    }
    bool flush = record_only == 0;
    const bool timed = budget_ms != kNoPosition;
    const uint32_t start = get_ticks();
    const bool limited = limit != kNoPosition;
    bool cut = false;  // the deadline stopped the walk with work left
    const int32_t count = open_set_files();
    DataSet* set = lru_fds;
    for (int32_t i = 0; i < count && set != nullptr && set->file != nullptr; ++i) {
        DataSet* next = ring_previous(set);
        if (flush && (cache_allocated == 0 || (timed && elapsed_ticks(get_ticks(), start) >= budget_ms))) {
            flush = false;
            if (!limited) {
                for (DataSet* rest = set; i < count && rest != nullptr; ++i) {
                    cut = cut || has_dirty(rest);
                    rest = ring_previous(rest);
                }
                break;
            }
        }
        if (set->cache_method == kCacheRandom && has_dirty(set)) {
            if (flush) {
                bool failed = false;
                const bool done = run_cache_operation(set, [&](int64_t* needed) {
                    for (;;) {
                        if (flush_random_below(set, log_slot, limit, needed)) return true;
                        if (*needed == 0) {
                            failed = true;
                            return false;
                        }
                        *needed = 0;
                        // Short of memory: on without the write block, else record only.
                        if (!lin_free_write_block()) {
                            flush = false;
                            return false;
                        }
                    }
                });
                if (!done && failed) return 0;
            }
            record_dirty(set, log_slot, lowest);
        }
        set = next;
    }
    if (!limited && cut) *lowest = 0;
    return 1;
}

}  // namespace qx
