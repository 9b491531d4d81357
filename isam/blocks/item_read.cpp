// Reading items in place in the page cache: one granule (or the exact length) first,
// the whole item only when it is longer (invariants 2 and 5 of block_file.h).
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/hooks/block_context.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

// The first mapping of a read: the exact length with the exact-read bit, else one
// granule; cut at end.
uint32_t first_mapping(const BlockFile* file, uint64_t offset, uint32_t size) {
    const uint64_t wanted = (file->mode & kBlockExactRead) != 0 ? uint64_t{size} + blkfmt::kItemOverhead
                                                                : file->granule;
    return static_cast<uint32_t>(std::min<uint64_t>(wanted, file->end - offset));
}

}  // namespace

ResultCode rm_blkread(BlockFile* file, uint32_t block, uint8_t** item, uint32_t length,
                      uint8_t type) {
    *item = nullptr;
    uint64_t offset = 0;
    ResultCode code = checked_offset(file, block, &offset);
    if (code != 0) return code;
    const TransactionHandle handle = block_transaction();
    uint32_t mapped = static_cast<uint32_t>(std::min<uint64_t>(std::max(length, blkfmt::kItemHead),
                                                               file->end - offset));
    uint8_t* at = nullptr;
    uint32_t held = 0;
    code = rm_peek_held(handle, file->set_id, static_cast<uint32_t>(offset), &at, mapped, &held);
    if (code != 0) return code;
    const uint32_t length_field = load_le16(at + blkfmt::kItemLength);
    if (load_le32(at + blkfmt::kItemOffset) != offset || at[blkfmt::kItemType] != type ||
        !item_in_use(file, block, length_field)) {
        return item_error(file, kBadRecordHeader, offset, blkfmt::kItemHead);
    }
    const uint32_t whole = granules_of_length(file, length_field) << file->shift;
    // Only the bytes asked for are sure to be mapped: the set's granularity may be finer
    // than the file's granule (a set made by a copy keeps the copy's granularity until
    // its transaction ends), so an item longer than the first mapping is mapped again,
    // unless the page the cache gave already holds it.
    if (whole > held) {
        code = rm_peek(handle, file->set_id, static_cast<uint32_t>(offset), &at, whole);
        if (code != 0) return code;
    }
    if (at[whole - 1] != type) return item_error(file, kRecordInconsistent, offset, length_field);
    *item = at;
    return kOk;
}

ResultCode BLK_read(BlockFile* file, uint32_t block, uint32_t size, void* buffer,
                    uint32_t* length, uint8_t type) {
    *length = 0;
    uint64_t offset = 0;
    ResultCode code = checked_offset(file, block, &offset);
    if (code != 0) return code;
    uint8_t* item = nullptr;
    code = rm_blkread(file, block, &item, first_mapping(file, offset, size), type);
    if (code != 0) return code;
    *length = load_le16(item + blkfmt::kItemLength) - blkfmt::kItemOverhead;
    if (*length > size) return kBadRecordSize;
    std::memcpy(buffer, item + blkfmt::kItemPayload, *length);
    return kOk;
}

ResultCode blkpeek(BlockFile* file, uint32_t block, uint32_t size, const uint8_t** payload,
                   uint32_t* length) {
    *payload = nullptr;
    *length = 0;
    uint64_t offset = 0;
    ResultCode code = checked_offset(file, block, &offset);
    if (code != 0) return code;
    uint8_t* item = nullptr;
    code = rm_blkread(file, block, &item, first_mapping(file, offset, size), blkfmt::kItemData);
    if (code != 0) return code;
    *length = load_le16(item + blkfmt::kItemLength) - blkfmt::kItemOverhead;
    if (*length > size) return kBadRecordSize;
    *payload = item + blkfmt::kItemPayload;
    return kOk;
}

void blkprefetch(const BlockFile* file, uint32_t block, int stage) {
    const uint64_t offset = item_offset(file, block);
    if (block >= 1 && offset + file->granule <= file->end) rm_prefetch(file->set_id, static_cast<uint32_t>(offset), stage);
}

}  // namespace qx
