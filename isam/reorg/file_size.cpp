// The new files of a reorganisation: grown once at the start, appended to record by
// record, cut to their used granules at the end.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "isam/blocks/block_format.h"
#include "isam/hooks/block_context.h"
#include "isam/reorg/reorganisation.h"
#include "trans/devices/device_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

// Builds the item in the caller's buffer, which must have room for the head, the payload and the
// padding up to whole granules.
ResultCode blknewrec(BlockFile* file, uint8_t* item, uint32_t length, uint32_t* block) {
    if (file->kind != 0) return kBadFileKind;
    if (length > blkfmt::kMaxPayload) return kBadRecordSize;
    const uint32_t need = granules_for(file, length);
    // One growth may not be enough, so the room is tested again each time. The sum is 64-bit and
    // cannot wrap at 4 GB.
    while ((uint64_t{file->used} + need) * file->granule + blkfmt::kHeaderSize > file->end) {
        const ResultCode code = BLKgrow(file);
        if (code != 0) return code;
    }
    // Blocks number granules from 1: with 10 used granules the item becomes block 11, at offset 10
    // x granule + 512.
    const uint32_t allocated = file->used + 1;
    const uint32_t bytes = need << file->shift;
    const uint64_t offset = item_offset(file, allocated);
    store_le32(item + blkfmt::kItemOffset, static_cast<uint32_t>(offset));
    store_le16(item + blkfmt::kItemLength, static_cast<uint16_t>(length + blkfmt::kItemOverhead));
    item[blkfmt::kItemType] = blkfmt::kItemData;
    item[blkfmt::kItemZero] = 0;
    std::memset(item + blkfmt::kItemHead + length, 0, bytes - blkfmt::kItemHead - length);
    // Set after the padding is cleared, which would otherwise wipe it.
    item[bytes - 1] = blkfmt::kItemData;
    ResultCode code = rm_new(block_transaction(), file->set_id, static_cast<uint32_t>(offset), item, bytes, 1);
    if (code != 0) return code;
    // The counters move only once the item is stored, so a failed rm_new leaves them unchanged.
    file->used += need;
    ++file->items;
    code = BLKhdupd(file);
    if (code == 0) *block = allocated;
    return code;
}

ResultCode file_grow(BlockFile* file, uint64_t bytes) {
    DeviceFile* device_file = nullptr;
    ResultCode code = rm_set_fd(file->set_id, &device_file);
    if (code != 0) return code;
    const int64_t size = dev_eof(device_file);
    if (size < static_cast<int64_t>(file->end)) return kFileShorterThanEnd;
    // The file's end is kept in 32 bits, so larger requests are cut to that limit.
    bytes = std::min<uint64_t>(bytes, UINT32_MAX);
    if (static_cast<uint64_t>(size) < bytes) {
        code = rm_grow(block_transaction(), file->set_id, static_cast<uint32_t>(bytes), 1);
        if (code != 0) return code;
    }
    // Takes the size the device really has, which may differ from the one requested.
    file->end = static_cast<uint32_t>(std::clamp<int64_t>(dev_eof(device_file), 0, UINT32_MAX));
    return BLKhdupd(file);
}

ResultCode file_shrink(BlockFile* file) {
    const uint64_t size = uint64_t{file->granule} * file->used + blkfmt::kHeaderSize;
    if (size >= file->end) return 0;
    file->end = static_cast<uint32_t>(size);
    // The header gets the smaller end before the cut. A stop in between leaves a file longer than
    // its end, which file_grow accepts; a shorter one it refuses.
    ResultCode code = BLKhdupd(file);
    // Every written page reaches the file before it is cut, so none grows it again.
    if (code == 0) code = rm_flush(file->set_id);
    DeviceFile* device_file = nullptr;
    if (code == 0) code = rm_set_fd(file->set_id, &device_file);
    if (code == 0) code = dev_set_size(device_file, static_cast<int64_t>(size));
    return code;
}

}  // namespace qx
