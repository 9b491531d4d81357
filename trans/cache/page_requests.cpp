// The page requests of storage code: fetch, blank, write, dirty and purge, each a
// retry loop around one attempt (page_cache.h invariants 2 and 7).
#include <bit>
#include <cstring>

#include "common/base/result_code.h"
#include "trans/cache/cache_internal.h"
#include "trans/ehash.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

namespace {

// A request's rounded length; 0 with 52675 when it passes the 32-bit file range.
uint32_t rounded_length(const DataSet* set, uint32_t address, uint32_t length) {
    const uint64_t unit = uint64_t{1} << set->granularity;
    const uint64_t rounded = (static_cast<uint64_t>(length) + unit - 1) / unit * unit;
    if (length == 0 || static_cast<uint64_t>(address) + rounded > UINT32_MAX) {
        tm_global_error = kInternalError;
        return 0;
    }
    return static_cast<uint32_t>(rounded);
}

// Moves the random pages that overlap the request into the linear slots, where
// lin_get resolves the overlap (invariant 4: one address, one page). When the slots
// would leave lin_get no room, the pages moved so far are written if dirty and
// dropped, and the rest follow. 1, or 0 with *needed or the manager's error.
int take_random_overlaps(DataSet* set, uint32_t address, uint32_t length, int64_t* needed) {
    SetCache* cache = random_cache(set);
    const uint64_t end = static_cast<uint64_t>(address) + length;
    while (CachePage* page = order_overlapping(cache, address, length)) {
        if (cache->linear_count >= kLinearSlots - 1) {
            int marked = 0;
            for (int i = 0; i < cache->linear_count; ++i) {
                CachePage* slot = cache->linear[i];
                if (slot->address < end && static_cast<uint64_t>(slot->address) + slot->length > address) {
                    slot->purge_mark = 1;
                    ++marked;
                }
            }
            const int written = marked > 0 && flush_linear_cache(set, kNoLog, 1, needed);
            for (int i = 0; i < cache->linear_count; ++i) cache->linear[i]->purge_mark = 0;
            if (!written) {
                if (marked == 0) tm_global_error = kInternalError;
                return 0;
            }
            continue;
        }
        if (!random_to_linear(set, page)) {
            tm_global_error = kInternalError;
            return 0;
        }
    }
    return 1;
}

// Whether a linear page starts at the address and holds the request: then no random
// page overlaps it (invariant 4) and the random part's order need not be searched.
bool linear_covers(const SetCache* cache, uint32_t address, uint32_t length) {
    const int at = lin_find(cache, address);
    if (at >= cache->linear_count) return false;
    const CachePage* page = cache->linear[at];
    return page->address == address && page->length >= length;
}

// Multiplicative hashing of the granule number: items of one size at a regular
// stride (a tree's nodes) spread over all rows.
FoundPage* found_row(SetCache* cache, const DataSet* set, uint32_t address) {
    static_assert((kFoundRows & (kFoundRows - 1)) == 0 && kFoundRows > 1);
    constexpr int kRowBits = std::countr_zero(static_cast<unsigned>(kFoundRows));
    const uint32_t granule = address >> set->granularity;
    return cache->found[(granule * 0x9E3779B1u) >> (32 - kRowBits)];
}

// The page the row found earlier for the request, or null: one that nothing freed or
// moved since (page_version), at the address and holding the length, in the random
// part or a linear slot (a barred one is cut or changes place, so it is looked up
// again). Found again in the second way by a later fetch, it moves to the first.
CachePage* found_again(SetCache* cache, FoundPage* row, uint32_t address, uint32_t length) {
    for (int way = 0; way < kFoundWays; ++way) {
        const FoundPage found = row[way];
        if (found.address != address || found.page == nullptr || found.version != page_version) continue;
        CachePage* page = found.page;
        if (page->length < length || page->place == kPlaceBarred) continue;
        if (way > 0 && address != cache->found_last) {
            row[way] = row[0];
            row[0] = found;
        }
        return page;
    }
    return nullptr;
}

// A page the directory or the linear slots gave: the first way when it holds nothing
// current, else the second.
void remember_found(SetCache* cache, FoundPage* row, CachePage* page) {
    const bool first_free = row[0].page == nullptr || row[0].version != page_version;
    row[first_free ? 0 : 1] = FoundPage{page, page->address, page_version};
    cache->found_last = page->address;
}

// The request's use of its page: a read marks it referenced, a write or a blank makes
// it the newest (page_cache.h invariant 9).
enum class Use { kRead, kWrite, kBlank };

void mark_used(SetCache* cache, CachePage* page, Use use) {
    if (use == Use::kRead) {
        ring_touch(cache, page);
    } else {
        ring_make_newest(cache, page);
    }
}

// The page of a random set for the request: a random page at the address of at least
// the length, else the linear page of exactly the request (lin_get), the random pages
// it overlaps moved to the linear slots first.
CachePage* find_or_read(DataSet* set, uint32_t address, uint32_t length, Use use,
                        int64_t* needed) {
    const int blank = use == Use::kBlank ? 1 : 0;
    if (!cu_new_page_cache(set, needed)) return nullptr;
    SetCache* cache = random_cache(set);
    if (cache->linear_count > kLinearReorganise && !lin_make_space(set, kLinearKept, needed)) {
        return nullptr;
    }
    FoundPage* row = found_row(cache, set, address);
    if (!blank) {
        if (CachePage* page = found_again(cache, row, address, length)) {
            ++cache_hit;
            mark_used(cache, page, use);
            return page;
        }
    }
    CachePage* page = nullptr;
    if (cache->random != nullptr && !blank) {
        ++cache_lookups;
        page = static_cast<CachePage*>(find_node(cache->random, address, set->granularity));
        if (page != nullptr && page->length < length) page = nullptr;
        if (page != nullptr) {
            ++cache_hit;
            mark_used(cache, page, use);
        }
    }
    // A blank never makes a second page at an address the random part holds either.
    if (page == nullptr) {
        if (cache->random != nullptr && !linear_covers(cache, address, length) &&
            !take_random_overlaps(set, address, length, needed)) {
            return nullptr;
        }
        page = lin_get(set, address, length, blank, needed);
        if (page == nullptr) return nullptr;
        mark_used(cache, page, use);
    }
    // Stamped after the lookups above, which may have moved or freed pages.
    if (blank) {
        for (int way = 0; way < kFoundWays; ++way) row[way].page = nullptr;
    } else {
        remember_found(cache, row, page);
    }
    return page;
}

}  // namespace

uint8_t* cm_fetch(DataSet* set, uint32_t address, uint32_t length) {
    uint32_t held = 0;
    return cm_fetch_held(set, address, length, &held);
}

uint8_t* cm_fetch_held(DataSet* set, uint32_t address, uint32_t length, uint32_t* held) {
    *held = 0;
    if (!touch_set_file(set)) return nullptr;
    uint8_t* result = nullptr;
    if (set->cache_method == kCacheSequential) {
        run_cache_operation(set, [&](int64_t* needed) {
            result = cm_seq_fetch(set, address, length, needed);
            return result != nullptr;
        });
        if (result != nullptr) *held = length;
        return result;
    }
    const uint32_t rounded = rounded_length(set, address, length);
    if (rounded == 0) return nullptr;
    run_cache_operation(set, [&](int64_t* needed) {
        CachePage* page = find_or_read(set, address, rounded, Use::kRead, needed);
        result = page != nullptr ? page_data(page) : nullptr;
        *held = page != nullptr ? page->length : 0;
        return result != nullptr;
    });
    return result;
}

uint8_t* cm_blank(DataSet* set, uint32_t address, uint32_t length) {
    if (!touch_set_file(set)) return nullptr;
    uint8_t* result = nullptr;
    if (set->cache_method == kCacheSequential) {
        run_cache_operation(set, [&](int64_t* needed) {
            result = cm_seq_blank(set, address, length, needed);
            return result != nullptr;
        });
        return result;
    }
    const uint32_t rounded = rounded_length(set, address, length);
    if (rounded == 0) return nullptr;
    run_cache_operation(set, [&](int64_t* needed) {
        CachePage* page = find_or_read(set, address, rounded, Use::kBlank, needed);
        result = page != nullptr ? page_data(page) : nullptr;
        return result != nullptr;
    });
    return result;
}

namespace {

// cm_write; a page a fetch gave (its data) while page_version is `version` is written
// without being looked up again when it still starts at the address and holds the
// request in a place a lookup would find it.
int write_request(DataSet* set, uint32_t address, uint8_t* fetched, uint32_t version, uint8_t log_slot,
                  uint32_t position, const void* source, uint32_t length) {
    if (!touch_set_file(set)) return 0;
    if (set->cache_method == kCacheSequential) {
        return run_cache_operation(set, [&](int64_t* needed) {
            return cm_seq_write(set, address, source, length, needed) != 0;
        }) ? 1 : 0;
    }
    const uint32_t rounded = rounded_length(set, address, length);
    if (rounded == 0) return 0;
    CachePage* kept = fetched != nullptr ? reinterpret_cast<CachePage*>(fetched - kPageHeader) : nullptr;
    return run_cache_operation(set, [&](int64_t* needed) {
        CachePage* page = nullptr;
        if (kept != nullptr && version == page_version && kept->address == address && kept->length >= rounded &&
            kept->place != kPlaceBarred) {
            ++cache_hit;
            page = kept;
            mark_used(random_cache(set), page, Use::kWrite);
        } else {
            page = find_or_read(set, address, rounded, Use::kWrite, needed);
        }
        if (page == nullptr) return false;
        const bool other_slot = page->dirty && page->log_slot != kNoLog && log_slot != kNoLog &&
                                page->log_slot != log_slot;
        if (other_slot) {
            // Invariant 2: the page's changes under the other log go to the file first.
            if (!clean_slot(set, page, needed)) return false;
            page = find_cached_page(set, address);
            if (page == nullptr) {
                tm_global_error = kInternalError;
                return false;
            }
        }
        mark_page_dirty(random_cache(set), page, log_slot, position);
        std::memcpy(page_data(page), source, length);
        return true;
    }) ? 1 : 0;
}

}  // namespace

int cm_write(DataSet* set, uint32_t address, uint8_t log_slot, uint32_t position,
             const void* source, uint32_t length) {
    return write_request(set, address, nullptr, 0, log_slot, position, source, length);
}

int cm_write_fetched(DataSet* set, uint32_t address, uint8_t* fetched, uint32_t version, uint8_t log_slot,
                     uint32_t position, const void* source, uint32_t length) {
    return write_request(set, address, fetched, version, log_slot, position, source, length);
}

int cm_dirty(DataSet* set, uint32_t address, uint8_t log_slot, uint32_t position) {
    if (set->cache == nullptr) return 1;
    if (set->cache_method == kCacheSequential) {
        cm_seq_dirty(set, address);
        return 1;
    }
    return run_cache_operation(set, [&](int64_t* needed) {
        CachePage* page = find_cached_page(set, address);
        if (page == nullptr) return true;
        const bool other_slot = page->dirty && page->log_slot != kNoLog && log_slot != kNoLog &&
                                page->log_slot != log_slot;
        if (other_slot) {
            if (!clean_slot(set, page, needed)) return false;
            page = find_cached_page(set, address);
            if (page == nullptr) return true;
        }
        // Read last and changed now: the newest, where flushes look first.
        if (page->referenced) ring_make_newest(random_cache(set), page);
        mark_page_dirty(random_cache(set), page, log_slot, position);
        return true;
    }) ? 1 : 0;
}

void cm_prefetch(DataSet* set, uint32_t address, int stage) {
    const SetCache* cache = random_cache(set);
    if (cache == nullptr || cache->random == nullptr) return;
    const void* page = ehash_prefetch(cache->random, address, set->granularity, stage);
    if (page == nullptr) return;
    // The header (the length the fetch checks) and the item's head and first bytes.
    for (size_t line = 0; line < kPageHeader + 128; line += 64) __builtin_prefetch(static_cast<const char*>(page) + line);
}

ResultCode cm_purge(DataSet* set, uint32_t address) {
    if (set->cache == nullptr || set->cache_method == kCacheSequential) return 0;
    const bool done = run_cache_operation(set, [&](int64_t* needed) {
        SetCache* cache = random_cache(set);
        CachePage* page = find_cached_page(set, address);
        if (page == nullptr) return true;
        if (page->place == kPlaceRandom) {
            if (cache->linear_count >= kLinearSlots && !lin_make_space(set, kLinearKept, needed)) {
                return false;
            }
            if (!random_to_linear(set, page)) {
                tm_global_error = kInternalError;
                return false;
            }
        }
        page->place = kPlaceBarred;
        return true;
    });
    return done ? ResultCode{0} : tm_global_error;
}

void CountRecordsCached(const DataSet* set, uint32_t* cached, uint32_t* dirty) {
    *cached = 0;
    *dirty = 0;
    if (set == nullptr || set->cache_method != kCacheRandom || set->cache == nullptr) return;
    const auto* cache = static_cast<const SetCache*>(set->cache);
    *cached = static_cast<uint32_t>(cache->linear_count + random_count(cache));
    *dirty = static_cast<uint32_t>(cache->linear_dirty + cache->random_dirty);
}

}  // namespace qx
