// The page cache: every read and write of a data set's contents, kept in memory
// within the budget of setting 509 and written back in address order through one
// write block.
//
// Invariants:
// 1. A page reaches its set file only after the log holds its last change on disk:
//    a page whose last position is at or beyond the on-disk position of its log
//    slot flags that slot, and every write of the set first flushes the flagged
//    logs (write-ahead rule; write_block, flush_block, flush_logs).
// 2. A page never holds unwritten changes of both log slots: before a change
//    under the other slot the page is written (clean_slot).
// 3. The write block holds bytes of one set (its owner); a page of another set, or
//    a flush for another set, first writes the block out for its owner. Every
//    operation that writes through the block empties it before it returns.
// 4. The linear slots of a set hold distinct addresses in ascending order and,
//    once a request has completed, no two pages of a set overlap, in whichever part
//    they are: one address is held by one page. Every page is in exactly one of the
//    two parts (linear slots or random part) and in its set's page ring; a page of
//    the random part is also in the part's address order (random_order.cpp), by
//    which a request finds the random pages it overlaps at any offset and length.
// 5. cache_allocated counts the blocks of pages, sequential records, header
//    buffers and the write block; cache_mem_dirty the blocks of dirty pages;
//    cache_dir_mem_use the SetCaches and the random parts' directories and leaves.
//    Every allocation first checks the budget: dir + allocated + new <= setting 509.
// 6. cache_version changes whenever cached memory is freed or moved, and only then:
//    a pointer into a page stays good while it is unchanged.
// 7. While manipulating_cache is raised the structures may be half changed: the
//    memory manager's purge (free_some_cache) does nothing and reduce_cache fails.
// 8. While the manager is crashed (rm_state 2) no page is written; dirty pages of
//    log slot 0 or 1 are never dropped unwritten while the manager is up: that path
//    crashes the manager first, so recovery redoes them.
// 9. A read that finds a page cached marks it referenced instead of moving it to the
//    newest end of its ring (a move writes the headers of three other pages). The
//    ring's order of use is the order of the unmarked pages followed by the marked
//    ones: whatever takes pages from the oldest end first sends a marked page to the
//    newest end, unmarked (its second chance). A page that is written, blanked, made
//    or marked dirty becomes the newest at once (flushes look for dirty pages from
//    the newest end).
//
// Page states (dirty, log slot):
//   clean (0, 2) --cm_write/cm_dirty slot s--> dirty (1, s)
//   dirty (1, s) --lin_clean_slot--> clean (0, 2)
//   dirty (1, s) --change under the other slot--> written, then dirty (1, other)
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct DataSet;
struct EhashDirectory;

inline constexpr int kLinearSlots = 511;
inline constexpr int kLinearReorganise = 384;
inline constexpr int kLinearKept = 127;
inline constexpr uint32_t kWriteBlockSize = 0x35400;
inline constexpr uint32_t kWriteBlockPageLimit = 0x1AA00;
inline constexpr uint64_t kEagerWriteBlockBudget = 436223;
inline constexpr uint8_t kNoLog = 2;
inline constexpr uint32_t kNoFirstPosition = 0xFFFFFFFF;
inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

enum PagePlace : uint8_t {
    kPlaceRandom = 0,
    kPlaceBarred = 1,   // in the linear slots, not to go back to the random part
    kPlaceLinear = 2,
};

// One cached page: this header and its data in one block.
struct CachePage {
    uint32_t address;          // byte position in the set file; the key (first field)
    uint32_t length;           // bytes of data, a multiple of the set's granule
    uint32_t set_id;
    uint8_t log_slot;          // 0 or 1: the log covering its unwritten changes; 2 none
    uint8_t dirty;
    uint8_t place;             // PagePlace
    // Two flags in one byte keep the header at 80 bytes, a slot class less for every
    // page: marked by a purge; read again since the page last became the ring's newest.
    uint8_t purge_mark : 1;
    uint8_t referenced : 1;
    uint32_t first_position;   // lowest log position of an unwritten change
    uint32_t last_position;    // highest such position; 0 when clean
    void* before_image;        // the pending before image, or null
    CachePage* ring_previous;  // the set's page ring, least recently used at the head
    CachePage* ring_next;      // (a referenced page counts as used after every unmarked one)
    CachePage* order_left;     // the random part's address order (random pages only)
    CachePage* order_right;
    uint32_t block_bytes;      // bytes of the block: what the counters count
    uint32_t flush_walk;       // the flush that moved it dirty out of the linear slots
    void* slab;                // the pool slab holding the block, or null (server heap)
};
static_assert(sizeof(CachePage) == 80);

inline constexpr size_t kPageHeader = (sizeof(CachePage) + 15) & ~size_t{15};

inline uint8_t* page_data(CachePage* page) {
    return reinterpret_cast<uint8_t*>(page) + kPageHeader;
}

// The pages the last fetches of a set found: rows by a hash of the address, two ways
// a row. The directory's answer enters a row's second way; a page found again there by
// a later fetch moves to the first. The pages every request passes (a file's header, a
// tree's upper levels) so stay found while single reads churn the second way. An entry
// holds while page_version is what it was when the entry was made.
inline constexpr int kFoundRows = 128;
inline constexpr int kFoundWays = 2;

struct FoundPage {
    CachePage* page;
    uint32_t address;  // the page's, so that a miss reads no page header
    uint32_t version;  // page_version when the page was found
};

// The cache of a set using the random method.
struct SetCache {
    CachePage* linear[kLinearSlots];  // sorted by address
    int32_t linear_count;
    int32_t linear_dirty;
    uint8_t flush_log[2];             // flush that log before the set's next write
    EhashDirectory* random;           // pages by exact address; made on demand
    CachePage* random_order;          // the same pages by address order (its root)
    int32_t random_dirty;
    CachePage* ring;                  // head: the least recently used page
    // A row change fetches the roots, the path and the page it then writes again and
    // again; a lookup the file headers and the upper levels of a tree.
    FoundPage found[kFoundRows][kFoundWays];
    uint32_t found_last;  // address of the page remembered last: its next fetch (the
                          // rest of an item) is no second use and does not move it
};

// The cache of a set using the sequential method: one window and the header bytes.
struct SequentialCache {
    uint32_t window_position;
    uint32_t window_length;
    uint32_t header_length;
    uint8_t* header;  // the bytes at file position 0, or null
    uint8_t header_dirty;
    uint8_t window_dirty;
    uint32_t window_capacity;  // setting 517 when the record was made
    uint32_t record_bytes;     // record and window: what cache_allocated counts
};

inline constexpr size_t kSequentialHeader = (sizeof(SequentialCache) + 15) & ~size_t{15};

inline uint8_t* seq_window(SequentialCache* cache) {
    return reinterpret_cast<uint8_t*>(cache) + kSequentialHeader;
}

extern uint32_t cache_allocated;
extern uint32_t cache_dir_mem_use;
extern uint32_t cache_mem_dirty;
extern uint32_t cache_version;
// Changes whenever a page is freed or moved (not for before images): a page pointer
// stays good while it is unchanged.
extern uint32_t page_version;
extern uint32_t cache_hit;
extern uint32_t cache_miss;
// Fetches of a random set that searched the random part's directory (the found-pages
// memory did not hold the page).
extern uint32_t cache_lookups;
// Pages moved between the linear slots and the random part, either way.
extern uint32_t cache_part_moves;
extern int manipulating_cache;

// The write block.
extern uint8_t* block_buffer;
extern uint32_t block_offset;
extern uint32_t block_size;
extern uint32_t block_owner;  // set id of the bytes buffered

// Page requests. Lengths are rounded up to the set's granule; a request whose end
// passes 2^32 fails with 52675. Null or 0 with the manager's error.
uint8_t* cm_fetch(DataSet* set, uint32_t address, uint32_t length);
// cm_fetch, and the bytes the returned page holds from the address (at least the
// length; the cached page may be longer), valid as long as the pointer is.
uint8_t* cm_fetch_held(DataSet* set, uint32_t address, uint32_t length, uint32_t* held);
uint8_t* cm_blank(DataSet* set, uint32_t address, uint32_t length);
int cm_write(DataSet* set, uint32_t address, uint8_t log_slot, uint32_t position,
             const void* source, uint32_t length);
// cm_write over the page a fetch of the address returned (its data, `fetched`) while
// page_version is still `version`: the page is not looked up again. Otherwise as cm_write.
int cm_write_fetched(DataSet* set, uint32_t address, uint8_t* fetched, uint32_t version, uint8_t log_slot,
                     uint32_t position, const void* source, uint32_t length);
int cm_dirty(DataSet* set, uint32_t address, uint8_t log_slot, uint32_t position);
ResultCode cm_purge(DataSet* set, uint32_t address);
// A hint for a later fetch of the page at the address (ehash_prefetch's stages; the
// last one asks for the page's header and first data lines). No page is read, made,
// moved or marked, and no counter changes: a page not cached is left to the fetch.
void cm_prefetch(DataSet* set, uint32_t address, int stage);

int set_cache_method(DataSet* set, int method);
int free_set_cache(DataSet* set);
int flush_set_cache(DataSet* set);
int flush_log_cache(int log_slot);
int chkpnt_cache(int log_slot, uint32_t* lowest, uint32_t limit, uint32_t budget_ms,
                 int record_only);
int make_memory_available(int64_t* needed);
int cu_new_page_cache(DataSet* set, int64_t* needed);

// Memory pressure.
int64_t free_some_cache(int64_t wanted);
int reduce_cache(uint32_t target);
int64_t cache_purge_amount(int64_t wanted, int64_t held);
void discard_set_cache(DataSet* set);
void discard_cache();

ResultCode cm_init();
void cm_exit();

// Bytes the cache holds: cache_allocated + cache_dir_mem_use.
int64_t cache_held();

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Test builds: while set, every outermost cache operation ends with
// check_cache_structure(), a walk of every set's cache against invariant 4 (parts,
// order, rings, dirty counts; no two pages of a set overlapping). A broken invariant
// stops the program.
extern bool cache_checks_each_operation;
void check_cache_structure();
#endif

}  // namespace qx
