#include "common/memory/small_objects.h"

#include "common/memory/system_heap.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "common/memory/server_memory_state.h"

namespace qx {

SmallObjectAllocator small_objects;

namespace {

SmallObjectAllocator& a = small_objects;

constexpr size_t kIndexStep = 8;

BlockIndexEntry* index_entries() {
    return static_cast<BlockIndexEntry*>(a.index);
}

SmallClass* class_for(size_t size) {
    if (size <= 16) return &a.classes[0];
    if (size <= 24) return &a.classes[1];
    if (size <= 32) return &a.classes[2];
    return nullptr;
}

uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// The block whose slots hold `pointer`, or null when it is not a small object. The
// search is branch-free: pointers freed in random order would mispredict every step.
SmallBlock* block_of(const void* pointer, size_t* position) {
    const BlockIndexEntry* entries = index_entries();
    const uintptr_t at = address_of(pointer);
    if (a.index_count == 0 || at < address_of(entries[0].first_slot)) return nullptr;
    const BlockIndexEntry* base = entries;
    size_t length = a.index_count;
    while (length > 1) {
        size_t half = length / 2;
        base = address_of(base[half].first_slot) <= at ? base + half : base;
        length -= half;
    }
    SmallBlock* block = base->block;
    if (at >= address_of(block->end)) return nullptr;
    if (position != nullptr) *position = static_cast<size_t>(base - entries);
    return block;
}

void open_push(SmallClass* owner, SmallBlock* block) {
    block->open_prev = nullptr;
    block->open_next = owner->open;
    if (owner->open != nullptr) owner->open->open_prev = block;
    owner->open = block;
    block->on_open_list = 1;
}

void open_remove(SmallClass* owner, SmallBlock* block) {
    if (block->open_prev != nullptr)
        block->open_prev->open_next = block->open_next;
    else
        owner->open = block->open_next;
    if (block->open_next != nullptr) block->open_next->open_prev = block->open_prev;
    block->open_prev = block->open_next = nullptr;
    block->on_open_list = 0;
}

SmallBlock* create_block(SmallClass* owner) {
    // Growing the index or taking the block may purge the server heap (invariant 4).
    a.creating_block = true;
    if (a.index_count == a.index_capacity) {
        // The index comes from the system heap: it outlives any one server heap, since
        // blocks made before a server heap existed live on beside it.
        if (!system_grow(&a.index, a.index_capacity * sizeof(BlockIndexEntry),
                         kIndexStep * sizeof(BlockIndexEntry))) {
            a.creating_block = false;
            return nullptr;
        }
        a.index_capacity += kIndexStep;
    }
    auto* block = static_cast<SmallBlock*>(
        sql_malloc(sizeof(SmallBlock) + owner->per_block * owner->object_size));
    a.creating_block = false;
    if (block == nullptr) return nullptr;
    char* first = reinterpret_cast<char*>(block + 1);
    block->carve = first;
    block->end = first + owner->per_block * owner->object_size;
    block->owner = owner;
    block->free = nullptr;
    block->live = 0;
    if (owner->ring == nullptr) {
        block->prev = block;
        block->next = block;
    } else {
        SmallBlock* head = owner->ring;
        block->next = head;
        block->prev = head->prev;
        head->prev->next = block;
        head->prev = block;
    }
    owner->ring = block;
    open_push(owner, block);

    BlockIndexEntry* entries = index_entries();
    size_t at = 0;
    while (at < a.index_count && address_of(entries[at].first_slot) < address_of(first)) ++at;
    std::memmove(&entries[at + 1], &entries[at], sizeof(BlockIndexEntry) * (a.index_count - at));
    entries[at] = BlockIndexEntry{first, block};
    a.index_count++;
    return block;
}

void ring_remove(SmallClass* owner, SmallBlock* block) {
    if (block->next == block) {
        owner->ring = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (owner->ring == block) owner->ring = block->next;
    }
}

// Gives back an empty block: its free slots are its own, so nothing else is walked.
void release_block(SmallBlock* block, size_t position) {
    SmallClass* owner = block->owner;
    if (block->on_open_list) open_remove(owner, block);
    if (owner->spare == block) owner->spare = nullptr;

    BlockIndexEntry* entries = index_entries();
    std::memmove(&entries[position], &entries[position + 1],
                 sizeof(BlockIndexEntry) * (a.index_count - position - 1));
    a.index_count--;
    ring_remove(owner, block);
    sql_free(block);
}

void* alloc_from_class(SmallClass* owner) {
    SmallBlock* block = owner->open;
    if (block == nullptr) {
        block = create_block(owner);
        if (block == nullptr) return nullptr;
    }
    void* object;
    if (FreeObject* slot = block->free) {
        block->free = slot->next;
        object = slot;
    } else {
        object = block->carve;
        block->carve += owner->object_size;
    }
    block->live++;
    if (owner->spare == block) owner->spare = nullptr;
    if (block->free == nullptr && block->carve >= block->end) open_remove(owner, block);
    return object;
}

}  // namespace

void* alloc_memory(size_t size) {
    SmallClass* owner = class_for(size);
    return owner != nullptr ? alloc_from_class(owner) : sql_malloc(size);
}

void* calloc_memory(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        sql_memory.last_error = kHeapNoMemory;
        return nullptr;
    }
    size_t total = count * size;
    void* area = alloc_memory(total);
    if (area != nullptr) std::memset(area, 0, total);
    return area;
}

void free_memory(void* pointer) {
    if (pointer == nullptr) return;
    size_t position = 0;
    SmallBlock* block = block_of(pointer, &position);
    if (block == nullptr) {
        sql_free(pointer);
        return;
    }
    auto* object = static_cast<FreeObject*>(pointer);
    SmallClass* owner = block->owner;
    object->next = block->free;
    block->free = object;
    if (!block->on_open_list) open_push(owner, block);
    if (--block->live == 0) {
        // Invariant 4: the first empty block stays for the next allocations.
        if (owner->spare == nullptr)
            owner->spare = block;
        else
            release_block(block, position);
    }
}

void* realloc_memory(void* pointer, size_t size) {
    SmallBlock* block = pointer != nullptr ? block_of(pointer, nullptr) : nullptr;
    if (block == nullptr) return sql_realloc(pointer, size);
    size_t object_size = block->owner->object_size;
    if (size <= object_size) return pointer;
    void* fresh = alloc_memory(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, pointer, object_size);
    free_memory(pointer);
    return fresh;
}

int64_t getsize_memory(const void* pointer) {
    SmallBlock* block = pointer != nullptr ? block_of(pointer, nullptr) : nullptr;
    if (block == nullptr) return sql_getsize(pointer);
    return static_cast<int64_t>(block->owner->object_size);
}

int init_memory() {
    return 1;
}

int64_t release_small_object_spares() {
    if (a.creating_block) return 0;
    int64_t released = 0;
    for (SmallClass& owner : a.classes) {
        SmallBlock* spare = owner.spare;
        if (spare == nullptr) continue;
        size_t position = 0;
        if (block_of(spare + 1, &position) != spare) continue;
        released += static_cast<int64_t>(sizeof(SmallBlock) + owner.per_block * owner.object_size);
        release_block(spare, position);
    }
    return released;
}

void forget_small_blocks_within(const void* area, size_t bytes) {
    const uintptr_t from = address_of(area);
    const uintptr_t to = from + bytes;
    BlockIndexEntry* entries = index_entries();
    size_t kept = 0;
    for (size_t at = 0; at < a.index_count; ++at) {
        SmallBlock* block = entries[at].block;
        const uintptr_t where = address_of(block);
        if (where < from || where >= to) {
            entries[kept++] = entries[at];
            continue;
        }
        SmallClass* owner = block->owner;
        if (block->on_open_list) open_remove(owner, block);
        if (owner->spare == block) owner->spare = nullptr;
        ring_remove(owner, block);
    }
    a.index_count = kept;
}

void deinit_memory() {
    for (SmallClass& owner : a.classes) {
        SmallBlock* block = owner.ring;
        if (block != nullptr) {
            block->prev->next = nullptr;
            while (block != nullptr) {
                SmallBlock* following = block->next;
                sql_free(block);
                block = following;
            }
        }
        owner.ring = nullptr;
        owner.open = nullptr;
        owner.spare = nullptr;
    }
    system_free(a.index);
    a.index = nullptr;
    a.index_count = 0;
    a.index_capacity = 0;
}

}  // namespace qx
