// The record of the server memory manager and the layout of its chunks, shared by
// the manager's files (and read by tests that check the heap's invariants).
//
// Invariants of the server heap:
//  1. The chunks of a block tile it from its start without gaps; each chunk's link
//     word names the chunk physically before it (offset 0 for the first).
//  2. No two free chunks are neighbours: freeing merges at once with both.
//  3. Every free chunk is in the size index exactly once: in the chain of the slot
//     of its size, or in the overflow list.
//  4. The slot sizes strictly ascend; every overflow size is larger than every slot
//     size, and the overflow list is empty unless all 200 slots are occupied.
//  5. Bytes in use = the bytes of all in-use chunks + 800; bytes managed = the bytes
//     of all blocks + 800.
//  6. A grow block that is entirely free is given back at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"

namespace qx {

inline constexpr size_t kUnitBytes = 128;
inline constexpr size_t kChunkHeaderBytes = 8;
inline constexpr int kSizeSlots = 200;
inline constexpr size_t kSizeTableBytes = 800;
inline constexpr size_t kMaxBlockBytes = 0x10000000;
inline constexpr size_t kMaxRequestBytes = 0xFFFFFF8;
inline constexpr size_t kMinBlockArea = 384;

inline constexpr uint8_t kPermanentBlock = 1;
inline constexpr uint8_t kGrowBlock = 2;

static_assert(kSizeSlots * sizeof(uint32_t) == kSizeTableBytes);

// A chunk: two 32-bit header words, then the caller's bytes. The links exist only
// while the chunk is free; they fill the start of its first unit.
struct Chunk {
    uint32_t units;  // size in units, header included
    uint32_t link;   // bit 0 in use; bits 1-31 offset in units of the chunk before it
    Chunk* next;     // free only: next in its chain or in the overflow list
    Chunk* prev;     // free only: previous; null for the head of a chain or list
};
inline constexpr size_t kFreeChunkHeadBytes = sizeof(Chunk);
static_assert(kFreeChunkHeadBytes <= kUnitBytes);

struct MemBlock {
    char* start;  // 8 modulo 16, so that chunk + 8 is 16-byte aligned
    char* end;    // start + units x 128
    void* area;   // what the system heap handed out (grow blocks)
    uint8_t map_number;
    uint8_t kind;
    uint16_t equivalents;
    uint32_t units;
};

struct ServerMemoryManager {
    int64_t grow_block_size = 0;
    int32_t max_blocks = 0;
    int32_t blocks_in_use = 0;
    bool automatic = false;
    bool configured = false;  // grow-block size and budget are known
    MemBlock* blocks = nullptr;
    int32_t block_count = 0;
    int32_t block_capacity = 0;
    SqlSizeMap map;
    uint32_t* slot_units = nullptr;  // the 800-byte size table; null: no server heap
    Chunk* slot_heads[kSizeSlots] = {};
    Chunk* overflow = nullptr;
    ResultCode last_error = 0;
    int64_t last_failed_request = 0;  // bytes of the last request the heap refused
    bool purging = false;
    void* heap_area = nullptr;  // the block of create_server_heap
    size_t heap_bytes = 0;      // its size
};

extern ServerMemoryManager sql_memory;

inline bool server_heap_exists() {
    return sql_memory.slot_units != nullptr;
}

inline bool chunk_in_use(const Chunk* chunk) {
    return (chunk->link & 1u) != 0;
}

inline Chunk* chunk_of(const void* pointer) {
    return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(pointer)) -
                                    kChunkHeaderBytes);
}

// Units for a request of n bytes (n at most kMaxRequestBytes).
inline uint32_t units_for(size_t bytes) {
    return static_cast<uint32_t>((bytes + kUnitBytes + kChunkHeaderBytes - 1) / kUnitBytes);
}

// Index of the block holding the chunk at `address`, or -1.
int find_block(const void* address);
// Takes a chunk of `units` from the index and marks it in use; null with -620.
Chunk* take_chunk(uint32_t units);
// Frees an in-use chunk of block `block` (a chunk already free is left alone).
void free_chunk(Chunk* chunk, int block);
// Resizes in place; false with -620 when there is no room.
bool resize_chunk(Chunk* chunk, int block, uint32_t units);
// Reads the configuration items when nothing has configured the manager yet.
void ensure_memory_configured();
// Makes the block table hold at least `count` entries; false when it cannot.
bool reserve_block_table(int32_t count);
// One grow step for a failed request of `bytes`: a grow block within the budget,
// else purge the caches.
void grow_server_heap(size_t bytes);

int start_purge_from_cache(int64_t bytes);
int do_purge_from_cache(int64_t bytes);

}  // namespace qx
