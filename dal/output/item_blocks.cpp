/*
 * Takes over an item block from a data server and puts it on the running process's output queue.
 * The block is first walked without being changed; if it came in the other byte order, a second
 * walk rewrites its count, flags and lengths in place. That second walk has no bounds checks and
 * relies on the first having passed. A block that is not queued is freed before the call returns.
 */
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/output/item_block_layout.h"
#include "dal/output/output_queue.h"
#include "dal/services/server_answer.h"
#include "values/type_word.h"

namespace qx::vm {

namespace {

bool entries_hold(const uint8_t* block, uint32_t size, bool swapped, uint16_t count) {
    // 64 bits wide, so adding a length or a stride cannot wrap before the comparison with size.
    uint64_t at = kBlockFirstEntry;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + kEntryValueAt > size) return false;
        const uint8_t* entry = block + at;
        const uint32_t length = answer_u16(entry + kEntryLengthAt, swapped);
        const TypeWord type = cl1_to_internal_type(entry[kEntryTypeAt], length, entry[kEntryScaleAt]);
        if (type == 0) return false;
        const uint32_t code = type_code(type);
        // A VARCHAR of length 5 at offset 32 ends at 32 + 6 + 2 + 5 = 45, and its stride of 16
        // puts the next entry at 48.
        const uint64_t end = code == kTypeVarchar || code == kTypeVarbin
                                 ? at + kEntryLengthAt + 2 + length
                                 : at + kEntryValueAt + type_length(type);
        if (end > size) return false;
        at += entry_stride(length);
    }
    return true;
}

// The fields the queue reads are turned into this host's order once; the values
// themselves travel converted by the byte-order layer of the connection.
void to_host_order(uint8_t* block, uint16_t count) {
    store_value<uint16_t>(block + kBlockCountAt, count);
    uint32_t at = kBlockFirstEntry;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* entry = block + at;
        const uint16_t flags = answer_u16(entry + kEntryFlagsAt, true);
        // Turned before the step to the next entry, which needs the length in host order.
        const uint16_t length = answer_u16(entry + kEntryLengthAt, true);
        store_value<uint16_t>(entry + kEntryFlagsAt, flags);
        store_value<uint16_t>(entry + kEntryLengthAt, length);
        at += entry_stride(length);
    }
}

}  // namespace

int16_t queue_item_block(uint8_t* block, uint32_t size, bool swapped, uint32_t database_id,
                         int send) {
    if (block == nullptr || size < kBlockFirstEntry) {
        free_memory(block);
        return kBadServerReply;
    }
    const uint16_t count = answer_u16(block + kBlockCountAt, swapped);
    if (!entries_hold(block, size, swapped, count)) {
        free_memory(block);
        return kBadServerReply;
    }
    if (count == 0) {
        free_memory(block);
        return kOk;
    }
    if (swapped) to_host_order(block, count);
    OutputItem* item = new_output_item(kItemBlock);
    if (item == nullptr) {
        free_memory(block);
        return kOutOfMemory;
    }
    item->block = block;
    item->block_size = size;
    item->entries = count;
    item->entry_offset = kBlockFirstEntry;
    // Later readers pass this to answer_u16, which must not turn the fields a second time.
    item->swapped = false;
    item->database_id = database_id;
    // A refusing add_output frees the item and the block with it, so nothing is freed here.
    return add_output(item, size, send) ? kOk : kOutOfMemory;
}

}  // namespace qx::vm
