// Creating, opening and closing block files.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/time/clock.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/freespace/node_format.h"
#include "isam/hooks/block_context.h"
#include "isam/locks/block_locks.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

// The header and block 1 of a new file, block1 + 512 bytes.
void build_new_file(uint8_t* bytes, const FileDescriptorBlock* fdb, uint32_t stamp,
                    uint32_t granule, int16_t kind, uint32_t end, uint16_t initial_units,
                    uint16_t growth_units) {
    const uint32_t block1 = block1_size(granule);
    // The buffer must arrive zeroed: the item count, the free count, the ISAM area and the padding
    // of the name are not stored here and rely on it.
    store_le16(bytes + blkfmt::kFlags, blkfmt::kFlagsWritten);
    std::memcpy(bytes + blkfmt::kName, fdb->name, strnlen(fdb->name, sizeof(fdb->name)));
    store_le32(bytes + blkfmt::kStamp, stamp);
    store_le16(bytes + blkfmt::kGranule, static_cast<uint16_t>(granule));
    store_le16(bytes + blkfmt::kKind, static_cast<uint16_t>(kind));
    store_le32(bytes + blkfmt::kEnd, end);
    // Block 1 is the only item so far, so its granules are the ones in use: 32 for G = 16, 1 for G
    // = 512 or more.
    store_le32(bytes + blkfmt::kUsed, block1 / granule);
    Date date{};
    Time time{};
    bksgetdate(&date);
    bksgettime(&time);
    store_le16(bytes + blkfmt::kDate, date.year);
    bytes[blkfmt::kDate + 2] = date.month;
    bytes[blkfmt::kDate + 3] = date.day;
    bytes[blkfmt::kTime] = time.hour;
    bytes[blkfmt::kTime + 1] = time.minute;
    bytes[blkfmt::kTime + 2] = time.second;
    bytes[blkfmt::kTime + 3] = time.hundredths;
    store_le16(bytes + blkfmt::kInitial, initial_units);
    store_le16(bytes + blkfmt::kGrowth, growth_units);
    store_le16(bytes + blkfmt::kBlock1Payload, static_cast<uint16_t>(block1 - blkfmt::kItemOverhead));
    // Block 1: the empty root of the free-space tree.
    uint8_t* root = bytes + blkfmt::kHeaderSize;
    // Block 1 begins right behind the header, so its own offset equals the header size. The length
    // field is payload + 9, which is exactly block1 and at most 32768, so it fits 16 bits.
    store_le32(root + blkfmt::kItemOffset, blkfmt::kHeaderSize);
    store_le16(root + blkfmt::kItemLength, static_cast<uint16_t>(block1));
    root[blkfmt::kItemType] = blkfmt::kItemFreeNode;
    store_le32(root + blkfmt::kItemPayload + fsfmt::kLeftmost, static_cast<uint32_t>(fsfmt::kNoChild));
    // The trailer repeats the type in the item's last byte; without it the root would fail the
    // item check of invariant 2.
    root[block1 - 1] = blkfmt::kItemFreeNode;
}

}  // namespace

ResultCode blkcreat(const FileDescriptorBlock* fdb, uint16_t unit, int16_t kind,
                    uint16_t initial_units, uint16_t growth_units) {
    if (kind < 0 || kind > 1) return kBadRecordMode;
    // Multiplied in 32 bits, so an oversized unit is refused rather than wrapped: 4097 gives
    // 65552, where 16 bits would give a valid-looking 16.
    const uint32_t granule = uint32_t{unit} * blkfmt::kGranuleUnit;
    // The scan works by shifts and G is stored in 16 bits: powers of two only.
    if (!valid_granule(granule)) return kBadRecordSize;
    uint32_t set_id = kNoSetId;
    ResultCode code = rm_open(fdb, &set_id);
    if (code != 0) return code;
    rm_set_granularity(set_id, granule);
    const TransactionHandle handle = block_transaction();
    // From here on each step runs only while code is 0, and a failure falls through to the free
    // and close at the end instead of returning early.
    code = lock_set_exclusive(handle, set_id);
    if (code == 0) code = rm_create(handle, set_id);
    const uint32_t block1 = block1_size(granule);
    const uint32_t initial = initial_units != 0 ? uint32_t{initial_units} * blkfmt::kUnitBytes
                                                : blkfmt::kDefaultInitialBytes;
    // The file must hold at least the header and block 1, whatever the caller asked for. With G =
    // 8192 and no initial size, the default of 5120 is raised to 8192 + 512 = 8704; with G = 16
    // the default stands.
    const uint32_t end = std::max(block1 + blkfmt::kHeaderSize, initial);
    uint32_t stamp = 0;
    if (code == 0) code = rm_set_stamp(set_id, &stamp);
    uint8_t* bytes = nullptr;
    if (code == 0) {
        bytes = static_cast<uint8_t*>(sql_calloc(1, block1 + blkfmt::kHeaderSize));
        if (bytes == nullptr) code = kIsamNoMemory;
    }
    if (code == 0) {
        build_new_file(bytes, fdb, stamp, granule, kind, end, initial_units, growth_units);
        // The space up to end is added before the header and block 1 are written into it.
        code = rm_grow(handle, set_id, end, 1);
    }
    if (code == 0) code = rm_new(handle, set_id, 0, bytes, blkfmt::kHeaderSize, 1);
    if (code == 0) code = headwrit(set_id, bytes);
    QX_CRASH_POINT("blockfile.create.after_header");
    if (code == 0) code = rm_new(handle, set_id, blkfmt::kHeaderSize, bytes + blkfmt::kHeaderSize, block1, 1);
    sql_free(bytes);
    rm_close(set_id);
    return code;
}

ResultCode blkopen(BlockFile** file, uint8_t* header, const FileDescriptorBlock* fdb,
                   uint16_t mode) {
    *file = nullptr;
    // Zeroed memory matters: header_map starts null, so the first blk_head_fetch maps the page
    // rather than trusting a stale address.
    auto* opened = static_cast<BlockFile*>(sql_calloc(1, sizeof(BlockFile)));
    if (opened == nullptr) return kIsamNoMemory;
    ResultCode code = rm_open(fdb, &opened->set_id);
    if (code != 0) {
        sql_free(opened);
        return code;
    }
    const TransactionHandle handle = block_transaction();
    int locked = 0;
    code = lock_header_for_read(handle, opened->set_id, &locked);
    if (code == 0) code = headread(opened->set_id, header);
    // The header lock covers only the read. Other handles can change the counters afterwards,
    // which is why later operations reload them through DTroot.
    if (locked) unlock_header(handle, opened->set_id);
    if (code == 0 && !header_valid(header)) {
        code = static_cast<ResultCode>(
            rm_set_error(opened->set_id, kBadFileHeader, kOpRead, 0, blkfmt::kHeaderSize));
    }
    // One exit for a failed lock, a failed read and an invalid header: the set is closed before
    // the handle holding its id is freed, and the caller's pointer stays null.
    if (code != 0) {
        rm_close(opened->set_id);
        sql_free(opened);
        return code;
    }
    // The mask drops the bits 0x0073 of the caller's mode; kBlockExactRead (0x0200) passes through
    // it.
    opened->mode = mode & kBlockModeKept;
    load_handle(opened, header);
    // Possible only now, because G is known from the header alone; blkcreat can set it straight
    // after opening the set.
    rm_set_granularity(opened->set_id, opened->granule);
    *file = opened;
    return kOk;
}

ResultCode blkclose(BlockFile* file) {
    if (file == nullptr) return kOk;
    rm_close(file->set_id);
    // A BlockScan keeps a pointer to this handle, so it must not be read or rewound after this;
    // blkseqread_end touches only the scan's own buffer.
    sql_free(file);
    return kOk;
}

}  // namespace qx
