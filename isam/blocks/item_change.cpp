// Rewriting and deleting items; freed granules are zeroed and given to the tree
// (invariants 3 and 4 of block_file.h).
#include <cstdlib>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/freespace/free_space.h"
#include "isam/hooks/block_context.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

// The head of a live item of one of the types at the block: its offset and length
// field. A head that is not such an item is registered (offset, 8) and is plain -11705.
ResultCode item_head(BlockFile* file, uint32_t block, uint8_t type_a, uint8_t type_b,
                     uint64_t* offset, uint32_t* length_field, uint8_t* type) {
    ResultCode code = checked_offset(file, block, offset);
    if (code != 0) return code;
    uint8_t head[blkfmt::kItemHead];
    code = rm_read(block_transaction(), file->set_id, static_cast<uint32_t>(*offset), head,
                   blkfmt::kItemHead);
    if (code != 0) return code;
    *length_field = load_le16(head + blkfmt::kItemLength);
    *type = head[blkfmt::kItemType];
    if (load_le32(head + blkfmt::kItemOffset) != *offset || (*type != type_a && *type != type_b) ||
        !item_in_use(file, block, *length_field)) {
        item_error(file, kBadRecordHeader, *offset, blkfmt::kItemHead);
        return kBadRecordHeader;
    }
    return kOk;
}

// The buffer an item's new image is built in, kept for the next write: a node is
// rewritten for every key put into it. Null when memory is short.
uint8_t* item_image(uint32_t bytes) {
    struct Image {
        uint8_t* bytes = nullptr;
        uint32_t capacity = 0;
        ~Image() { std::free(bytes); }
    };
    thread_local Image image;
    if (bytes > image.capacity) {
        auto* grown = static_cast<uint8_t*>(std::malloc(bytes));
        if (grown == nullptr) return nullptr;
        std::free(image.bytes);
        image.bytes = grown;
        image.capacity = bytes;
    }
    return image.bytes;
}

}  // namespace

ResultCode blkdelet(BlockFile* file, uint32_t block) {
    if (file->kind != 0) return kBadFileKind;
    uint64_t offset = 0;
    uint32_t length_field = 0;
    uint8_t type = 0;
    ResultCode code = item_head(file, block, blkfmt::kItemData, blkfmt::kItemFreeNode, &offset,
                                &length_field, &type);
    if (code != 0) return code;
    const uint32_t granules = granules_of_length(file, length_field);
    code = BLKfsnew(file, block, granules);
    if (code != 0) return code;
    if (type == blkfmt::kItemData && file->items > 0) --file->items;
    file->free += granules;
    code = BLKhdupd(file);
    if (code != 0) return code;
    // Invariant 3: the head says deleted and every granule is zeroed, so no scan takes
    // the old payload for an item; undo brings the old bytes back from the record.
    const uint32_t bytes = granules << file->shift;
    auto* zeroed = static_cast<uint8_t*>(sql_calloc(1, bytes));
    if (zeroed == nullptr) return kIsamNoMemory;
    store_le32(zeroed + blkfmt::kItemOffset, static_cast<uint32_t>(offset));
    store_le16(zeroed + blkfmt::kItemLength, static_cast<uint16_t>(length_field));
    zeroed[blkfmt::kItemType] = blkfmt::kItemDeleted;
    code = rm_del(block_transaction(), file->set_id, static_cast<uint32_t>(offset), zeroed, bytes);
    sql_free(zeroed);
    return code;
}

ResultCode BLK_write(BlockFile* file, uint32_t* block, const void* payload, uint32_t length,
                     uint8_t type) {
    if (file->kind != 0) return kBadFileKind;
    if (length > blkfmt::kMaxPayload) return kBadRecordSize;
    uint64_t offset = 0;
    uint32_t length_field = 0;
    uint8_t found = 0;
    ResultCode code = item_head(file, *block, type, type, &offset, &length_field, &found);
    if (code != 0) return code;
    const uint32_t granules = granules_of_length(file, length_field);
    const uint32_t capacity = (granules << file->shift) - blkfmt::kItemOverhead;
    if (length > capacity) {
        // The item moves: the data-item count goes down and up again.
        code = blkdelet(file, *block);
        if (code != 0) return code;
        QX_CRASH_POINT("blockfile.write.after_move_delete");
        uint32_t moved = 0;
        code = BLK_new(file, &moved, payload, length, type);
        if (code == 0) *block = moved;
        return code;
    }
    const uint32_t kept = granules_for(file, length);
    const uint32_t bytes = granules << file->shift;
    uint8_t* item = item_image(bytes);
    if (item == nullptr) return kIsamNoMemory;
    store_le32(item + blkfmt::kItemOffset, static_cast<uint32_t>(offset));
    store_le16(item + blkfmt::kItemLength, static_cast<uint16_t>(length + blkfmt::kItemOverhead));
    item[blkfmt::kItemType] = type;
    item[blkfmt::kItemZero] = 0;
    if (length > 0) std::memcpy(item + blkfmt::kItemPayload, payload, length);
    // Only the bytes behind the payload are cleared (the image is reused).
    std::memset(item + blkfmt::kItemPayload + length, 0, bytes - blkfmt::kItemPayload - length);
    item[(kept << file->shift) - 1] = type;
    const TransactionHandle handle = block_transaction();
    if (kept < granules) {
        // At least one whole granule freed: the shrunk item and its zeroed tail go out as
        // one delete image (invariant 3), which also bars the old page (invariant 5).
        code = rm_del(handle, file->set_id, static_cast<uint32_t>(offset), item, bytes);
        if (code == 0) code = BLKfsnew(file, *block + kept, granules - kept);
        if (code == 0) {
            file->free += granules - kept;
            code = BLKhdupd(file);
        }
    } else {
        code = rm_write(handle, file->set_id, static_cast<uint32_t>(offset), item, bytes);
    }
    return code;
}

}  // namespace qx
