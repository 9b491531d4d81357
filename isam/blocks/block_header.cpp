// The file header: reading and writing it whole, reloading and writing back the
// handle's counters, and the checks every opened header passes.
#include <cstdlib>

#include "common/base/assertion.h"
#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/hooks/block_context.h"
#include "trans/cache/page_cache.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

void block_check_failed(const char* what, const char* file, int line) {
    cl_assert(what, file, line);
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    std::abort();
#endif
}

// All products are taken in 64 bits, so a damaged count cannot wrap into range: used 0x10000000
// with G = 16 would be 0 in 32 bits. For G = 16, block 1 is 512 bytes, so end must be at least
// 1024 and used at least 32; with end 5120, used may reach (5120 - 512) / 16 = 288.
bool counters_fit(uint32_t granule, uint32_t used, uint32_t end) {
    const uint64_t block1 = block1_size(granule);
    return uint64_t{end} >= block1 + blkfmt::kHeaderSize && uint64_t{used} * granule >= block1 &&
           uint64_t{used} * granule + blkfmt::kHeaderSize <= end;
}

bool header_valid(const uint8_t* header) {
    const uint32_t granule = load_le16(header + blkfmt::kGranule);
    if ((load_le16(header + blkfmt::kFlags) & blkfmt::kHeaderFlagValid) == 0) return false;
    if (load_le16(header + blkfmt::kKind) != 0 || !valid_granule(granule)) return false;
    // The stored payload must agree with the one derived from G: 503 for G = 16, 1015 for G =
    // 1024. The granule check above has to come first, since block1_size means nothing for a bad
    // G.
    if (load_le16(header + blkfmt::kBlock1Payload) != block1_size(granule) - blkfmt::kItemOverhead) {
        return false;
    }
    return counters_fit(granule, load_le32(header + blkfmt::kUsed), load_le32(header + blkfmt::kEnd));
}

void load_handle(BlockFile* file, const uint8_t* header) {
    file->granule = load_le16(header + blkfmt::kGranule);
    // granule_shift counts trailing zero bits, which is undefined for 0 and wrong for anything but
    // a power of two, so the header must have passed header_valid before it is loaded.
    file->shift = granule_shift(file->granule);
    file->kind = static_cast<int16_t>(load_le16(header + blkfmt::kKind));
    file->block1_payload = load_le16(header + blkfmt::kBlock1Payload);
    file->used = load_le32(header + blkfmt::kUsed);
    file->items = load_le32(header + blkfmt::kItems);
    file->free = load_le32(header + blkfmt::kFree);
    file->end = load_le32(header + blkfmt::kEnd);
    file->initial_units = load_le16(header + blkfmt::kInitial);
    const uint16_t growth = load_le16(header + blkfmt::kGrowth);
    file->growth_units = growth != 0 ? growth : blkfmt::kDefaultGrowthUnits;
}

ResultCode item_error(const BlockFile* file, ResultCode code, uint64_t offset, uint64_t length) {
    return static_cast<ResultCode>(rm_set_error(file->set_id, code, kOpRead,
                                                static_cast<int64_t>(offset),
                                                static_cast<int64_t>(length)));
}

ResultCode checked_offset(BlockFile* file, uint32_t block, uint64_t* offset) {
    *offset = item_offset(file, block);
    // Block 0 needs its own test: its offset wraps in 64 bits so that offset + G comes to 512 for
    // any G, which the comparison with end would accept.
    if (block >= 1 && *offset + file->granule <= file->end) return kOk;
    if (block >= 1) {
        // Another handle may have grown the file since this one read the header.
        const ResultCode code = DTroot(file);
        if (code != 0) return code;
        if (*offset + file->granule <= file->end) return kOk;
    }
    return item_error(file, kRecordIdPastEnd, block >= 1 ? *offset : 0, file->granule);
}

bool item_in_use(const BlockFile* file, uint32_t block, uint32_t length_field) {
    // A length of 0 would also wrap in granules_of_length, which subtracts 1.
    if (length_field < blkfmt::kItemOverhead) return false;
    // With G = 16, a length field of 40 takes (39 >> 4) + 1 = 3 granules, so at block 33 the item
    // ends with granule 35 and used must be at least 35. The block must be 1 or higher.
    return uint64_t{block} - 1 + granules_of_length(file, length_field) <= file->used;
}

ResultCode headread(uint32_t set_id, uint8_t* header) {
    return rm_read(block_transaction(), set_id, 0, header, blkfmt::kHeaderSize);
}

ResultCode headwrit(uint32_t set_id, const uint8_t* header) {
    return rm_write(block_transaction(), set_id, 0, header, blkfmt::kHeaderSize);
}

ResultCode BLKhdrd(BlockFile* file, uint8_t* header) {
    return headread(file->set_id, header);
}

ResultCode BLKhdwr(BlockFile* file, const uint8_t* header) {
    return headwrit(file->set_id, header);
}

ResultCode blk_head_fetch(BlockFile* file, uint8_t** header) {
    if (file->header_map != nullptr && file->header_version == cache_version) {
        *header = file->header_map;
        return kOk;
    }
    const ResultCode code = rm_peek(block_transaction(), file->set_id, 0, header, blkfmt::kHeaderSize);
    // A failed peek clears the mapping, so the next call looks the page up again instead of
    // returning an old address.
    file->header_map = code == 0 ? *header : nullptr;
    file->header_version = cache_version;
    return code;
}

ResultCode DTroot(BlockFile* file) {
    uint8_t header[blkfmt::kHeaderSize];
    const ResultCode code = headread(file->set_id, header);
    if (code != 0) return code;
    return DTroot_from(file, header);
}

ResultCode DTroot_from(BlockFile* file, const uint8_t* header) {
    const uint32_t used = load_le32(header + blkfmt::kUsed);
    const uint32_t end = load_le32(header + blkfmt::kEnd);
    // Checked before the first assignment, so a bad header leaves the handle's counters as they
    // were. The granule is the handle's own; it is not reloaded here.
    if (!counters_fit(file->granule, used, end)) {
        return item_error(file, kBadFileHeader, 0, blkfmt::kHeaderSize);
    }
    file->used = used;
    file->end = end;
    file->items = load_le32(header + blkfmt::kItems);
    file->free = load_le32(header + blkfmt::kFree);
    return kOk;
}

ResultCode BLKhdupd(BlockFile* file) {
    uint8_t header[blkfmt::kHeaderSize];
    // The whole header is read first because it is written back whole: the name, the stamp and the
    // ISAM area must survive. Read and write are two separate operations, so another writer's
    // counters stored in between would be lost; the exclusive locks of invariant 6 prevent that.
    const ResultCode code = headread(file->set_id, header);
    if (code != 0) return code;
    store_le32(header + blkfmt::kEnd, file->end);
    store_le32(header + blkfmt::kUsed, file->used);
    store_le32(header + blkfmt::kItems, file->items);
    store_le32(header + blkfmt::kFree, file->free);
    return headwrit(file->set_id, header);
}

}  // namespace qx
