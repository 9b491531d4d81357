// Slot references: checkable 32-bit references to records in memory.
//
// A reference is slot index << 16 | check number. The table of {pointer, check}
// entries lives on the server heap, grows by 128 entries up to 65408 and is freed when
// its last entry is freed. Check numbers come from a 16-bit counter seeded with
// rand() after srand(process id) and never 0, so a reference is never 0, and a
// reference to a freed and reused entry no longer matches.
#pragma once

#include <cstdint>

namespace qx {

using SlotReference = uint32_t;

inline constexpr uint32_t kSlotGrowth = 128;
inline constexpr uint32_t kMaxSlots = 65408;

// Stores a non-null pointer in the first free entry; its reference, or 0 for a null
// pointer, a full table or failing memory.
SlotReference alloc_slot_for_ptr(void* pointer);
// The stored pointer when the index is inside the table and the check matches, else null.
void* get_ptr_for_slot(SlotReference reference);
// Replaces the stored pointer under the same checks; the new pointer, or null.
void* set_ptr_for_slot(SlotReference reference, void* pointer);
// Clears the entry of a valid reference; the last one frees the table.
void free_slot(SlotReference reference);
// Entries the table has room for now (0 while it does not exist).
uint32_t slot_table_capacity();

}  // namespace qx
