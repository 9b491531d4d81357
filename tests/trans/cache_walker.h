// Walks every cached structure and compares it with the cache's counters and
// invariants: the bytes held (pages with their pending before images), the dirty
// bytes and counts, the sorted and disjoint linear slots, each page in one part and
// in its set's ring. Returns "" when all agree, else what differs.
#pragma once

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trans/cache/page_cache.h"
#include "trans/ehash.h"
#include "trans/sets/data_set.h"
#include "trans/undo/before_images.h"

namespace qx::test {

// Recomputes the cache's totals from the structures themselves and sets them against the global
// counters. For each set it first gathers the pages from the linear slots and the random part's
// leaves, then follows the ring, which must reach exactly those pages. Bytes are summed over the
// ring, so a page missing from it also shows up as a difference in the totals. Faults accumulate
// in one string instead of ending the walk, and nothing in the cache is changed.
inline std::string walk_cache() {
    std::ostringstream fault;
    // The write block counts at its full size as soon as its buffer exists, however little it
    // holds.
    uint64_t allocated = block_buffer != nullptr ? kWriteBlockSize : 0;
    uint64_t directory = 0;
    uint64_t dirty_bytes = 0;
    for (DataSet* set = next_set(0); set != nullptr; set = next_set(set->set_id)) {
        if (set->cache == nullptr) continue;
        if (set->file == nullptr) fault << "set " << set->set_id << " has a cache but no file; ";
        // A sequential cache has no slots, leaves or ring to check: it adds its record buffer and
        // header to the held bytes and nothing to the directory.
        if (set->cache_method == kCacheSequential) {
            auto* seq = static_cast<SequentialCache*>(set->cache);
            allocated += seq->record_bytes + seq->header_length;
            continue;
        }
        auto* cache = static_cast<SetCache*>(set->cache);
        directory += sizeof(SetCache);
        std::set<CachePage*> in_parts;
        int linear_dirty = 0;
        for (int i = 0; i < cache->linear_count; ++i) {
            CachePage* page = cache->linear[i];
            if (page->place == kPlaceRandom) fault << "linear page with place 0; ";
            if (i > 0) {
                CachePage* before = cache->linear[i - 1];
                if (before->address >= page->address) fault << "linear slots out of order; ";
                // The sum is taken in 64 bits so that an end beyond 4294967295 can't wrap to a
                // small number and hide an overlap. Touching pages are fine: address 0 with length
                // 4096 may be followed by address 4096.
                if (uint64_t{before->address} + before->length > page->address) {
                    fault << "linear pages overlap at " << page->address << "; ";
                }
            }
            if (!in_parts.insert(page).second) fault << "page twice in the slots; ";
            linear_dirty += page->dirty;
        }
        int random_dirty = 0;
        if (cache->random != nullptr) {
            EhashScan scan;
            begin_ehash_scan(&scan, cache->random);
            directory += ehash_dir_size(cache->random->depth);
            for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr; leaf = next_ehash_leaf(&scan)) {
                directory += sizeof(EhashLeaf);
                for (int k = 0; k < leaf->count; ++k) {
                    auto* page = static_cast<CachePage*>(leaf->entries[k]);
                    if (page->place != kPlaceRandom) fault << "random page with place " << int{page->place} << "; ";
                    // The insert also fails for a page that two leaf entries hold, not just for
                    // one already seen in the slots.
                    if (!in_parts.insert(page).second) fault << "page in both parts; ";
                    random_dirty += page->dirty;
                }
            }
            end_ehash_scan(&scan);
        }
        if (linear_dirty != cache->linear_dirty) {
            fault << "linear dirty " << cache->linear_dirty << " but " << linear_dirty << " found; ";
        }
        // Compared even without a random part, where the counter must be 0.
        if (random_dirty != cache->random_dirty) {
            fault << "random dirty " << cache->random_dirty << " but " << random_dirty << " found; ";
        }
        size_t in_ring = 0;
        if (CachePage* page = cache->ring) {
            do {
                ++in_ring;
                if (!in_parts.count(page)) fault << "ring page in no part; ";
                if (page->ring_next->ring_previous != page) fault << "broken ring link; ";
                if (page->set_id != set->set_id) fault << "page of another set; ";
                if (page->block_bytes != kPageHeader + page->length) {
                    // A cut page may keep its larger block; never a smaller one.
                    if (page->block_bytes < kPageHeader + page->length) fault << "block too small; ";
                }
                allocated += page->block_bytes;
                if (const auto* image = static_cast<const BeforeImage*>(page->before_image)) {
                    allocated += image->block_bytes;
                    if (image->page != page) fault << "an image of another page; ";
                }
                // A dirty page counts with its whole block, but its before image does not.
                if (page->dirty) dirty_bytes += page->block_bytes;
                if (!page->dirty && (page->log_slot != kNoLog || page->first_position != kNoFirstPosition)) {
                    fault << "clean page with log state; ";
                }
                // The bound ends the walk of a ring that never comes back to its head. With 3
                // pages in the parts it stops after 4 steps at the latest, and the count of 4 is
                // then reported below.
                page = page->ring_next;
            } while (page != cache->ring && in_ring <= in_parts.size());
        }
        if (in_ring != in_parts.size()) {
            fault << "ring holds " << in_ring << " pages, parts " << in_parts.size() << "; ";
        }
    }
    // The global counters span all sets, so they can be compared only after the last one.
    if (allocated != cache_allocated) {
        fault << "cache_allocated " << cache_allocated << " but " << allocated << " held; ";
    }
    if (directory != cache_dir_mem_use) {
        fault << "cache_dir_mem_use " << cache_dir_mem_use << " but " << directory << " held; ";
    }
    if (dirty_bytes != cache_mem_dirty) {
        fault << "cache_mem_dirty " << cache_mem_dirty << " but " << dirty_bytes << " dirty; ";
    }
    if (manipulating_cache != 0) fault << "manipulating_cache left at " << manipulating_cache << "; ";
    // The block's buffer may stay allocated, but no bytes may be waiting in it.
    if (block_size != 0) fault << "write block left with " << block_size << " bytes; ";
    return fault.str();
}

// The addresses of a set's pages in ring order from the head (least recently used),
// divided by `unit`.
inline std::vector<uint32_t> ring_order(const SetCache* cache, uint32_t unit) {
    std::vector<uint32_t> order;
    // An empty ring gives an empty list. Unlike the walk above, this loop has no bound, so the
    // ring must lead back to its head.
    if (CachePage* page = cache->ring) {
        do {
            // The division drops the remainder and needs a nonzero unit: with unit 4096, address
            // 8192 gives 2.
            order.push_back(page->address / unit);
            page = page->ring_next;
        } while (page != cache->ring);
    }
    return order;
}

}  // namespace qx::test
