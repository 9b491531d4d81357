/*
 * Allocates, frees and reassigns runs of blocks by editing the holder table at the front of the
 * pool; the blocks' contents are not touched after the pool is laid out. attach_shmemman must
 * succeed before allocation or address conversion works, while freeing and holder changes need
 * only an attached space with a laid-out pool. Public calls take semaphore 1 themselves, and the
 * _held variants rely on the caller having it. An allocation that finds no run goes through
 * clean_mem, which also enters the message queues, and then searches a second time.
 */
#include "comms/pool/block_pool.h"

#include <unistd.h>

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/queues/message_queues.h"
#include "comms/space/own_pid.h"
#include "comms/space/resource_lock.h"
#include "comms/space/resource_space.h"

namespace qx {
namespace {

// This process's attachment of the pool. It belongs to one attachment of the space:
// once the space was detached (generation moved on) it is forgotten.
struct PoolState {
    uint8_t* pool = nullptr;
    // Counts attach_shmemman calls in this process; they share a single reference to the space,
    // taken by the first and given back by the last.
    int32_t references = 0;
    int32_t generation = 0;
};

PoolState state;

// Every use of state.pool goes through here first, because a pointer kept from an earlier
// attachment of the space could point at unmapped memory. Dropping the state also drops its
// reference count.
uint8_t* attached_pool() {
    if (state.pool != nullptr &&
        (state.generation != shared_space_generation() || shared_space_base() == nullptr)) {
        state = PoolState{};
    }
    return state.pool;
}

// The pool of the attached space for holder writes: this process's attachment, or the
// space's pool once laid out.
uint8_t* reachable_pool() {
    if (uint8_t* pool = attached_pool()) return pool;
    uint8_t* base = shared_space_base();
    if (base == nullptr) return nullptr;
    uint8_t* pool = base + space::kBlockPool;
    // In a pool not yet laid out the holder entries are not meaningful: a zero there would read as
    // carried by a message, not as free.
    return load_le32(pool + pool::kLaidOut) == 1 ? pool : nullptr;
}

// Block 3, for example, has its holder at 4 + 3 × 4 = 16 bytes into the pool. The block number is
// not checked here, so callers pass 0 to 254.
uint8_t* holder_at(uint8_t* pool, int32_t block) {
    return pool + pool::kHolders + static_cast<size_t>(block) * pool::kHolderSize;
}

int32_t holder(uint8_t* pool, int32_t block) {
    return static_cast<int32_t>(load_le32(holder_at(pool, block)));
}

// Needs semaphore 1 and a run already checked against the pool's end; a run past block 254 would
// write into the header fields behind the table.
void write_holders(uint8_t* pool, int32_t first, int32_t count, int32_t value) {
    for (int32_t block = first; block < first + count; ++block) {
        store_le32(holder_at(pool, block), static_cast<uint32_t>(value));
    }
}

// Header and blocks 0..254; the 256th block (the identity table) is left alone.
void init_shmemman2(uint8_t* pool) {
    // Clears 1036 + 255 × 2048 = 523276 bytes, which ends exactly where the identity table begins.
    std::memset(pool, 0, pool::kBlocks + static_cast<size_t>(pool::kBlockCount) * pool::kBlockSize);
    store_le32(pool + pool::kBlockSizeField, pool::kBlockSize);
    // The zeros left by the memset would mean carried by a message, so each entry has to be set to
    // free explicitly.
    write_holders(pool, 0, pool::kBlockCount, pool::kFree);
    // Written last, since reachable_pool tests this mark without holding the semaphore.
    store_le32(pool + pool::kLaidOut, 1);
}

// The first run of `wanted` free blocks in [from, 255), or -1. Tracks the longest
// free run seen when asked.
int32_t find_run(uint8_t* pool, int64_t from, int64_t wanted, int32_t* longest_start,
                 int32_t* longest_length) {
    int32_t run_start = -1;
    int32_t run_length = 0;
    // A start at or beyond 255 skips the loop and gives -1. With blocks 0, 1 and 3 to 5 free and
    // three wanted, the run restarts at 3 and is returned once block 5 is counted.
    for (int64_t block = from; block < pool::kBlockCount; ++block) {
        if (holder(pool, static_cast<int32_t>(block)) != pool::kFree) {
            run_length = 0;
            continue;
        }
        if (run_length == 0) run_start = static_cast<int32_t>(block);
        ++run_length;
        // The strict comparison keeps the earliest of several equally long runs.
        if (longest_length != nullptr && run_length > *longest_length) {
            *longest_length = run_length;
            *longest_start = run_start;
        }
        if (run_length == wanted) return run_start;
    }
    return -1;
}

// Takes [first, first + count) for this process (semaphore 1 held).
void take_run(uint8_t* pool, int32_t first, int32_t count) {
    // Taking 3 blocks at 10 stores 13, so the next search by take_whole_run starts at block 14.
    store_le32(pool + pool::kNextFit, static_cast<uint32_t>(first + count));
    write_holders(pool, first, count, own_pid());
}

// Sets a run free (semaphore 1 held).
void shm_free2(uint8_t* pool, int32_t first, int32_t blocks) {
    write_holders(pool, first, blocks, pool::kFree);
}

// Whether [first, first + blocks) lies within the pool's blocks.
bool run_fits(int16_t first_block, int32_t bytes, int32_t* blocks) {
    // Checking the size first keeps the block count within int32 range. Zero bytes pass with zero
    // blocks, which callers sort out themselves. A run at 250 of 12288 bytes needs 6 blocks,
    // reaches 256 and is refused.
    if (first_block < 0 || bytes < 0 || bytes > pool::kMaxRunBytes) return false;
    *blocks = static_cast<int32_t>(pool::blocks_for(bytes));
    return first_block + *blocks <= pool::kBlockCount;
}

// A whole run of `wanted` blocks, next-fit and then first-fit, taken for this process
// (semaphore 1 held): its first block, or -1.
int32_t take_whole_run(uint8_t* pool, int64_t wanted) {
    uint32_t next_fit = load_le32(pool + pool::kNextFit);
    // The addition is done in 64 bits so that no stored position can wrap. A run never continues
    // from block 254 to block 0; the second pass from 0 covers the blocks skipped here.
    int32_t first = find_run(pool, int64_t{next_fit} + 1, wanted, nullptr, nullptr);
    if (first < 0) first = find_run(pool, 0, wanted, nullptr, nullptr);
    if (first >= 0) take_run(pool, first, static_cast<int32_t>(wanted));
    return first;
}

// The search of shm_malloc: the first block of the run and its length, or 255.
int32_t shm_malloc2(uint8_t* pool, int64_t wanted, bool shorter_ok, int32_t* got) {
    list_own_pid();  // rule 3
    // Round 0 accepts only a whole run; round 1 comes after the clean-up and may settle for less,
    // so a caller gets a short run only when reclaiming did not help.
    for (int round = 0; round < 2; ++round) {
        int32_t longest_start = -1;
        int32_t longest_length = 0;
        {
            ResourceLock lock(kPoolSemaphore);
            if (!lock.held()) return pool::kNoBlock;
            // More than 255 blocks can never be found whole, but such a request may still end with
            // the longest free run in round 1.
            int32_t first = wanted <= pool::kBlockCount ? take_whole_run(pool, wanted) : -1;
            if (first >= 0) {
                *got = static_cast<int32_t>(wanted);
                return first;
            }
            // The longest free run, for a shorter one.
            if (round == 1 && shorter_ok) find_run(pool, 0, wanted, &longest_start, &longest_length);
            // Search and taking happen under the same lock, so no other process can claim the
            // longest run in between.
            if (round == 1 && shorter_ok && longest_length > 0) {
                take_run(pool, longest_start, longest_length);
                *got = longest_length;
                return longest_start;
            }
        }
        if (round == 0) clean_mem();  // rule 2: semaphore 1 let go first
    }
    return pool::kNoBlock;
}

}  // namespace

int16_t attach_shmemman() {
    if (attached_pool() != nullptr) {
        ++state.references;
        return 0;
    }
    void* address = nullptr;
    int16_t status = get_shared_space(1, &address);
    if (status != 0) return status;
    uint8_t* pool = static_cast<uint8_t*>(address);
    {
        ResourceLock lock(kPoolSemaphore);
        status = lock.status();
        if (lock.held()) {
            // Tested under the semaphore, so that of two processes attaching together only one
            // lays the pool out and the other does not wipe blocks already handed out.
            if (load_le32(pool + pool::kLaidOut) != 1) init_shmemman2(pool);
            // Offsets are computed with this program's block size, so a pool laid out with another
            // one cannot be used.
            if (load_le32(pool + pool::kBlockSizeField) != pool::kBlockSize)
                status = kInternalError;
        }
    }
    if (status != 0) {
        // The reference taken by get_shared_space must go back on failure, because state was not
        // set and no detach would do it.
        free_shared_space();
        return status;
    }
    state = PoolState{pool, 1, shared_space_generation()};
    return 0;
}

void detach_shmemman() {
    // A stale or missing attachment ends here before the count is touched, so surplus calls do
    // nothing.
    if (attached_pool() == nullptr || --state.references > 0) return;
    state = PoolState{};
    free_shared_space();
}

int32_t shm_malloc(int32_t bytes, int32_t* bytes_got) {
    if (bytes_got != nullptr) *bytes_got = 0;
    uint8_t* pool = attached_pool();
    if (pool == nullptr || bytes <= 0) return pool::kNoBlock;
    int64_t wanted = pool::blocks_for(bytes);
    int32_t got = 0;
    int32_t first = shm_malloc2(pool, wanted, bytes_got != nullptr, &got);
    // A request for 5000 bytes wants 3 blocks: a whole run reports 5000, while a run of 2 blocks
    // reports 4096.
    if (first != pool::kNoBlock && bytes_got != nullptr) {
        *bytes_got = got == wanted ? bytes : got * pool::kBlockSize;
    }
    return first;
}

// The caller's semaphore stays held throughout, so clean_mem cannot be called from here; it would
// take semaphore 1 again and then semaphore 0 in the wrong order.
int32_t shm_malloc_held(int32_t bytes) {
    uint8_t* pool = attached_pool();
    if (pool == nullptr || bytes <= 0) return pool::kNoBlock;
    const int64_t wanted = pool::blocks_for(bytes);
    const int32_t first = wanted <= pool::kBlockCount ? take_whole_run(pool, wanted) : -1;
    return first >= 0 ? first : pool::kNoBlock;
}

// The number of blocks is worked out from the size, so pass the size the run was obtained with, or
// *bytes_got for a shorter run. The present holder is not compared with this process.
void shm_free(int16_t first_block, int32_t bytes) {
    int32_t blocks = 0;
    if (!run_fits(first_block, bytes, &blocks) || blocks == 0) return;
    uint8_t* pool = reachable_pool();
    if (pool == nullptr) return;
    ResourceLock lock(kPoolSemaphore);
    if (lock.held()) shm_free2(pool, first_block, blocks);
}

void shm_free_held(int16_t first_block, int32_t bytes) {
    int32_t blocks = 0;
    if (!run_fits(first_block, bytes, &blocks) || blocks == 0) return;
    if (uint8_t* pool = reachable_pool()) shm_free2(pool, first_block, blocks);
}

namespace {

// The pool and the blocks of a run whose holder may be written, else null.
uint8_t* holder_run(int16_t first_block, int32_t bytes, int32_t* blocks) {
    // Unlike freeing, a change of holder also refuses a run that covers all 255 blocks.
    if (!run_fits(first_block, bytes, blocks) || *blocks == 0 || *blocks >= pool::kBlockCount) {
        return nullptr;
    }
    return reachable_pool();
}

}  // namespace

void set_holder(int16_t first_block, int32_t bytes, int32_t holder_id) {
    int32_t blocks = 0;
    uint8_t* pool = holder_run(first_block, bytes, &blocks);
    if (pool == nullptr) return;
    // Done before semaphore 1 is taken, and only when the new holder is this process.
    if (holder_id == own_pid()) list_own_pid();  // rule 3
    ResourceLock lock(kPoolSemaphore);
    if (lock.held()) write_holders(pool, first_block, blocks, holder_id);
}

void set_holder_held(int16_t first_block, int32_t bytes, int32_t holder_id) {
    int32_t blocks = 0;
    uint8_t* pool = holder_run(first_block, bytes, &blocks);
    if (pool != nullptr) write_holders(pool, first_block, blocks, holder_id);
}

int32_t pointer2block(const void* address) {
    uint8_t* pool = attached_pool();
    if (pool == nullptr || address == nullptr) return pool::kNoBlock;
    auto at = reinterpret_cast<uintptr_t>(address);
    auto first = reinterpret_cast<uintptr_t>(pool + pool::kBlocks);
    if (at < first) return pool::kNoBlock;
    uintptr_t offset = at - first;
    // An address inside a block does not name it: offset 4096 gives block 2, offset 4100 gives
    // 255.
    if (offset % pool::kBlockSize != 0) return pool::kNoBlock;
    uintptr_t block = offset / pool::kBlockSize;
    // The identity table would come out as block 255, which is outside the pool and equals the
    // no-block value anyway.
    return block < static_cast<uintptr_t>(pool::kBlockCount) ? static_cast<int32_t>(block)
                                                             : pool::kNoBlock;
}

uint8_t* block2pointer(int32_t block) {
    uint8_t* pool = attached_pool();
    if (pool == nullptr || block < 0 || block >= pool::kBlockCount) return nullptr;
    return pool + pool::kBlocks + static_cast<size_t>(block) * pool::kBlockSize;
}

int clean_mem() {
    uint8_t* pool = reachable_pool();
    if (pool == nullptr) return 0;
    bool freed = false;
    {
        ResourceLock lock(kPoolSemaphore);
        if (!lock.held()) return 1;
        // A run's blocks share their holder: one liveness test per change of holder.
        int32_t last = 0;
        bool last_alive = true;
        for (int32_t block = 0; block < pool::kBlockCount; ++block) {
            int32_t id = holder(pool, block);
            // Free blocks need nothing, and carried ones have no process to test; they belong to a
            // queue and are left to the queue clean-up.
            if (id <= 0) continue;
            if (id != last) {
                last = id;
                last_alive = ping_process(id) != 0;
            }
            if (!last_alive) {
                // Freed one block at a time, since a run's length is not recorded in the pool.
                shm_free2(pool, block, 1);
                freed = true;
            }
        }
    }
    return (freed ? 1 : 0) + check_queues();  // rule 2: semaphore 1 let go first
}

void dump_memory(const OldAllocationRecord& source, MemoryReportEntry report[32]) {
    // The order is reversed: with only bit 0 of the mask set, report[31] is unused and the other
    // 31 entries are marked used.
    for (int i = 0; i < 32; ++i) {
        bool free_entry = (source.free_mask >> i) & 1u;
        report[31 - i] = MemoryReportEntry{source.values[i], free_entry ? 0 : 1};
    }
}

}  // namespace qx
