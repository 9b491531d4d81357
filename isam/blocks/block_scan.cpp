// The read-ahead scan of all data items of a block file, in file order, straight
// from the device file after one flush of the set's cached blocks.
//
// Invariants:
// 1. The buffer's first byte is the start of a granule: position and the bytes kept at
//    a refill are whole granules, so a candidate's offset follows from its granule.
// 2. An item is returned only when it lies whole in the buffer; a partial one is kept
//    and completed by the next refill.
// 3. The scan ends after as many data items as the file had when it started (a damaged
//    item counts), at the end of the file, or with the transaction's end.
// 4. The buffer is never changed by a refill that would start at or beyond end, so a
//    buffer that holds the whole file still holds it after the last item.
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
    scan->valid = 0;
    scan->position = 0;
    scan->next_granule = 1;
    // The scan reads the device file: the set's cached changes go there first.
    return rm_flush(file->set_id);
}

// Moves the unexamined whole granules to the front and reads behind them (invariants 1
// and 4); -11708 at the end of the file.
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
    if (offset >= file->end || kept >= scan->capacity) return kBlockScanEnd;
    DeviceFile* device_file = nullptr;
    ResultCode code = rm_set_fd(file->set_id, &device_file);
    if (code != 0) return code;
    std::memmove(scan->buffer, scan->buffer + scan->position, kept);
    scan->position = 0;
    scan->valid = kept;
    int64_t size = std::min<int64_t>(scan->capacity - kept, file->end - offset);
    code = dev_read(device_file, static_cast<int64_t>(offset), scan->buffer + kept, &size, 0);
    if (code != 0) {
        const FileDescriptorBlock* fdb = rm_get_fdp(file->set_id);
        const int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
        return static_cast<ResultCode>(id != 0 ? qualify_device_error(id, kSystemIoError) : code);
    }
    if (size == 0) return kBlockScanEnd;
    scan->valid = kept + static_cast<uint32_t>(size);
    return kOk;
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
            if (load_le32(at + blkfmt::kItemOffset) != offset || type == blkfmt::kItemDeleted ||
                !item_in_use(file, file->scan_position, length_field)) {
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
            scan->block = block;
            scan->payload = at + blkfmt::kItemPayload;
            scan->payload_length = static_cast<uint16_t>(length_field - blkfmt::kItemOverhead);
            // A damaged item is counted but skipped (invariant 3).
            if (scan->buffer[scan->position - 1] == type) return kOk;
            scan->payload_length = 0;
            if (scan->passed == scan->count_at_start) return kBlockScanEnd;
        }
        const ResultCode code = refill(scan);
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
    const bool whole_file = scan->capacity >= scan->file->end && scan->valid > 0 &&
                            scan->valid + blkfmt::kHeaderSize >= scan->file->end &&
                            scan->next_granule > 1;
    if (!whole_file) scan->valid = 0;
    scan->position = 0;
    scan->next_granule = 1;
    scan->passed = 0;
    scan->count_at_start = scan->file->items;
    return kOk;
}

void blkseqread_end(BlockScan* scan) {
    sql_free(scan->buffer);
    scan->buffer = nullptr;
}

}  // namespace qx
