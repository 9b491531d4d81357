/*
 * Builds, checks and edits the 503-byte images that hold duplicate lists. An image is changed in
 * memory and then stored by write_list_item or new_list_item, which do not check its contents. The
 * checking happens on reading, where an image of the wrong shape ends in damaged_item.
 */
#include "isam/lists/list_items.h"

#include <cstring>

#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"

namespace qx::duplicates {

void blank_list_item(uint8_t* item, int32_t previous) {
    std::memset(item, 0, listfmt::kItemSize);
    set_list_previous(item, previous);
    set_list_next(item, -1);
}

ResultCode damaged_item(IsamTable* table, int32_t block) {
    BlockFile* file = table->index_file;
    // A block of 0 or less has no position in the file, so the error carries offset 0.
    const uint64_t offset = block > 0 ? item_offset(file, static_cast<uint32_t>(block)) : 0;
    return item_error(file, kBadRecordHeader, offset, uint64_t{listfmt::kItemSize} + blkfmt::kItemOverhead);
}

ResultCode read_list_item(IsamTable* table, int32_t block, uint8_t* item, bool head) {
    if (block <= 0) return damaged_item(table, block);
    uint32_t length = 0;
    const ResultCode code = BLK_read(table->index_file, static_cast<uint32_t>(block), listfmt::kItemSize, item,
                                     &length, blkfmt::kItemData);
    if (code == kBadRecordSize) return damaged_item(table, block);
    if (code != 0) return code;
    // The smallest head has count 2, the last-item slot and one record; any other item needs just
    // one record.
    const int count = list_count(item);
    const bool fits = head ? is_head(item) && count >= 2 && count <= listfmt::kSlotCount
                           : !is_head(item) && count >= 1 && count <= listfmt::kSlotCount;
    if (length != listfmt::kItemSize || !fits) return damaged_item(table, block);
    return kOk;
}

ResultCode write_list_item(IsamTable* table, int32_t block, const uint8_t* item) {
    uint32_t b = static_cast<uint32_t>(block);
    return BLK_write(table->index_file, &b, item, listfmt::kItemSize, blkfmt::kItemData);
}

ResultCode new_list_item(IsamTable* table, const uint8_t* item, int32_t* block) {
    uint32_t b = 0;
    const ResultCode code = BLK_new(table->index_file, &b, item, listfmt::kItemSize, blkfmt::kItemData);
    *block = static_cast<int32_t>(b);
    return code;
}

// Slot 0 of a head is a link, so i must be at least 1 there. Slots {9, 5, 7} with i = 1 become {9,
// 7, 0} and the count drops to 2.
void remove_slot(uint8_t* item, int i) {
    const int count = list_count(item);
    for (int s = i; s + 1 < count; ++s) set_list_slot(item, s, list_slot(item, s + 1));
    set_list_slot(item, count - 1, 0);
    set_list_count(item, count - 1);
}

}  // namespace qx::duplicates
