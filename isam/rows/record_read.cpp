// Records as stored: reading one into a caller's buffer (DSread), the stored form of a
// new or changed record, and what every row operation checks and keeps first.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/key_forms.h"
#include "isam/compression/record_compression.h"
#include "isam/rows/row_internal.h"

namespace qx {

ResultCode check_table(const IsamTable* table) {
    if (table == nullptr || table->check != kTableCheckWord || table->check_end != kTableCheckWord) {
        return kBadIsamHandle;
    }
    return kOk;
}

ResultCode DSread(IsamTable* table, int32_t block, uint8_t* buffer, uint32_t size, uint32_t* length) {
    *length = 0;
    if (block <= 0) return kNoRecordRead;
    // The item is mapped from its head and then whole, never past its end: a record may
    // be shorter than the record length and the caller's buffer longer, and cached items
    // must not overlap (rule 6 of this folder).
    uint8_t* item = nullptr;
    ResultCode code = rm_blkread(table->data_file, static_cast<uint32_t>(block), &item, blkfmt::kItemHead,
                                 blkfmt::kItemData);
    if (code != 0) return code;
    const uint8_t* payload = item + blkfmt::kItemPayload;
    const uint32_t stored = load_le16(item + blkfmt::kItemLength) - blkfmt::kItemOverhead;
    if (table->compressed == 0) {
        *length = stored;
        if (stored > size) return kDecompressedRowTooLarge;
        std::memcpy(buffer, payload, stored);
        return kOk;
    }
    // Expanded straight from the cache: no work buffer, so an item of any stored length
    // is read whole.
    const uint16_t expanded = DSlen(payload, stored);
    if (expanded > size) {
        *length = expanded;
        return kDecompressedRowTooLarge;
    }
    uint16_t produced = static_cast<uint16_t>(std::min<uint32_t>(size, 65535));
    code = DSdecomp(payload, stored, buffer, &produced);
    *length = produced;
    return code;
}

uint32_t stored_capacity(const IsamTable* table) { return DSmaxlen(table->record_length); }

ResultCode stored_form(const IsamTable* table, const uint8_t* record, uint8_t* work, const uint8_t** payload,
                       uint32_t* length) {
    if (table->compressed == 0) {
        *payload = record;
        *length = table->record_length;
        return kOk;
    }
    // Never the raw record in a compressed table: every reader would expand it.
    uint16_t size = DSmaxlen(table->record_length);
    const ResultCode code = DScomp(record, table->record_length, work, &size);
    if (code != 0) return kDecompressedRowTooLarge;
    *payload = work;
    *length = size;
    return kOk;
}

void save_position(const IsamTable* table, SavedPosition* saved) { saved->position = table->position; }

void restore_position(IsamTable* table, const SavedPosition& saved, int32_t old_block, int32_t new_block) {
    table->position = saved.position;
    table->position.top_node = nullptr;  // mapped again at the next step
    if (old_block != new_block && table->position.record == old_block) table->position.record = new_block;
}

}  // namespace qx
