#include "common/memory/small_objects.h"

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

// The block whose slots hold `pointer`, or null when it is not a small object.
SmallBlock* block_of(const void* pointer, size_t* position) {
    BlockIndexEntry* entries = index_entries();
    if (a.index_count == 0 || address_of(pointer) < address_of(entries[0].first_slot))
        return nullptr;
    size_t low = 0;
    size_t high = a.index_count;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (address_of(entries[middle].first_slot) <= address_of(pointer))
            low = middle + 1;
        else
            high = middle;
    }
    SmallBlock* block = entries[low - 1].block;
    if (address_of(pointer) >= address_of(block->end)) return nullptr;
    if (position != nullptr) *position = low - 1;
    return block;
}

SmallBlock* create_block(SmallClass* owner) {
    if (a.index_count == a.index_capacity) {
        if (!sql_grow(&a.index, a.index_capacity * sizeof(BlockIndexEntry),
                      kIndexStep * sizeof(BlockIndexEntry)))
            return nullptr;
        a.index_capacity += kIndexStep;
    }
    auto* block = static_cast<SmallBlock*>(
        sql_malloc(sizeof(SmallBlock) + owner->per_block * owner->object_size));
    if (block == nullptr) return nullptr;
    char* first = reinterpret_cast<char*>(block + 1);
    block->carve = first;
    block->end = first + owner->per_block * owner->object_size;
    block->owner = owner;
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

    BlockIndexEntry* entries = index_entries();
    size_t at = 0;
    while (at < a.index_count && address_of(entries[at].first_slot) < address_of(first)) ++at;
    std::memmove(&entries[at + 1], &entries[at], sizeof(BlockIndexEntry) * (a.index_count - at));
    entries[at] = BlockIndexEntry{first, block};
    a.index_count++;
    return block;
}

void release_block(SmallBlock* block, size_t position) {
    SmallClass* owner = block->owner;
    // Keep the free objects of other blocks; pushing them again reverses them.
    FreeObject* kept = nullptr;
    FreeObject* object = owner->free_list;
    while (object != nullptr) {
        FreeObject* following = object->next;
        if (object->block != block) {
            object->next = kept;
            kept = object;
        }
        object = following;
    }
    owner->free_list = kept;

    BlockIndexEntry* entries = index_entries();
    std::memmove(&entries[position], &entries[position + 1],
                 sizeof(BlockIndexEntry) * (a.index_count - position - 1));
    a.index_count--;

    if (block->next == block) {
        owner->ring = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (owner->ring == block) owner->ring = block->next;
    }
    sql_free(block);
}

void* alloc_from_class(SmallClass* owner) {
    if (FreeObject* object = owner->free_list) {
        owner->free_list = object->next;
        object->block->live++;
        return object;
    }
    SmallBlock* block = owner->ring;
    if (block == nullptr || block->carve >= block->end) {
        block = create_block(owner);
        if (block == nullptr) return nullptr;
    }
    void* object = block->carve;
    block->carve += owner->object_size;
    block->live++;
    return object;
}

}  // namespace

void* alloc_memory(size_t size) {
    SmallClass* owner = class_for(size);
    return owner != nullptr ? alloc_from_class(owner) : sql_malloc(size);
}

void* calloc_memory(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        sql_memory.last_error = kNoMemory;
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
    object->next = owner->free_list;
    object->block = block;
    owner->free_list = object;
    if (--block->live == 0) release_block(block, position);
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
        owner.free_list = nullptr;
    }
    sql_free(a.index);
    a.index = nullptr;
    a.index_count = 0;
    a.index_capacity = 0;
}

}  // namespace qx
