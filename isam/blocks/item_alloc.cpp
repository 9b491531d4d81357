// Allocating granules and new items, and growing the file.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/freespace/free_space.h"
#include "isam/freespace/node_format.h"
#include "isam/hooks/block_context.h"
#include "isam/locks/block_locks.h"
#include "trans/devices/device_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

// Items up to this size (a row, a tree node of the usual sizes) are built on the stack.
constexpr uint32_t kSmallItemBytes = 2048;

// Growth past 32-bit file positions is refused as the data sets refuse such blocks:
// -10108 registered with the system code 27 (EFBIG); end stays.
ResultCode refuse_growth(const BlockFile* file, uint64_t size) {
    const FileDescriptorBlock* fdb = rm_get_fdp(file->set_id);
    const int32_t id = reg_file_error_at(code_from_errno(EFBIG), kOpGrow, file->end,
                                         static_cast<int64_t>(size),
                                         reinterpret_cast<const uint8_t*>(fdb));
    return static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
}

}  // namespace

ResultCode BLKgrow(BlockFile* file) {
    uint32_t cached = 0;
    uint32_t dirty = 0;
    CountRecordsCached(find_set_by_id(file->set_id), &cached, &dirty);
    const uint64_t end = file->end;
    const uint64_t step = std::max({uint64_t{file->growth_units} * blkfmt::kUnitBytes,
                                    std::min<uint64_t>(end / 10, kGrowthCap),
                                    std::min<uint64_t>(uint64_t{file->granule} * cached, kGrowthCap)});
    DeviceFile* device_file = nullptr;
    ResultCode code = rm_set_fd(file->set_id, &device_file);
    if (code != 0) return code;
    if (dev_eof(device_file) < static_cast<int64_t>(end)) return kFileShorterThanEnd;
    const uint64_t size = (end + step + kFileGrowthUnit - 1) / kFileGrowthUnit * kFileGrowthUnit;
    if (size > UINT32_MAX) return refuse_growth(file, size);
    code = rm_grow(block_transaction(), file->set_id, static_cast<uint32_t>(size), 1);
    if (code != 0) {
        // What the device really holds now; a later growth starts from there.
        const int64_t real = dev_eof(device_file);
        file->end = static_cast<uint32_t>(std::clamp<int64_t>(real, 0, UINT32_MAX));
        return code;
    }
    file->end = static_cast<uint32_t>(end + step);
    return kOk;
}

ResultCode _getblkid(BlockFile* file, uint32_t length, uint8_t type, uint32_t* block,
                     int* fresh) {
    if (file->kind != 0) return kBadFileKind;
    const uint32_t need = granules_for(file, length);
    ResultCode code = kOk;
    // Free-space nodes never come from the tree they belong to.
    if (file->free >= need && type != blkfmt::kItemFreeNode) {
        int32_t node = 1;
        uint32_t first = 0;
        int state = kNothingFound;
        EmptiedNodes emptied;
        code = BLKblock(file, &node, need, &first, &state, &emptied);
        if (code != 0) return code;
        if (state != kNothingFound) {
            file->free -= need;
            *block = first;
            *fresh = 0;
        } else if (need == 1) {
            // Not a single free granule in the tree: the count was stale.
            file->free = 0;
        }
        // Nodes the allocation took out of the tree give their granules back to it.
        for (int i = 0; i < emptied.count; ++i) {
            code = blkdelet(file, static_cast<uint32_t>(emptied.blocks[i]));
            if (code != 0) return code;
        }
        if (state != kNothingFound) {
            if (type == blkfmt::kItemData) ++file->items;
            return BLKhdupd(file);
        }
    }
    while ((uint64_t{file->used} + need) * file->granule + blkfmt::kHeaderSize > file->end) {
        code = BLKgrow(file);
        if (code != 0) return code;
    }
    *block = file->used + 1;
    *fresh = 1;
    file->used += need;
    if (type == blkfmt::kItemData) ++file->items;
    return BLKhdupd(file);
}

ResultCode BLK_new(BlockFile* file, uint32_t* block, const void* payload, uint32_t length,
                   uint8_t type) {
    if (length > blkfmt::kMaxPayload) return kBadRecordSize;
    uint32_t allocated = 0;
    int fresh = 0;
    ResultCode code = _getblkid(file, length, type, &allocated, &fresh);
    if (code != 0) return code;
    QX_CRASH_POINT("blockfile.new.after_counters");
    const uint32_t bytes = granules_for(file, length) << file->shift;
    // A row's item is built on the stack; only a large one takes the heap.
    uint8_t small[kSmallItemBytes];
    uint8_t* item = bytes <= sizeof small ? small : static_cast<uint8_t*>(sql_malloc(bytes));
    if (item == nullptr) return kIsamNoMemory;
    std::memset(item, 0, bytes);
    const uint64_t offset = item_offset(file, allocated);
    store_le32(item + blkfmt::kItemOffset, static_cast<uint32_t>(offset));
    store_le16(item + blkfmt::kItemLength, static_cast<uint16_t>(length + blkfmt::kItemOverhead));
    item[blkfmt::kItemType] = type;
    if (length > 0) std::memcpy(item + blkfmt::kItemPayload, payload, length);
    item[bytes - 1] = type;
    code = blklock(file, allocated, ObjectLockMode::ExclusiveLock);
    // Under the lock discipline (invariant 6) nobody else can hold the new granules.
    QX_BLOCK_CHECK(code != kWaitAndRetry && code != kObjectLocked);
    if (code == 0) {
        code = rm_new(block_transaction(), file->set_id, static_cast<uint32_t>(offset), item, bytes, fresh);
    }
    if (item != small) sql_free(item);
    if (code == 0) *block = allocated;
    return code;
}

}  // namespace qx
