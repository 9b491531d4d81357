/*
 * Hands out a statement's memory by moving `used` forward through a fixed area, and falls back to
 * chained heap blocks for requests that are large or no longer fit. init_arena comes first; after
 * that reset_arena readies the same arena for the next statement, and close_arena releases the
 * heap blocks at the end.
 */
#include "query/process/process_arena.h"

#include <cstring>

#include "common/memory/server_memory.h"

namespace qx {

namespace {

// A heap block's header: the chain link, padded so that the memory after it keeps
// the heap's 16-byte alignment.
struct alignas(16) BlockHeader {
    void* next;
};

constexpr size_t kAreaGranule = 8;

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Negative means the seam is off; a value of 2 lets two requests through and fails from the third
// on.
int32_t failing_after = -1;
#endif

}  // namespace

void init_arena(ProcessArena* arena) {
    std::memset(arena, 0, sizeof *arena);
    arena->used = kStatementAreaStart;
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
void fail_arena_alloc_after(int32_t successes) {
    failing_after = successes;
}
#endif

void* arena_alloc(ProcessArena* arena, size_t n) {
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    if (failing_after == 0) return nullptr;
    if (failing_after > 0) --failing_after;
#endif
    if (n == 0) n = 4;
    // With used at 57004, a request of 5000 bytes goes to the heap although 9556 bytes are free,
    // since 57004 + 10000 is not below 66560. A request of 5 bytes there takes 8 and moves used to
    // 57012.
    if (n <= kArenaSmallRequest && arena->used + 2 * n < kProcessRecordSize) {
        // used + 2n < 66560 leaves room for n rounded up to 8 (n >= 4): invariant 1.
        void* memory = arena->area + (arena->used - kStatementAreaStart);
        arena->used += static_cast<uint32_t>((n + kAreaGranule - 1) & ~(kAreaGranule - 1));
        return memory;
    }
    // Keeps the sum of header and request from wrapping to a small size.
    if (n > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* block = static_cast<BlockHeader*>(sql_calloc(1, sizeof(BlockHeader) + n));
    if (block == nullptr) return nullptr;
    block->next = arena->blocks;
    arena->blocks = block;
    return block + 1;
}

void mark_received(ProcessArena* arena, uint32_t length) {
    // A length of 13 rounds up to 16 and gives 140. The sum is made in 64 bits so that a length
    // near the 32-bit limit cannot wrap before it is capped.
    const uint64_t end = kStatementAreaStart + ((uint64_t{length} + kAreaGranule - 1) & ~uint64_t{kAreaGranule - 1});
    const uint32_t used = end > kProcessRecordSize ? kProcessRecordSize : static_cast<uint32_t>(end);
    if (arena->used < used) arena->used = used;
}

void reset_arena(ProcessArena* arena) {
    close_arena(arena);
    uint32_t used = arena->used;
    if (used > kProcessRecordSize) used = kProcessRecordSize;
    // Clearing only up to `used` is enough because the area beyond it is still zero; bytes written
    // there without being marked would show up in later requests.
    if (used > kStatementAreaStart) std::memset(arena->area, 0, used - kStatementAreaStart);
    arena->used = kStatementAreaStart;
}

void close_arena(ProcessArena* arena) {
    // The link is read before its block is freed. The chain ends up null, so closing again does
    // nothing.
    while (arena->blocks != nullptr) {
        auto* block = static_cast<BlockHeader*>(arena->blocks);
        arena->blocks = block->next;
        sql_free(block);
    }
}

}  // namespace qx
