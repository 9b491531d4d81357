// The read-ahead scan of all data items of a block file, in file order, straight
// from the device file after one flush of the set's cached blocks.
//
// Invariants:
// 1. The buffer's first byte is the start of a granule: position and the bytes kept at
//    a refill are whole granules, so a candidate's offset follows from its granule.
// 2. An item is returned only when it lies whole in the buffer; a partial one is kept
//    and completed by the next refill.
// 3. The scan ends after as many data items as the file had when it started, at the
//    end of its granules in use, or with the transaction's end. Reaching the end of the
//    granules short of that count (fewer once items deleted meanwhile are allowed for)
//    is damage: the registered -11705 at the first granule that was neither free nor
//    an item, else -11703 against the header. A damaged item (its trailer is not its
//    type) is the registered -11005; the scan is past it, so a caller may read on.
// 4. The buffer is never changed by a refill that would start at or beyond the end of
//    the granules in use, so a buffer that holds the whole file still holds it after
//    the last item.
// 5. Every call advances: refills read whole granules up to the end of the granules in
//    use, which lies inside the header's end, so a refill that reads anything adds a
//    granule to examine; a device file shorter than that is the registered -11703 at
//    the bytes it lacks, never an end.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/file_errors.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/hooks/block_context.h"
#include "trans/devices/device_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

ResultCode start_scan(BlockScan* scan) {
    BlockFile* file = scan->file;
    ResultCode code = DTroot(file);
    if (code != 0) return code;
    if (file->end < scan->capacity) scan->capacity = file->end;
    if (file->items > 0 && scan->buffer == nullptr) {
        scan->buffer = static_cast<uint8_t*>(sql_malloc(scan->capacity));
        if (scan->buffer == nullptr) return kIsamNoMemory;
    }
    scan->count_at_start = file->items;
    scan->passed = 0;
    scan->suspect = 0;
    scan->valid = 0;
    scan->position = 0;
    scan->next_granule = 1;
    // The scan reads the device file: the set's cached changes go there first.
    return rm_flush(file->set_id);
}

// The end of what the scan reads: the granules in use, whole (invariant 5).
uint64_t scan_limit(const BlockFile* file) {
    return (uint64_t{file->used} << file->shift) + blkfmt::kHeaderSize;
}

// Moves the unexamined whole granules to the front and reads behind them (invariants 1,
// 4 and 5); -11708 at the end of the granules in use.
ResultCode refill(BlockScan* scan) {
    BlockFile* file = scan->file;
    const TransactionHandle handle = block_transaction();
    if (handle_slot(handle) != kNoTransactionSlot) {
        const ResultCode code = tm_active(handle);
        if (code != 0) return code;
    }
    const uint32_t kept = scan->valid > scan->position
                              ? ((scan->valid - scan->position) >> scan->shift) << scan->shift
                              : 0;
    const uint64_t offset =
        ((uint64_t{file->scan_position} - 1 + (kept >> scan->shift)) << scan->shift) + blkfmt::kHeaderSize;
    const uint64_t limit = scan_limit(file);
    if (offset >= limit) return kBlockScanEnd;
    // An item larger than the buffer cannot be: its head is damaged.
    if (kept >= scan->capacity) return item_error(file, kBadRecordHeader, offset - kept, blkfmt::kItemHead);
    DeviceFile* device_file = nullptr;
    ResultCode code = rm_set_fd(file->set_id, &device_file);
    if (code != 0) return code;
    std::memmove(scan->buffer, scan->buffer + scan->position, kept);
    scan->position = 0;
    scan->valid = kept;
    const int64_t wanted = std::min<int64_t>(scan->capacity - kept, static_cast<int64_t>(limit - offset));
    int64_t size = wanted;
    code = dev_read(device_file, static_cast<int64_t>(offset), scan->buffer + kept, &size, 0);
    if (code != 0) {
        const FileDescriptorBlock* fdb = rm_get_fdp(file->set_id);
        const int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
        return static_cast<ResultCode>(id != 0 ? qualify_device_error(id, kSystemIoError) : code);
    }
    if (size == 0 || (size < wanted && dev_eof(device_file) < static_cast<int64_t>(offset) + wanted)) {
        const uint64_t at = offset + static_cast<uint64_t>(size);
        return item_error(file, kBadFileHeader, at, limit - at);
    }
    scan->valid = kept + static_cast<uint32_t>(size);
    return kOk;
}

// The end of the granules in use came before the count (invariant 3).
ResultCode items_missing(BlockScan* scan) {
    BlockFile* file = scan->file;
    // Items that others deleted since the start may have reached the device file.
    const ResultCode code = DTroot(file);
    if (code != 0) return code;
    if (scan->passed >= std::min(scan->count_at_start, file->items)) return kBlockScanEnd;
    if (scan->suspect != 0) {
        return item_error(file, kBadRecordHeader, item_offset(file, scan->suspect), blkfmt::kItemHead);
    }
    return item_error(file, kBadFileHeader, 0, blkfmt::kHeaderSize);
}

// The next data item, working on the handle's scan position.
ResultCode next_item(BlockScan* scan) {
    BlockFile* file = scan->file;
    const uint32_t granule = uint32_t{1} << scan->shift;
    for (;;) {
        if (scan->passed == scan->count_at_start) return kBlockScanEnd;
        while (scan->valid >= scan->position + blkfmt::kItemOverhead) {
            const uint8_t* at = scan->buffer + scan->position;
            const uint64_t offset = ((uint64_t{file->scan_position} - 1) << scan->shift) + blkfmt::kHeaderSize;
            const uint32_t length_field = load_le16(at + blkfmt::kItemLength);
            const uint8_t type = at[blkfmt::kItemType];
            const uint32_t own = load_le32(at + blkfmt::kItemOffset);
            if (own != offset || type == blkfmt::kItemDeleted || !item_in_use(file, file->scan_position, length_field)) {
                // Free granules start with zeros or a deleted head (rule 3 of isam/README.md).
                if (scan->suspect == 0 && own != 0 && (own != offset || type != blkfmt::kItemDeleted)) {
                    scan->suspect = file->scan_position;
                }
                scan->position += granule;
                ++file->scan_position;
                continue;
            }
            const uint32_t granules = granules_of_length(file, length_field);
            const uint32_t whole = granules << scan->shift;
            if (scan->position + whole > scan->valid) break;  // invariant 2
            scan->position += whole;
            const uint32_t block = file->scan_position;
            file->scan_position += granules;
            if (type != blkfmt::kItemData) continue;
            ++scan->passed;
            if (scan->buffer[scan->position - 1] != type) {
                return item_error(file, kRecordInconsistent, offset, length_field);  // invariant 3
            }
            scan->block = block;
            scan->payload = at + blkfmt::kItemPayload;
            scan->payload_length = static_cast<uint16_t>(length_field - blkfmt::kItemOverhead);
            return kOk;
        }
        const ResultCode code = refill(scan);
        if (code == kBlockScanEnd) return items_missing(scan);
        if (code != 0) return code;
    }
}

}  // namespace

void blkseqread_init(BlockScan* scan, BlockFile* file, uint16_t record_length,
                     int16_t compression) {
    *scan = BlockScan{};
    scan->file = file;
    scan->shift = file->shift;
    const uint32_t granule = file->granule;
    const uint32_t limited = std::min(file->end, kScanBufferLimit);
    scan->capacity = (limited + granule - 1) / granule * granule;
    scan->record_length = record_length;
    scan->compression = compression;
}

ResultCode blkseqread(BlockScan* scan) {
    if (scan->next_granule == 0) {
        const ResultCode code = start_scan(scan);
        if (code != 0) return code;
    }
    BlockFile* file = scan->file;
    file->scan_position = scan->next_granule;
    scan->payload_length = 0;
    scan->payload = nullptr;
    const ResultCode code = next_item(scan);
    scan->next_granule = file->scan_position;
    return code;
}

ResultCode blkseqrewind(BlockScan* scan) {
    if (scan->next_granule == 0) return start_scan(scan);
    // Only a buffer that holds the whole file from granule 1 is read again in place.
    const uint64_t limit = scan_limit(scan->file);
    const bool whole_file = uint64_t{scan->capacity} + blkfmt::kHeaderSize >= limit && scan->valid > 0 &&
                            uint64_t{scan->valid} + blkfmt::kHeaderSize >= limit && scan->next_granule > 1;
    if (!whole_file) scan->valid = 0;
    scan->position = 0;
    scan->next_granule = 1;
    scan->passed = 0;
    scan->suspect = 0;
    scan->count_at_start = scan->file->items;
    return kOk;
}

void blkseqread_end(BlockScan* scan) {
    sql_free(scan->buffer);
    scan->buffer = nullptr;
}

}  // namespace qx
