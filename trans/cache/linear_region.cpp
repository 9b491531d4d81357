// Finding or building the linear page of exactly one request, resolving overlaps
// with cached pages of other lengths (invariant 4 of page_cache.h): the region is
// scanned, the new page filled from the cached bytes and the file, and the old
// pages cut back to what lies outside the request.
#include <cstring>

#include "common/base/result_code.h"
#include "trans/cache/cache_internal.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

uint64_t end_of(const CachePage* page) {
    return static_cast<uint64_t>(page->address) + page->length;
}

// A new or grown linear page never overlaps a page of the random part (invariant 4):
// find_or_read moved every random page the request overlaps into the slots first.
void check_no_random_overlap(SetCache* cache, uint32_t address, uint32_t length) {
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    QX_CACHE_CHECK(order_overlapping(cache, address, length) == nullptr);
#else
    (void)cache;
    (void)address;
    (void)length;
#endif
}

// Keeps [from, from + length) of the page's data as the whole page; the block is
// given back to the new length when the heap allows. The page leaves the ring
// while it may move, and comes back barred and most recently used.
CachePage* cut_page(SetCache* cache, CachePage* page, uint32_t from, uint32_t length) {
    ring_remove(cache, page);
    if (from > 0) std::memmove(page_data(page), page_data(page) + from, length);
    page->address += from;
    page->length = length;
    const uint32_t old_bytes = page->block_bytes;
    const uint32_t new_bytes = page_block_bytes(kPageHeader + length);
    if (CachePage* moved = page_block_resize(page, new_bytes, kPageHeader + length)) {
        page = moved;
        page->block_bytes = new_bytes;
        cache_allocated -= old_bytes - new_bytes;
        if (page->dirty) cache_mem_dirty -= old_bytes - new_bytes;
    }
    ++cache_version;
    ++page_version;
    page->place = kPlaceBarred;
    ring_add_newest(cache, page);
    return page;
}

// Grows a linear page in place to n bytes, reading the added bytes from the file.
CachePage* grow_page(DataSet* set, SetCache* cache, int at, uint32_t n, int64_t* needed) {
    CachePage* page = cache->linear[at];
    const uint32_t m = page->length;
    const uint32_t old_bytes = page->block_bytes;
    const uint64_t new_bytes = page_block_bytes(kPageHeader + static_cast<uint64_t>(n));
    if (new_bytes > kMaxPageBlock || (new_bytes > old_bytes && !cache_budget_allows(new_bytes - old_bytes))) {
        *needed = static_cast<int64_t>(new_bytes);
        return nullptr;
    }
    ring_remove(cache, page);
    CachePage* grown = page_block_resize(page, new_bytes, kPageHeader + m);
    if (grown == nullptr) {
        ring_add_newest(cache, page);
        *needed = static_cast<int64_t>(new_bytes);
        return nullptr;
    }
    if (grown != page) {  // grown where it was, its pointers stay good
        ++cache_version;
        ++page_version;
    }
    page = grown;
    cache->linear[at] = page;
    page->block_bytes = static_cast<uint32_t>(new_bytes);
    cache_allocated += page->block_bytes - old_bytes;
    if (page->dirty) cache_mem_dirty += page->block_bytes - old_bytes;
    ring_add_newest(cache, page);
    if (read_set_bytes(set, page->address + m, page_data(page) + m, n - m) != 0) return nullptr;
    page->length = n;
    return page;
}

// Logs the pending image of a page about to be rebuilt; writes the set's dirty
// linear pages when the log asks for it.
int settle_image(DataSet* set, CachePage* page, int64_t* needed) {
    int must_write = 0;
    if (!log_pending_image(set, page, &must_write, needed)) return 0;
    return must_write ? flush_linear_cache(set, kNoLog, 0, needed) : 1;
}

// Cuts or drops the old pages [first, last) around the new page's range and
// inserts the new page in their place.
void free_region(DataSet* set, SetCache* cache, int first, int last, CachePage* fresh) {
    const uint32_t a = fresh->address;
    const uint64_t end = static_cast<uint64_t>(a) + fresh->length;
    CachePage* front = nullptr;
    CachePage* back = nullptr;
    for (int k = first; k < last; ++k) {
        CachePage* page = cache->linear[k];
        if (page->address < a) {
            // Covering the range and more on both sides, it keeps its front only.
            front = cut_page(cache, page, 0, a - page->address);
        } else if (end_of(page) > end) {
            back = cut_page(cache, page, static_cast<uint32_t>(end - page->address),
                            static_cast<uint32_t>(end_of(page) - end));
        } else {
            lin_discard_slot(set, k);
        }
    }
    // Close the region: [front] fresh [back].
    const int tail = cache->linear_count - last;
    CachePage* keep[3];
    int n = 0;
    if (front != nullptr) keep[n++] = front;
    keep[n++] = fresh;
    if (back != nullptr) keep[n++] = back;
    std::memmove(&cache->linear[first + n], &cache->linear[last],
                 static_cast<size_t>(tail) * sizeof(CachePage*));
    for (int i = 0; i < n; ++i) cache->linear[first + i] = keep[i];
    cache->linear_count = first + n + tail;
}

}  // namespace

CachePage* lin_get(DataSet* set, uint32_t a, uint32_t n, int blank, int64_t* needed) {
    SetCache* cache = random_cache(set);
    if (cache == nullptr) {
        tm_global_error = kInternalError;
        return nullptr;
    }
    if (cache->linear_count >= kLinearSlots) {
        *needed = 1;
        return nullptr;
    }
    const uint64_t end = static_cast<uint64_t>(a) + n;
    int at = lin_find(cache, a);
    CachePage* exact =
        at < cache->linear_count && cache->linear[at]->address == a ? cache->linear[at] : nullptr;
    if (exact != nullptr) {
        const uint32_t m = exact->length;
        if (n == m || (n < m && exact->place == kPlaceLinear)) {
            exact->place = kPlaceLinear;
            ++cache_hit;
            return exact;
        }
        if (n < m) {
            // A barred page cut short: a new page takes its first n bytes and state.
            if (!settle_image(set, exact, needed)) return nullptr;
            CachePage* fresh = alloc_page(set, a, n, needed);
            if (fresh == nullptr) return nullptr;
            std::memcpy(page_data(fresh), page_data(exact), n);
            fresh->log_slot = exact->log_slot;
            fresh->first_position = exact->first_position;
            fresh->last_position = exact->last_position;
            if (exact->dirty) count_dirty(cache, fresh);
            ++cache_hit;
            free_region(set, cache, at, at + 1, fresh);
            ring_add_newest(cache, fresh);
            return fresh;
        }
        const bool room = at + 1 >= cache->linear_count || cache->linear[at + 1]->address >= end;
        if (exact->place == kPlaceLinear && room) {
            check_no_random_overlap(cache, a, n);
            if (!settle_image(set, exact, needed)) return nullptr;
            return grow_page(set, cache, at, n, needed);
        }
    }
    check_no_random_overlap(cache, a, n);
    // Scan the region from the page before a.
    int first = at;
    if (at > 0 && end_of(cache->linear[at - 1]) > a) first = at - 1;
    int last = first;
    bool dirty = false;
    int gaps = 0;
    uint64_t covered = a;
    while (last < cache->linear_count && cache->linear[last]->address < end) {
        CachePage* page = cache->linear[last++];
        if (page->address > covered) ++gaps;
        if (end_of(page) > covered) covered = end_of(page);
        dirty = dirty || page->dirty;
    }
    if (covered < end) ++gaps;
    if (dirty && !flush_linear_cache(set, kNoLog, 0, needed)) return nullptr;
    CachePage* fresh = alloc_page(set, a, n, needed);
    if (fresh == nullptr) return nullptr;
    uint8_t* data = page_data(fresh);
    ResultCode code = 0;
    if (gaps >= 2 && !blank) {
        ++cache_miss;
        code = read_set_bytes(set, a, data, n);
    } else {
        if (!blank) ++(gaps == 0 ? cache_hit : cache_miss);
        uint64_t at_byte = a;
        for (int k = first; k < last && code == 0; ++k) {
            CachePage* page = cache->linear[k];
            const uint64_t from = page->address > a ? page->address : a;
            const uint64_t to = end_of(page) < end ? end_of(page) : end;
            if (from > at_byte) {
                const uint32_t gap = static_cast<uint32_t>(from - at_byte);
                if (blank) {
                    std::memset(data + (at_byte - a), 0, gap);
                } else {
                    code = read_set_bytes(set, static_cast<uint32_t>(at_byte), data + (at_byte - a), gap);
                }
            }
            std::memcpy(data + (from - a), page_data(page) + (from - page->address),
                        static_cast<size_t>(to - from));
            at_byte = to;
        }
        if (code == 0 && at_byte < end) {
            const uint32_t gap = static_cast<uint32_t>(end - at_byte);
            if (blank) {
                std::memset(data + (at_byte - a), 0, gap);
            } else {
                code = read_set_bytes(set, static_cast<uint32_t>(at_byte), data + (at_byte - a), gap);
            }
        }
    }
    if (code != 0) {
        free_page(fresh);
        *needed = 0;
        return nullptr;
    }
    free_region(set, cache, first, last, fresh);
    ring_add_newest(cache, fresh);
    return fresh;
}

}  // namespace qx
