// The random part's pages in address order (invariant 4 of page_cache.h). The
// EhashDirectory finds a page by its exact address only; a request that starts inside
// a page, or covers pages at other addresses, finds them here. The order is a treap
// linked through the pages themselves (order_left, order_right), so it costs no
// memory of its own; a page's priority is a hash of its address, which does not
// change while the page is in the random part.
#include <cstdint>

#include "trans/cache/cache_internal.h"

namespace qx {

namespace {

uint32_t priority(const CachePage* page) {
    uint32_t h = page->address ^ 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// Whether a ranks above b in the heap order; addresses are distinct, so ties of the
// hash are broken by them.
bool above(const CachePage* a, const CachePage* b) {
    const uint32_t pa = priority(a);
    const uint32_t pb = priority(b);
    return pa != pb ? pa > pb : a->address < b->address;
}

// Splits the tree into the pages below the address and those at or after it.
void split(CachePage* tree, uint32_t address, CachePage** below, CachePage** rest) {
    if (tree == nullptr) {
        *below = *rest = nullptr;
        return;
    }
    if (tree->address < address) {
        split(tree->order_right, address, &tree->order_right, rest);
        *below = tree;
    } else {
        split(tree->order_left, address, below, &tree->order_left);
        *rest = tree;
    }
}

// Joins two trees whose every address of the first lies below every one of the second.
CachePage* join(CachePage* low, CachePage* high) {
    if (low == nullptr) return high;
    if (high == nullptr) return low;
    if (above(low, high)) {
        low->order_right = join(low->order_right, high);
        return low;
    }
    high->order_left = join(low, high->order_left);
    return high;
}

CachePage* insert(CachePage* tree, CachePage* page) {
    if (tree == nullptr) return page;
    if (above(page, tree)) {
        split(tree, page->address, &page->order_left, &page->order_right);
        return page;
    }
    if (page->address < tree->address) {
        tree->order_left = insert(tree->order_left, page);
    } else {
        tree->order_right = insert(tree->order_right, page);
    }
    return tree;
}

CachePage* remove(CachePage* tree, const CachePage* page, bool* found) {
    if (tree == nullptr) return nullptr;
    if (tree == page) {
        *found = true;
        return join(tree->order_left, tree->order_right);
    }
    if (page->address < tree->address) {
        tree->order_left = remove(tree->order_left, page, found);
    } else {
        tree->order_right = remove(tree->order_right, page, found);
    }
    return tree;
}

}  // namespace

void order_insert(SetCache* cache, CachePage* page) {
    page->order_left = page->order_right = nullptr;
    cache->random_order = insert(cache->random_order, page);
}

void order_remove(SetCache* cache, CachePage* page) {
    bool found = false;
    cache->random_order = remove(cache->random_order, page, &found);
    QX_CACHE_CHECK(found);
    page->order_left = page->order_right = nullptr;
}

CachePage* order_below(const SetCache* cache, uint64_t end) {
    CachePage* best = nullptr;
    for (CachePage* at = cache->random_order; at != nullptr;) {
        if (at->address < end) {
            best = at;
            at = at->order_right;
        } else {
            at = at->order_left;
        }
    }
    return best;
}

CachePage* order_overlapping(const SetCache* cache, uint32_t address, uint32_t length) {
    const uint64_t end = static_cast<uint64_t>(address) + length;
    CachePage* page = order_below(cache, end);
    // Pages of a set never overlap (invariant 4): the last one starting below the end
    // is the only one that can reach past the address.
    if (page == nullptr || static_cast<uint64_t>(page->address) + page->length <= address) return nullptr;
    return page;
}

CachePage* order_from(const SetCache* cache, uint64_t from) {
    CachePage* best = nullptr;
    for (CachePage* at = cache->random_order; at != nullptr;) {
        if (at->address >= from) {
            best = at;
            at = at->order_left;
        } else {
            at = at->order_right;
        }
    }
    return best;
}

}  // namespace qx
