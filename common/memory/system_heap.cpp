/*
 * Passes allocation requests to the host allocator and keeps the size of the latest refused one;
 * array growth uses the same wrappers, so its refused allocations are noted too.
 */
#include "common/memory/system_heap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace qx {

namespace {

int64_t last_failure = 0;

// A later success leaves the noted size in place.
void* noted(void* block, size_t bytes) {
    if (block == nullptr) last_failure = static_cast<int64_t>(bytes);
    return block;
}

}  // namespace

void* system_malloc(size_t size) {
    return noted(heap_allocate(size), size);
}

void* system_calloc(size_t count, size_t size) {
    // An overflowing product is noted as SIZE_MAX, not its wrapped value, so last_failure becomes
    // -1.
    const size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    return noted(heap_allocate_zeroed(count, size), bytes);
}

void* system_realloc(void* pointer, size_t size) {
    return noted(heap_reallocate(pointer, size), size);
}

void system_free(void* pointer) {
    heap_release(pointer);
}

int64_t system_getsize(const void*) {
    return -1;
}

int system_grow(void** array, size_t length, size_t increment) {
    if (length > SIZE_MAX - increment) return 0;
    size_t total = length + increment;
    if (*array == nullptr) {
        // Asks for at least one byte, so null can only mean failure.
        void* fresh = system_calloc(total == 0 ? 1 : total, 1);
        if (fresh == nullptr) return 0;
        *array = fresh;
        return 1;
    }
    void* grown = system_realloc(*array, total == 0 ? 1 : total);
    if (grown == nullptr) return 0;
    // Reallocation leaves the added tail unset; the first `length` bytes keep their contents.
    std::memset(static_cast<char*>(grown) + length, 0, increment);
    *array = grown;
    return 1;
}

void system_advise_huge(void* block, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    const auto start = reinterpret_cast<uintptr_t>(block);
    if (block == nullptr || bytes < kHugePage || start > UINTPTR_MAX - bytes) return;
    // Rounds inward so no neighbouring memory is advised: 5 MB at 0x300000 gives 0x400000 to
    // 0x800000, two huge pages.
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

int64_t system_heap_last_failure() {
    return last_failure;
}

}  // namespace qx
