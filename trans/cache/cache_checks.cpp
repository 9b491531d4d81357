// Test builds: the whole structure of the cache checked against invariant 4 of
// page_cache.h after every cache operation of a test that asks for it.
#include "trans/cache/cache_internal.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

#include <cstdio>

#include "trans/ehash.h"
#include "trans/sets/data_set.h"

namespace qx {

bool cache_checks_each_operation = false;

namespace {

uint64_t end_of(const CachePage* page) {
    return static_cast<uint64_t>(page->address) + page->length;
}

// A failed check with the set and the pages concerned in its text.
void broken(const char* what, const DataSet* set, const CachePage* page, const CachePage* other) {
    char text[256];
    std::snprintf(text, sizeof(text), "%s: set %u, page %u (+%u)%s, page %u (+%u)", what, set->set_id,
                  page != nullptr ? page->address : 0, page != nullptr ? page->length : 0,
                  other != nullptr ? " and" : "", other != nullptr ? other->address : 0,
                  other != nullptr ? other->length : 0);
    cache_check_failed(text, "trans/cache/cache_checks.cpp", __LINE__);
}

// One walk over all pages of a set in address order: the random part's order merged
// with the linear slots. Each random page must be found at its address by the
// directory; no page may reach into the next.
struct Walk {
    DataSet* set;
    SetCache* cache;
    int linear_at = 0;
    const CachePage* previous = nullptr;
    int32_t random_pages = 0;
    int32_t random_dirty = 0;
    uint32_t last_random = 0;
};

void next_page(Walk* w, const CachePage* page) {
    if (w->previous != nullptr && end_of(w->previous) > page->address) {
        broken("pages overlap", w->set, w->previous, page);
    }
    w->previous = page;
}

void walk_random(Walk* w, const CachePage* page) {
    if (page == nullptr) return;
    walk_random(w, page->order_left);
    if (page->place != kPlaceRandom) broken("a page in the random order is not random", w->set, page, nullptr);
    if (w->random_pages > 0 && page->address <= w->last_random) {
        broken("the random order is out of order", w->set, page, nullptr);
    }
    if (w->cache->random == nullptr || find_node(w->cache->random, page->address, w->set->granularity) != page) {
        broken("a page in the random order is not found at its address", w->set, page, nullptr);
    }
    while (w->linear_at < w->cache->linear_count && w->cache->linear[w->linear_at]->address < page->address) {
        next_page(w, w->cache->linear[w->linear_at++]);
    }
    next_page(w, page);
    ++w->random_pages;
    w->random_dirty += page->dirty;
    w->last_random = page->address;
    walk_random(w, page->order_right);
}

void check_set(DataSet* set, SetCache* cache) {
    int32_t linear_dirty = 0;
    for (int i = 0; i < cache->linear_count; ++i) {
        CachePage* page = cache->linear[i];
        if (page->place == kPlaceRandom) broken("a linear page has place 0", set, page, nullptr);
        if (i > 0 && cache->linear[i - 1]->address >= page->address) {
            broken("linear pages out of order", set, cache->linear[i - 1], page);
        }
        linear_dirty += page->dirty;
    }
    if (linear_dirty != cache->linear_dirty) broken("linear dirty count", set, nullptr, nullptr);
    Walk w{set, cache};
    walk_random(&w, cache->random_order);
    while (w.linear_at < cache->linear_count) next_page(&w, cache->linear[w.linear_at++]);
    if (w.random_pages != random_count(cache)) broken("random order and directory differ in count", set, nullptr, nullptr);
    if (w.random_dirty != cache->random_dirty) broken("random dirty count", set, nullptr, nullptr);
    const int32_t pages = cache->linear_count + w.random_pages;
    int32_t in_ring = 0;
    if (CachePage* page = cache->ring) {
        do {
            ++in_ring;
            if (page->set_id != set->set_id || page->ring_next->ring_previous != page) {
                broken("the page ring is broken", set, page, nullptr);
            }
            page = page->ring_next;
        } while (page != cache->ring && in_ring <= pages);
    }
    if (in_ring != pages) broken("the ring holds other pages than the parts", set, nullptr, nullptr);
}

}  // namespace

void check_cache_structure() {
    for (DataSet* set = next_set(0); set != nullptr; set = next_set(set->set_id)) {
        if (SetCache* cache = random_cache(set)) check_set(set, cache);
    }
}

}  // namespace qx

#endif
