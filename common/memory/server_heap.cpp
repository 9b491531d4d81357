// The data server's heap: one block from the system heap, made the server heap at
// start and given back at shut-down.
#include <algorithm>

#include "common/memory/server_memory_state.h"
#include "common/memory/system_heap.h"

namespace qx {

ResultCode create_server_heap(int64_t size) {
    if (size < static_cast<int64_t>(kSizeTableBytes)) return kNoMemoryToStart;
    auto* area = static_cast<char*>(system_malloc(static_cast<size_t>(size)));
    if (area == nullptr) return kNoMemoryToStart;
    system_advise_huge(area, static_cast<size_t>(size));
    // A heap made earlier is dropped with its blocks (small objects included); its
    // memory goes back.
    void* earlier = sql_memory.heap_area;
    sql_init_mem(area);
    sql_memory.heap_area = nullptr;
    system_free(earlier);
    char* piece = area + kSizeTableBytes;
    size_t left = static_cast<size_t>(size) - kSizeTableBytes;
    while (left > 0) {
        size_t bytes = std::min(left, kMaxBlockBytes);
        if (!sql_mem_block(bytes, piece)) {
            sql_mem_exit();
            system_free(area);
            return kNoMemoryToStart;
        }
        piece += bytes;
        left -= bytes;
    }
    sql_memory.heap_area = area;
    sql_memory.heap_bytes = static_cast<size_t>(size);
    return kOk;
}

void destroy_server_heap() {
    void* area = sql_memory.heap_area;
    sql_mem_exit();  // takes the small-object blocks inside the heap with it
    system_free(area);
}

}  // namespace qx
