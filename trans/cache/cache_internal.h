// What the files of the page cache share among themselves: page memory and rings,
// the linear slots and the write block, the sequential method and the purge
// stages. Each function that may run short of memory reports the bytes it needed
// through *needed for the caller's retry loop; the invariants are page_cache.h's.
#pragma once

#include <cstdint>

#include "trans/cache/page_cache.h"

namespace qx {

// ---- Memory and rings (cache_pages) -----------------------------------------------

bool cache_budget_allows(uint64_t bytes);
// A clean page of the set at the address, not in any part or ring yet; null with
// *needed.
CachePage* alloc_page(DataSet* set, uint32_t address, uint32_t length, int64_t* needed);
// Frees a page that is in no part (its pending image, counters, cache_version).
void free_page(CachePage* page);
void count_dirty(SetCache* cache, CachePage* page);
void count_clean(SetCache* cache, CachePage* page);
void ring_add_newest(SetCache* cache, CachePage* page);
void ring_remove(SetCache* cache, CachePage* page);
void ring_make_newest(SetCache* cache, CachePage* page);
// A read found the page: marked referenced unless it is the newest already (invariant 9).
inline void ring_touch(SetCache* cache, CachePage* page) {
    if (cache->ring->ring_previous != page) page->referenced = 1;
}
// The oldest page of the ring after every marked page at its head had its second chance
// (the head moves on: the old head becomes the newest); null for an empty ring.
CachePage* ring_oldest(SetCache* cache);
SetCache* random_cache(DataSet* set);
SequentialCache* sequential_cache(DataSet* set);
int32_t random_count(const SetCache* cache);
// Marks the page dirty under the slot and position (rules of cm_write).
void mark_page_dirty(SetCache* cache, CachePage* page, uint8_t log_slot, uint32_t position);
// Reads file bytes, zeroing what lies beyond the end; 0, or the registered read
// error qualified as 55428 (also the manager's error).
ResultCode read_set_bytes(DataSet* set, uint32_t position, uint8_t* buffer, uint32_t length);
// Writes file bytes as the cache does (invariant 8, write errors); 1 or 0.
int write_set_bytes(DataSet* set, uint32_t position, const uint8_t* buffer, uint32_t length);
// A write error: 52862 registered, the manager crashed unless the database is being
// started; check_restart's answer.
int page_write_failed(DataSet* set, ResultCode code, uint32_t position, uint32_t length);
// Logs a page's pending image; 1, or 0 with *needed or the manager's error.
int log_pending_image(DataSet* set, CachePage* page, int* must_write, int64_t* needed);

// ---- Page memory (page_pool) -------------------------------------------------------

// Blocks of up to kPoolLargest bytes come from the cache's slabs, by classes of 16
// bytes; larger ones from the server heap.
inline constexpr uint32_t kPoolLargest = 640;
inline constexpr uint64_t kMaxPageBlock = UINT32_MAX;
// The bytes a page block of `bytes` takes: what the counters count for it.
uint32_t page_block_bytes(uint64_t bytes);
// A block of at least `bytes` with its slab recorded in the page header; null when
// the memory is missing.
CachePage* page_block_alloc(uint64_t bytes);
void page_block_free(CachePage* page);
// The block resized to `bytes`, its first `kept` bytes (header included) kept, in
// place where the block allows; null when the memory is missing (the old block stays).
CachePage* page_block_resize(CachePage* page, uint64_t bytes, uint64_t kept);
// Gives the empty slabs kept back to the server heap; the bytes released.
int64_t release_page_spares();
// Forgets every slab without touching it: a new start of the cache after pages that
// were never given back (their memory may be gone with the heap).
void forget_page_slabs();

// ---- Linear slots (linear_slots, linear_region) ---------------------------------

int lin_find(const SetCache* cache, uint32_t address);  // first slot at or after it
CachePage* lin_get(DataSet* set, uint32_t address, uint32_t length, int blank, int64_t* needed);
int lin_make_space(DataSet* set, int first, int64_t* needed);
int random_to_linear(DataSet* set, CachePage* page);
// Writes a dirty page (of the slots or the random part, where it stands) through the
// write block after its pending image and with its log flagged; the page is clean.
int lin_clean_slot(DataSet* set, CachePage* page, int64_t* needed);
void lin_discard_slot(DataSet* set, int slot);
int flush_linear_cache(DataSet* set, int log_slot, int purge, int64_t* needed);
// flush_linear_cache limited to the pages whose first position lies below the
// limit (kNoPosition: all).
int flush_linear_below(DataSet* set, int log_slot, int purge, uint32_t limit, int64_t* needed);
int purge_linear_cache(DataSet* set, int64_t* needed);
void discard_linear_cache(DataSet* set);
// Writes the page after moving it into the linear slots (a change under the other
// log slot follows); 1 or 0.
int clean_slot(DataSet* set, CachePage* page, int64_t* needed);
// The page at exactly this address in either part, or null.
CachePage* find_cached_page(DataSet* set, uint32_t address);

// ---- The random part's address order (random_order) -------------------------------

// Every page that enters the random part enters the order, and leaves it with it.
void order_insert(SetCache* cache, CachePage* page);
void order_remove(SetCache* cache, CachePage* page);
// The random page with the highest address below the end, or null.
CachePage* order_below(const SetCache* cache, uint64_t end);
// A random page overlapping [address, address + length), or null.
CachePage* order_overlapping(const SetCache* cache, uint32_t address, uint32_t length);
// The random page with the lowest address at or after the position, or null.
CachePage* order_from(const SetCache* cache, uint64_t from);

// ---- Write block (write_block) -----------------------------------------------------

int lin_alloc_write_block();
int lin_free_write_block();
int write_block(DataSet* set, uint32_t address, const uint8_t* bytes, uint32_t length);
int flush_block(DataSet* set);
int flush_logs(SetCache* cache);
// Whether the cache has started (cm_init) and may allocate a write block.
extern bool cache_started;

// ---- Sequential method (sequential_cache) ------------------------------------------

uint8_t* cm_seq_fetch(DataSet* set, uint32_t position, uint32_t length, int64_t* needed);
uint8_t* cm_seq_blank(DataSet* set, uint32_t position, uint32_t length, int64_t* needed);
int cm_seq_write(DataSet* set, uint32_t position, const void* bytes, uint32_t length,
                 int64_t* needed);
void cm_seq_dirty(DataSet* set, uint32_t position);
SequentialCache* create_seq_cache(int64_t* needed);
// Reads into the window behind its first `kept` bytes, the window starting at the
// position; 1, or 0 when the read failed and check_restart stops the work.
int load_seq_cache(DataSet* set, SequentialCache* cache, uint32_t kept, uint32_t position);
// Write the header at 0, or the window at its position, if dirty; the flag is
// cleared in every case. 1, or check_restart's answer to a write failure.
int clean_seq_cache_header(DataSet* set, SequentialCache* cache);
int clean_seq_cache_data(DataSet* set, SequentialCache* cache);
int flush_seq_cache(DataSet* set);
int free_seq_cache(DataSet* set);
void discard_seq_cache(DataSet* set);

// ---- Flushing and purging (cache_flush, memory_pressure) ---------------------------

int local_flush_cache(DataSet* set, int log_slot, int64_t* needed);
int purge_set_cache(DataSet* set, int64_t* needed);
int purge_most_cache(DataSet* set, int64_t* target, int64_t* needed);
void free_random_cache(DataSet* set);
int no_memory_in_purge(int64_t* target, int64_t needed);
void local_reduce_cache(int64_t target);
void local_purge_loose_slots(int64_t* target);
void local_purge_half(int64_t* target);
void local_purge_all(int64_t* target);

// ---- Test-build checks ---------------------------------------------------------------

// In builds with test hooks a broken cache invariant stops the program at once;
// elsewhere it is logged as an assertion and the program goes on.
void cache_check_failed(const char* what, const char* file, int line);
#define QX_CACHE_CHECK(condition) \
    ((condition) ? (void)0 : ::qx::cache_check_failed(#condition, "trans/cache", __LINE__))

}  // namespace qx

// run_cache_operation: the retry loop of every cache operation.
#include "trans/cache/cache_operation.h"
