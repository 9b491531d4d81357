// The virtual-memory page store: pieces of up to 64 KB addressed by 32-bit
// handles, kept in 64 KB pages of 2 KB granules, resident in least-recently-used
// order under a limit and written to a swap file when memory must be given back.
//
// Invariants:
// 1. A handle is (page number + 1) << 16 | granule x 2048; pages 0-65534 only, so
//    that no handle is 0.
// 2. A pinned page (pin count above 0) is never released.
// 3. A dirty page is written to the swap file before its memory is released; a
//    page that is not dirty and on swap is released without writing.
// 4. Resident bytes (page memory, headers, the page table, in real sizes) never
//    reach the limit through the store's own allocations.
// 5. The busy flag makes a nested VM_Alloc or VM_Deref fail instead of corrupting.
// 6. Without a swap file (failed recreation) no page is released: writes fail
//    with the recorded error.
//
// The swap file itself (where it lives, page I/O, error registration) is the
// transaction system's backend, registered at its start (swap_file_backend.point).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/swap_file_backend.h"

namespace qx {

using VirtualMemoryHandle = uint32_t;

inline constexpr int32_t kVmDefaultLimit = 0x600000;
inline constexpr int32_t kVmMinimumLimit = 0x40000;
inline constexpr int64_t kSwapStep = 0x80000;
inline constexpr int32_t kPageSize = 65536;
inline constexpr int32_t kGranule = 2048;

struct PageHeader {
    uint8_t* memory;       // the resident 64 KB, or null
    int32_t largest_free;  // bytes in the longest run of free granules
    uint16_t page_number;
    bool dirty;
    bool on_swap;
    uint16_t pins;
    PageHeader* next;      // LRU ring: towards older pages
    PageHeader* previous;  // towards newer pages
    uint32_t bitmap;       // granule 0 is the most significant bit
    struct {
        uint8_t first;
        uint8_t count;
    } allocations[32];
    uint8_t allocation_count;
};

struct VirtualMemoryStatistics {
    int64_t limit;
    int64_t resident;
    int64_t swap_size;
    uint32_t pages_read;
    uint32_t pages_written;
    uint32_t dereferenced;
};

int32_t VM_Init();
void VM_Terminate();
VirtualMemoryHandle VM_Alloc(int32_t size);
void VM_Free(VirtualMemoryHandle handle);
void* VM_Deref(VirtualMemoryHandle handle);
ResultCode VM_SetPageSwappable(VirtualMemoryHandle handle, int modified);
// Releases unpinned pages, oldest first, until `bytes` are released: the bytes
// released. The server memory manager calls it when its heap cannot grow; a store
// not started, or one purging already, releases nothing.
int64_t VM_Purge(int64_t bytes);
int32_t VM_Service(int32_t activity, uint32_t ticks);
ResultCode VM_SetSize(int32_t limit);
ResultCode VM_SetLocation();
int32_t VM_Error();
PageHeader* VM_Page(VirtualMemoryHandle handle);
// Resident bytes are 0 while the store is not started.
VirtualMemoryStatistics VM_Statistics();

}  // namespace qx
