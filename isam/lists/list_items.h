// What the list and cluster files share: the fields of a list item image, checked
// reads and writes of list items (rule 2 of duplicate_lists.h) and the registered
// damage error.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "isam/lists/list_format.h"
#include "isam/table/isam_table.h"

namespace qx::duplicates {

inline int32_t list_previous(const uint8_t* item) { return static_cast<int32_t>(load_le32(item + listfmt::kPrevious)); }
inline int32_t list_next(const uint8_t* item) { return static_cast<int32_t>(load_le32(item + listfmt::kNext)); }
inline int list_count(const uint8_t* item) { return static_cast<int16_t>(load_le16(item + listfmt::kCount)); }
inline int32_t list_slot(const uint8_t* item, int slot) {
    return static_cast<int32_t>(load_le32(item + listfmt::kSlots + 4 * slot));
}
inline void set_list_previous(uint8_t* item, int32_t v) { store_le32(item + listfmt::kPrevious, static_cast<uint32_t>(v)); }
inline void set_list_next(uint8_t* item, int32_t v) { store_le32(item + listfmt::kNext, static_cast<uint32_t>(v)); }
inline void set_list_count(uint8_t* item, int v) { store_le16(item + listfmt::kCount, static_cast<uint16_t>(v)); }
inline void set_list_slot(uint8_t* item, int slot, int32_t v) {
    store_le32(item + listfmt::kSlots + 4 * slot, static_cast<uint32_t>(v));
}
inline bool is_head(const uint8_t* item) { return list_previous(item) == -1; }
// The first slot holding a record: 1 in a head, 0 elsewhere.
inline int first_record_slot(const uint8_t* item) { return is_head(item) ? 1 : 0; }

// A zeroed item {previous, next -1, no slots used}.
void blank_list_item(uint8_t* item, int32_t previous);
// Reads the item at the block into `item` (503 bytes); `head` says which counts fit.
ResultCode read_list_item(IsamTable* table, int32_t block, uint8_t* item, bool head);
ResultCode write_list_item(IsamTable* table, int32_t block, const uint8_t* item);
ResultCode new_list_item(IsamTable* table, const uint8_t* item, int32_t* block);
// Registers -11705 against the index file for the item or bitmap at the block.
ResultCode damaged_item(IsamTable* table, int32_t block);
// Removes slot i, moving the later slots down and zeroing the freed one.
void remove_slot(uint8_t* item, int i);

}  // namespace qx::duplicates
