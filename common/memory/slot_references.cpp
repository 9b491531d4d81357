/*
 * Hands out 32-bit references that stand for pointers, so that a stale reference yields null
 * instead of a reused entry's pointer. A reference holds the table index in its upper half and a
 * check value in its lower half, and each lookup compares that value with the entry's. The table
 * grows through sql_grow when it is full and is freed with the last reference.
 */
#include "common/memory/slot_references.h"

#include <unistd.h>

#include <cstdlib>

#include "common/memory/server_memory.h"

namespace qx {
namespace {

struct SlotEntry {
    void* pointer;  // null: the entry is free
    uint16_t check;
};

SlotEntry* slot_table = nullptr;
uint32_t slot_capacity = 0;
uint32_t slots_used = 0;
// No free entry lies below this index, so the search for the first free entry
// starts here.
uint32_t lowest_free = 0;
uint16_t check_counter = 0;
bool counter_seeded = false;

uint16_t next_check() {
    if (!counter_seeded) {
        std::srand(static_cast<unsigned>(::getpid()));
        check_counter = static_cast<uint16_t>(std::rand());
        counter_seeded = true;
    }
    // Skips 0 when wrapping, so even entry 0 never yields the reference 0, which means failure.
    check_counter = check_counter == 0xFFFF ? 1 : static_cast<uint16_t>(check_counter + 1);
    return check_counter;
}

// The entry a reference names, or null when the reference is not current.
SlotEntry* find_entry(SlotReference reference) {
    // Reference 0x21234 names entry 2 with check value 0x1234.
    uint32_t index = reference >> 16;
    if (slot_table == nullptr || index >= slot_capacity) return nullptr;
    SlotEntry* entry = &slot_table[index];
    if (entry->pointer == nullptr || entry->check != (reference & 0xFFFF)) return nullptr;
    return entry;
}

}  // namespace

SlotReference alloc_slot_for_ptr(void* pointer) {
    if (pointer == nullptr) return 0;
    uint32_t index = lowest_free;
    while (index < slot_capacity && slot_table[index].pointer != nullptr) ++index;
    if (index == slot_capacity) {
        if (slot_capacity >= kMaxSlots) return 0;
        void* table = slot_table;
        // The added bytes arrive zeroed, so the new entries are free, and `index` already names
        // the first of them.
        if (sql_grow(&table, slot_capacity * sizeof(SlotEntry), kSlotGrowth * sizeof(SlotEntry)) ==
            0) {
            return 0;
        }
        slot_table = static_cast<SlotEntry*>(table);
        slot_capacity += kSlotGrowth;
    }
    SlotEntry& entry = slot_table[index];
    entry.pointer = pointer;
    entry.check = next_check();
    ++slots_used;
    // The search passed only occupied entries, so nothing below this is free.
    lowest_free = index + 1;
    return (index << 16) | entry.check;
}

void* get_ptr_for_slot(SlotReference reference) {
    SlotEntry* entry = find_entry(reference);
    return entry != nullptr ? entry->pointer : nullptr;
}

void* set_ptr_for_slot(SlotReference reference, void* pointer) {
    SlotEntry* entry = find_entry(reference);
    if (entry == nullptr || pointer == nullptr) return nullptr;
    // The check value is kept, so the reference the caller holds stays current.
    entry->pointer = pointer;
    return pointer;
}

void free_slot(SlotReference reference) {
    SlotEntry* entry = find_entry(reference);
    if (entry == nullptr) return;
    entry->pointer = nullptr;
    entry->check = 0;
    uint32_t index = reference >> 16;
    if (index < lowest_free) lowest_free = index;
    // The check counter is not reset with the table, so new references continue its sequence.
    if (--slots_used == 0) {
        sql_free(slot_table);
        slot_table = nullptr;
        slot_capacity = 0;
        lowest_free = 0;
    }
}

uint32_t slot_table_capacity() {
    return slot_capacity;
}

}  // namespace qx
