// The system heap: the host allocator, for memory that must live outside the
// server memory manager (the control layer, the console, the manager's own blocks).
// Tests replace the allocator through its seam (heap_allocator.point).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory/heap_allocator.h"

namespace qx {

void* system_malloc(size_t size);
void* system_calloc(size_t count, size_t size);
void* system_realloc(void* pointer, size_t size);
void system_free(void* pointer);
// The manager keeps no size for a system-heap block: always -1.
int64_t system_getsize(const void* pointer);
// Grows the array *array of `length` bytes by `increment` zeroed bytes (calloc when
// *array is null). 1 on success; 0 with the array unchanged on failure or overflow.
int system_grow(void** array, size_t length, size_t increment);
// Asks the host to back the whole 2 MB pages inside the block with huge pages: the
// server heap's blocks fill with cache pages and tree nodes touched once each, and
// small pages cost a fault and a TLB entry per 4 KB. Advice only: nothing changes
// when the host declines.
void system_advise_huge(void* block, size_t bytes);

// Bytes of the last request the system heap refused (0: none yet); the data server's
// memory probe reports it.
int64_t system_heap_last_failure();

}  // namespace qx
