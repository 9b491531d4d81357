// The allocation entry points of the server memory manager and its grow step.
#include <algorithm>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory_state.h"
#include "common/memory/system_heap.h"

namespace qx {

namespace {

// A reference, not a copy: the code here reads and changes the one sql_memory shared with the
// other memory files.
ServerMemoryManager& m = sql_memory;

// Sets last_error on success as well as failure, so an old error does not outlive a good
// system-heap call.
void* from_system(void* pointer) {
    m.last_error = pointer != nullptr ? kOk : kHeapNoMemory;
    return pointer;
}

// One attempt, one grow step, one more attempt.
void* allocate_chunk(size_t bytes) {
    uint32_t units = units_for(bytes);
    Chunk* chunk = take_chunk(units);
    if (chunk == nullptr) {
        // The grow step returns no result, so the second take_chunk is the only test of whether it
        // helped, be it by a new block or by purged chunks.
        grow_server_heap(bytes);
        chunk = take_chunk(units);
        if (chunk == nullptr) {
            m.last_failed_request = static_cast<int64_t>(bytes);
            return nullptr;
        }
    }
    return reinterpret_cast<char*>(chunk) + kChunkHeaderBytes;
}

// Rounds down. Callers add the header and kUnitBytes - 1 first, which turns the result into a
// rounding up of request plus header.
size_t round_to_unit(size_t bytes) {
    return bytes / kUnitBytes * kUnitBytes;
}

}  // namespace

// Tries system memory first, with spare room and then without, and turns to the caches only when
// no block could be added.
void grow_server_heap(size_t bytes) {
    ensure_memory_configured();
    int64_t available = m.max_blocks - m.blocks_in_use;
    auto g = static_cast<size_t>(m.grow_block_size);
    size_t header_and_rounding = kUnitBytes + kChunkHeaderBytes - 1;
    void* memory = nullptr;
    size_t memory_bytes = 0;
    // Half a grow block is added as spare. A request of 0.6 g gives about 1.1 g and so k = 2; the
    // second try below drops the spare and asks for k = 1.
    size_t wanted = round_to_unit(g / 2 + bytes + header_and_rounding);
    if (g > 0) {
        size_t k = (wanted + g - 1) / g;
        if (static_cast<int64_t>(k) <= available) {
            memory_bytes = k * g;
            memory = system_malloc(memory_bytes);
        }
        if (memory == nullptr) {
            wanted = round_to_unit(bytes + header_and_rounding);
            k = (wanted + g - 1) / g;
            if (static_cast<int64_t>(k) <= available) {
                memory_bytes = k * g;
                memory = system_malloc(memory_bytes);
            }
        }
    } else {
        wanted = round_to_unit(bytes + header_and_rounding);
    }
    if (memory != nullptr) {
        system_advise_huge(memory, memory_bytes);
        if (sql_tmp_mem_block(memory_bytes, memory)) return;
        // The block was not taken into the heap, so it still belongs to this function and must go
        // back to the system.
        system_free(memory);
    }
    // Allocations made by the purge itself may grow but never purge again.
    if (m.purging) return;
    m.purging = true;
    auto e = static_cast<int64_t>(wanted);
    int freed = start_purge_from_cache(e);
    for (;;) {
        int32_t count;
        int64_t smallest, largest;
        sqlmem_info(&count, &smallest, &largest);
        // Freed bytes may be scattered, so the loop waits for one area of at least e bytes, and
        // ends as soon as a round frees nothing.
        if (largest >= e || !freed) break;
        freed = do_purge_from_cache(e);
    }
    m.purging = false;
}

void* sql_malloc(size_t size) {
    if (size > kMaxRequestBytes) {
        m.last_error = kHeapNoMemory;
        m.last_failed_request = static_cast<int64_t>(size);
        return nullptr;
    }
    // Without a server heap the request goes to the system heap; sql_realloc and sql_free later
    // tell such areas apart through find_block.
    if (!server_heap_exists()) return from_system(system_malloc(size));
    return allocate_chunk(size);
}

void* sql_calloc(size_t count, size_t size) {
    // Checked by division because the product itself could wrap; size 0 is excluded to avoid
    // dividing by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        m.last_error = kHeapNoMemory;
        return nullptr;
    }
    size_t total = count * size;
    if (total > kMaxRequestBytes) {
        m.last_error = kHeapNoMemory;
        return nullptr;
    }
    if (!server_heap_exists()) return from_system(system_calloc(count, size));
    void* area = allocate_chunk(total);
    if (area != nullptr) std::memset(area, 0, total);
    return area;
}

void* sql_realloc(void* pointer, size_t size) {
    if (pointer == nullptr) return sql_malloc(size);
    if (size > kMaxRequestBytes) {
        m.last_error = kHeapNoMemory;
        return nullptr;
    }
    Chunk* chunk = chunk_of(pointer);
    int block = find_block(chunk);
    if (block < 0) {
        // The host's realloc frees the area for size 0 and returns null, which a
        // caller would take for a failure with the old area intact.
        m.last_error = kNotServerHeap;
        return from_system(system_realloc(pointer, std::max<size_t>(size, 1)));
    }
    // The pointer stays valid when the chunk can be resized where it lies; otherwise the contents
    // move.
    if (resize_chunk(chunk, block, units_for(size))) return pointer;
    size_t old_bytes = size_t{chunk->units} * kUnitBytes - kChunkHeaderBytes;
    void* fresh = allocate_chunk(size);
    // The old area has not been touched yet, so the caller still owns it after a failure.
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, pointer, std::min(size, old_bytes));
    // The block is looked up again because allocate_chunk may have grown or purged the heap, which
    // can make the earlier index stale.
    free_chunk(chunk, find_block(chunk));
    m.last_error = kOk;
    return fresh;
}

void sql_free(void* pointer) {
    if (pointer == nullptr) return;
    Chunk* chunk = chunk_of(pointer);
    int block = find_block(chunk);
    if (block < 0) {
        system_free(pointer);
        return;
    }
    free_chunk(chunk, block);
}

// Enlarges an array by zeroed bytes. Sizes are in bytes, and on failure *array and its contents
// stay as they were.
int sql_grow(void** array, size_t old_bytes, size_t added) {
    if (old_bytes > SIZE_MAX - added) {
        m.last_error = kHeapNoMemory;
        return 0;
    }
    size_t total = old_bytes + added;
    // With no array yet the whole total is allocated and zeroed, including the old_bytes part.
    if (*array == nullptr) {
        void* fresh = sql_calloc(1, total);
        if (fresh == nullptr) return 0;
        *array = fresh;
        return 1;
    }
    auto* grown = static_cast<char*>(sql_realloc(*array, total));
    if (grown == nullptr) return 0;
    std::memset(grown + old_bytes, 0, added);
    *array = grown;
    return 1;
}

}  // namespace qx
