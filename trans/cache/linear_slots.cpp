// The linear slots of a random set: moving pages between them and the random
// part, writing them in address order and dropping them (invariant 4 of
// page_cache.h).
#include <cstring>

#include "common/base/result_code.h"
#include "trans/cache/cache_internal.h"
#include "trans/ehash.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

// The caller makes sure that fewer than kLinearSlots pages are held, as no bound is checked here,
// and passes the position from lin_find, which keeps the slots in address order.
void insert_slot(SetCache* cache, int at, CachePage* page) {
    std::memmove(&cache->linear[at + 1], &cache->linear[at],
                 static_cast<size_t>(cache->linear_count - at) * sizeof(CachePage*));
    cache->linear[at] = page;
    ++cache->linear_count;
}

// Whether the random part refused the page because the leaf of its address is full
// at the deepest directory: no memory would help (told by depth, not by amount).
bool random_part_full(const EhashDirectory* directory, uint32_t key, int shift) {
    if (directory->depth < kEhashMaxDepth) return false;
    EhashLeaf* const* slots = ehash_slots(const_cast<EhashDirectory*>(directory));
    // The fixed 16-bit mask serves only because the directory is at its greatest depth here;
    // linear_to_random, which meets any depth, builds its mask from the current one.
    const EhashLeaf* leaf = slots[(static_cast<uint64_t>(key) >> shift) & 0xFFFF];
    return leaf->local_depth >= kEhashMaxDepth && leaf->count >= kEhashLeafEntries;
}

// Adds a linear page to the random part; 1, 0 with *needed, or -1 when the random
// part cannot take it.
int linear_to_random(DataSet* set, SetCache* cache, CachePage* page, int64_t* needed) {
    int64_t counted = 0;
    if (cache->random == nullptr) {
        // The budget is asked before anything is built, so a refusal leaves the page in its slot
        // and only reports the size wanted.
        if (!cache_budget_allows(ehash_dir_size(kEhashMinDepth) + sizeof(EhashLeaf))) {
            *needed = static_cast<int64_t>(ehash_dir_size(kEhashMinDepth) + sizeof(EhashLeaf));
            return 0;
        }
        cache->random = create_ehash_dir(&counted, needed);
        // Booked before the null test, so that whatever the call counted is accounted for even
        // when it gave no directory.
        cache_dir_mem_use += static_cast<uint32_t>(counted);
        if (cache->random == nullptr) return 0;
    }
    // A full leaf splits: the new leaf (and perhaps a doubled directory) must fit.
    const EhashLeaf* leaf = ehash_slots(cache->random)[(static_cast<uint64_t>(page->address) >>
                                                        set->granularity) &
                                                       ((uint64_t{1} << cache->random->depth) - 1)];
    if (leaf->count >= kEhashLeafEntries && !cache_budget_allows(sizeof(EhashLeaf))) {
        *needed = sizeof(EhashLeaf);
        return 0;
    }
    counted = 0;
    int64_t wanted = 0;
    // The directory is passed by address because a split may double it and put another in its
    // place.
    const int added = add_node(&cache->random, page, page->address, set->granularity, &counted, &wanted);
    cache_dir_mem_use += static_cast<uint32_t>(counted);
    if (added) {
        // The dirty count follows the page from one part to the other. Its slot still points to
        // it: lin_make_space leaves the moved page out when it packs the slots.
        const bool dirty = page->dirty != 0;
        if (dirty) --cache->linear_dirty;
        page->place = kPlaceRandom;
        order_insert(cache, page);
        if (dirty) ++cache->random_dirty;
        ++cache_part_moves;
        return 1;
    }
    // Here -1 tells lin_make_space to write and drop the page, since a retry with more memory
    // would be refused again.
    if (random_part_full(cache->random, page->address, set->granularity)) return -1;
    *needed = wanted;
    return 0;
}

}  // namespace

// Binary search for the first slot whose address is not below the given one, or linear_count when
// there is none. With pages at 100, 200 and 300, address 200 gives 1, 250 gives 2 and 400 gives 3.
// It needs sorted slots without null entries.
int lin_find(const SetCache* cache, uint32_t address) {
    int low = 0;
    int high = cache->linear_count;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (cache->linear[middle]->address < address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Finds a page by its exact start address only; an address inside a page gives null.
CachePage* find_cached_page(DataSet* set, uint32_t address) {
    SetCache* cache = random_cache(set);
    if (cache == nullptr) return nullptr;
    if (cache->random != nullptr) {
        if (auto* page = static_cast<CachePage*>(find_node(cache->random, address, set->granularity))) {
            return page;
        }
    }
    const int at = lin_find(cache, address);
    if (at < cache->linear_count && cache->linear[at]->address == address) return cache->linear[at];
    return nullptr;
}

// Moves a page of the random part into the slots, or returns 0 with nothing changed when they are
// full. The ring is not touched, so the page keeps its age. A directory left empty stays;
// free_random_cache drops it.
int random_to_linear(DataSet* set, CachePage* page) {
    SetCache* cache = random_cache(set);
    if (cache->linear_count >= kLinearSlots) return 0;
    int64_t counted = 0;
    del_node(cache->random, page->address, set->granularity, &counted);
    cache_dir_mem_use += static_cast<uint32_t>(counted);
    order_remove(cache, page);
    const int at = lin_find(cache, page->address);
    // Two slots with one address would make lin_find's answer ambiguous.
    QX_CACHE_CHECK(at >= cache->linear_count || cache->linear[at]->address != page->address);
    insert_slot(cache, at, page);
    page->place = kPlaceLinear;
    if (page->dirty) {
        --cache->random_dirty;
        ++cache->linear_dirty;
    }
    ++cache_part_moves;
    return 1;
}

// Hands one dirty page to the write block, its log image first. Callers finish with flush_block,
// which lets neighbouring pages share the block.
int lin_clean_slot(DataSet* set, CachePage* page, int64_t* needed) {
    SetCache* cache = random_cache(set);
    if (rm_state == 2) {  // invariant 8: not even into the write block
        if (tm_global_error == 0) tm_global_error = rm_down_error();
        return 0;
    }
    int must_write = 0;
    if (!log_pending_image(set, page, &must_write, needed)) return 0;
    // The page's last log record is not on disk yet, so its log is flagged before the page's bytes
    // are handed over.
    if (page->log_slot < 2 &&
        page->last_position >= log_disk_position(page->log_slot)) {
        cache->flush_log[page->log_slot] = 1;
    }
    if (!write_block(set, page->address, page_data(page), page->length)) return 0;
    // Reached only after write_block succeeded; on failure the page stays dirty and counted as
    // such.
    count_clean(cache, page);
    return 1;
}

// Frees the page without writing it and leaves a null entry. linear_count is unchanged, so the
// caller must close the gap before the slots are searched again.
void lin_discard_slot(DataSet* set, int slot) {
    SetCache* cache = random_cache(set);
    CachePage* page = cache->linear[slot];
    if (page->dirty) --cache->linear_dirty;
    ring_remove(cache, page);
    free_page(page);
    cache->linear[slot] = nullptr;
}

int flush_linear_below(DataSet* set, int log_slot, int purge, uint32_t limit, int64_t* needed) {
    SetCache* cache = random_cache(set);
    int result = 1;
    for (int i = 0; i < cache->linear_count; ++i) {
        CachePage* page = cache->linear[i];
        if (!page->dirty) continue;
        const bool of_slot = log_slot == kNoLog || page->log_slot == log_slot;
        const bool below = limit == kNoPosition || page->first_position < limit;
        // With limit 500, a page first logged at 480 is written and one at 500 waits. A marked
        // page is written whatever its log or position, because the purge below drops it.
        if ((of_slot && below) || (purge && page->purge_mark)) {
            if (!lin_clean_slot(set, page, needed)) {
                result = 0;
                break;
            }
        }
    }
    // Runs after a failure too, so that pages already counted clean still leave the block.
    if (!flush_block(set)) {
        if (result == 0) *needed = 0;  // the block failed too: no retry
        result = 0;
    }
    // Pages are dropped only once the block is written; until then they remain in the slots.
    if (result && purge) {
        int kept = 0;
        for (int i = 0; i < cache->linear_count; ++i) {
            CachePage* page = cache->linear[i];
            if (page->purge_mark && !page->dirty) {
                lin_discard_slot(set, i);
            } else {
                cache->linear[kept++] = page;
            }
        }
        cache->linear_count = kept;
    }
    return result;
}

int flush_linear_cache(DataSet* set, int log_slot, int purge, int64_t* needed) {
    return flush_linear_below(set, log_slot, purge, kNoPosition, needed);
}

int purge_linear_cache(DataSet* set, int64_t* needed) {
    SetCache* cache = random_cache(set);
    int handled = 0;
    int result = 1;
    for (; handled < cache->linear_count; ++handled) {
        CachePage* page = cache->linear[handled];
        if (page->dirty && !lin_clean_slot(set, page, needed)) {
            result = 0;
            break;
        }
    }
    // If the block cannot be written, no page is dropped.
    if (!flush_block(set)) {
        if (result == 0) *needed = 0;
        return 0;
    }
    // The written pages go; those not handled move to the front.
    for (int i = 0; i < handled; ++i) lin_discard_slot(set, i);
    // If the third of five pages fails, handled is 2: two pages go, three move to the front and
    // the count becomes 3.
    std::memmove(&cache->linear[0], &cache->linear[handled],
                 static_cast<size_t>(cache->linear_count - handled) * sizeof(CachePage*));
    cache->linear_count -= handled;
    return result;
}

void discard_linear_cache(DataSet* set) {
    SetCache* cache = random_cache(set);
    for (int i = 0; i < cache->linear_count; ++i) lin_discard_slot(set, i);
    cache->linear_count = 0;
}

// Empties the slots from `first` on; the pages before it stay. Pages go to the random part where
// possible, which costs no write.
int lin_make_space(DataSet* set, int first, int64_t* needed) {
    SetCache* cache = random_cache(set);
    if (first < 0) first = 0;
    if (first > cache->linear_count) first = cache->linear_count;
    int result = 1;
    int handled = first;
    int kept = first;  // pages that stay in the slots are packed from here
    for (; handled < cache->linear_count; ++handled) {
        CachePage* page = cache->linear[handled];
        int moved = -1;
        if (page->place == kPlaceLinear) {
            moved = linear_to_random(set, cache, page, needed);
            if (moved == 0) {
                result = 0;
                break;
            }
        }
        if (moved == 1) continue;
        // Barred pages, and pages the random part cannot take: written and dropped.
        if (page->dirty && !lin_clean_slot(set, page, needed)) {
            result = 0;
            break;
        }
        lin_discard_slot(set, handled);
    }
    // Only the page that stopped the loop and those after it are left. With first 2, six pages and
    // a stop at 4, entries 4 and 5 move to 2 and 3 and the count becomes 4.
    for (int i = handled; i < cache->linear_count; ++i) cache->linear[kept++] = cache->linear[i];
    cache->linear_count = kept;
    if (!flush_block(set)) {
        if (result == 0) *needed = 0;
        result = 0;
    }
    return result;
}

// Writes the page together with the other dirty linear pages of its log. A random page must enter
// the slots first, since the flush walks only those.
int clean_slot(DataSet* set, CachePage* page, int64_t* needed) {
    SetCache* cache = random_cache(set);
    if (page->place == kPlaceRandom) {
        // Making room cannot free the page itself, as it is still in the random part.
        if (cache->linear_count > kLinearReorganise && !lin_make_space(set, kLinearKept, needed)) {
            return 0;
        }
        if (!random_to_linear(set, page)) {
            tm_global_error = kInternalError;
            return 0;
        }
    }
    return flush_linear_cache(set, page->log_slot, 0, needed);
}

}  // namespace qx
