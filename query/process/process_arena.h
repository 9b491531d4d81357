// The process arena: the memory of one statement's execution (its Selections, rows,
// work arrays and the nodes built for it), bump-allocated in the statement area of
// its ServerProcess and given back as a whole.
//
// Invariants:
//  1. `used` counts as the process record does: 124 with an empty area, never above
//     66560; area[used - 124] is the next free byte, and used - 124 is a multiple of
//     8, so every request is aligned for native records.
//  2. Everything handed out is zero-filled: the area is zero beyond `used`, and heap
//     blocks come from sql_calloc.
//  3. A request of n bytes (0 counts as 4) comes from the area when n <= 5120 and
//     used + 2n < 66560, else from a heap block chained to the arena; the area thus
//     keeps room for small requests after a large one.
//  4. Nothing is freed one by one: a reset zeroes the used area and frees the chain,
//     closing frees the chain.
//  5. Whatever is written into the area from outside (a received request) is marked
//     used first, so invariant 2 holds again after the next reset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr uint32_t kStatementAreaStart = 124;
inline constexpr uint32_t kProcessRecordSize = 66560;
inline constexpr uint32_t kStatementAreaSize = kProcessRecordSize - kStatementAreaStart;
inline constexpr size_t kArenaSmallRequest = 5120;

struct ProcessArena {
    uint32_t used;
    void* blocks;  // heap blocks, newest first; each starts with the link to the next
    alignas(16) uint8_t area[kStatementAreaSize];
};

// An empty arena (all zero but `used`).
void init_arena(ProcessArena* arena);
// n zero-filled bytes, aligned to 8; null when the heap is exhausted.
void* arena_alloc(ProcessArena* arena, size_t n);
// A request of `length` bytes was received into the area: they count as used (rounded
// up to 8), so that the next reset clears all of them, whatever length the request
// itself declares.
void mark_received(ProcessArena* arena, uint32_t length);
void reset_arena(ProcessArena* arena);
void close_arena(ProcessArena* arena);

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Test seam: after `successes` more requests every arena_alloc fails as an exhausted
// heap would, until it is called with -1.
void fail_arena_alloc_after(int32_t successes);
#endif

}  // namespace qx
