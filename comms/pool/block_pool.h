// The shared block pool: 255 blocks of 2048 bytes in the resource space through which
// processes of the host hand each other data. An allocation is a run of consecutive
// blocks named by its first block; every block records its holder, so that the blocks
// of a process that died can be reclaimed by whoever notices.
//
// Block states: free (-1) -> held by the allocating process -> 0 while carried by a
// queued message -> held by the receiving process -> free.
//
// Rules:
// 1. Every holder entry is read and written under semaphore 1, whoever writes it.
// 2. Semaphore 1 is taken inside semaphore 0 (a queue operation moving holders, or
//    both in one call), never the other way round: clean_mem lets go of 1 before it
//    checks the queues, and shm_malloc lets go of 1 before its clean_mem.
// 3. A process writes its own pid as holder only after listing itself in the identity
//    table, so that a reused pid is never taken for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Counts a reference to the pool; the first lays it out when the space is new (under
// semaphore 1). 0, or the error of get_shared_space or of the lock (nothing counted).
int16_t attach_shmemman();
// Drops a reference; the last forgets the pool and gives the space reference back.
void detach_shmemman();

// A run of blocks for `bytes`, held by this process: its first block, or 255 for no
// run (bytes <= 0, no pool attached, nothing free, a failed lock). Next-fit from one
// past the next-fit position, then first-fit from block 0. When nothing is found the
// blocks and queues of dead processes are reclaimed (clean_mem) and the search runs
// once more. Without `bytes_got` the whole run must be found; with it the longest free
// run is taken when the whole is not there, and *bytes_got is `bytes` for a whole run,
// else the run's blocks × 2048.
int32_t shm_malloc(int32_t bytes, int32_t* bytes_got = nullptr);

// The same with semaphore 1 held by the caller (a queue operation that took semaphores
// 0 and 1 together, rule 2): a whole run by next-fit, then first-fit, without the
// clean-up of shm_malloc; 255 when there is none. The caller has listed itself (rule 3).
int32_t shm_malloc_held(int32_t bytes);

// Sets a run free. Ignored: a first block with bit 15 set, a run that does not end
// within block 254, a size outside 0 .. 255 × 2048. Works whenever the space is
// attached and its pool laid out (queue clean-up frees blocks of any process).
void shm_free(int16_t first_block, int32_t bytes);

// shm_free with semaphore 1 held by the caller (a queue operation that took semaphores 0
// and 1 together).
void shm_free_held(int16_t first_block, int32_t bytes);

// Writes the holder of every block of a run shorter than 255 blocks that ends within
// block 254; anything else is ignored. Same reach as shm_free.
void set_holder(int16_t first_block, int32_t bytes, int32_t holder);
// The same with semaphore 1 held by the caller (a queue operation that took semaphores
// 0 and 1 together); a caller writing its own pid has listed itself before (rule 3).
void set_holder_held(int16_t first_block, int32_t bytes, int32_t holder);

// The block that starts at the address, else 255.
int32_t pointer2block(const void* address);
// The address of a block, null for a negative block, one of 255 or more, or no pool.
uint8_t* block2pointer(int32_t block);

// Frees every block whose holder is a dead process; then check_queues. 1 when it freed
// any (1 also when the lock failed), plus the result of check_queues.
int clean_mem();

// An allocation record of an older pool format, converted by dump_memory.
struct OldAllocationRecord {
    uint8_t kind;
    uint32_t free_mask;  // bit i set: entry i is free
    uint32_t value;
    uint32_t values[32];
};
struct MemoryReportEntry {
    uint32_t value;
    int32_t used;
};
// report[31 - i] = {values[i], 1 when bit i of the free mask is clear}.
void dump_memory(const OldAllocationRecord& source, MemoryReportEntry report[32]);

}  // namespace qx
