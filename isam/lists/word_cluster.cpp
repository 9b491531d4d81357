// Word clusters: the bitmap items and adding records to and removing them from a word
// item's cluster (ITClnew, ITCldel).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/node_format.h"
#include "isam/btree/node_items.h"
#include "isam/btree/tree_internal.h"
#include "isam/compression/record_compression.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_items.h"

namespace qx {

namespace {

uint32_t bitmap_count(const uint8_t* bitmap) { return load_le32(bitmap + listfmt::kBitmapCount); }
void set_bitmap_count(uint8_t* bitmap, uint32_t count) { store_le32(bitmap + listfmt::kBitmapCount, count); }

// Bit arithmetic in uint32_t over the little-endian words.
bool bit_set(const uint8_t* bitmap, int32_t bit) {
    // Bit 40 is bit 8 of word 1, which lies at bytes 4 to 7.
    const uint32_t b = static_cast<uint32_t>(bit);
    return (load_le32(bitmap + 4 * (b / 32)) >> (b % 32) & 1u) != 0;
}
// Leaves the stored count alone; the caller must adjust it with set_bitmap_count.
void change_bit(uint8_t* bitmap, int32_t bit, bool on) {
    const uint32_t b = static_cast<uint32_t>(bit);
    uint8_t* word = bitmap + 4 * (b / 32);
    const uint32_t mask = uint32_t{1} << (b % 32);
    store_le32(word, on ? load_le32(word) | mask : load_le32(word) & ~mask);
}

// Names a bitmap only while the item's record reference is negative; ITCldel sets it to -1 when
// the bitmap goes.
int32_t cluster_reference(const uint8_t* item) {
    return static_cast<int32_t>(load_le32(item + btfmt::kWordCluster));
}
void set_cluster_reference(uint8_t* item, int32_t block) {
    store_le32(item + btfmt::kWordCluster, static_cast<uint32_t>(block));
}

ResultCode compress(const uint8_t* bitmap, uint8_t* stored, uint16_t* size) {
    *size = static_cast<uint16_t>(listfmt::kStoredBitmapMax);
    return DScomp(bitmap, static_cast<uint16_t>(listfmt::kBitmapSize), stored, size);
}

}  // namespace

ResultCode cluster_read(IsamTable* table, int32_t block, uint8_t* bitmap) {
    if (block <= 0) return duplicates::damaged_item(table, block);
    // The stored bitmap's length varies: the item is mapped from its head and then whole,
    // never past its end (an index file reads exactly what it is asked for, and cached
    // items must not overlap).
    uint8_t* item = nullptr;
    ResultCode code = rm_blkread(table->index_file, static_cast<uint32_t>(block), &item, blkfmt::kItemHead,
                                 blkfmt::kItemData);
    if (code != 0) return code;
    // A stored length below the overhead wraps to a huge unsigned value, which the next test
    // rejects along with lengths that would overrun the local buffer.
    const uint32_t length = load_le16(item + blkfmt::kItemLength) - blkfmt::kItemOverhead;
    if (length > listfmt::kStoredBitmapMax) return duplicates::damaged_item(table, block);
    uint8_t stored[listfmt::kStoredBitmapMax];
    std::memcpy(stored, item + blkfmt::kItemPayload, length);
    uint16_t size = static_cast<uint16_t>(listfmt::kBitmapSize);
    code = DSdecomp(stored, length, bitmap, &size);
    // Rule 2: exactly 1016 bytes, no more data than that and a count that fits.
    if (code != 0 || size != listfmt::kBitmapSize || DSlen(stored, length) != listfmt::kBitmapSize ||
        bitmap_count(bitmap) > static_cast<uint32_t>(listfmt::kClusterRecords)) {
        // A failed decompression is reported as damage too, so its own code does not reach the
        // caller.
        return duplicates::damaged_item(table, block);
    }
    return kOk;
}

ResultCode cluster_new(IsamTable* table, int32_t* block, const uint8_t* bitmap) {
    uint8_t stored[listfmt::kStoredBitmapMax];
    uint16_t size = 0;
    ResultCode code = compress(bitmap, stored, &size);
    if (code != 0) return code;
    uint32_t b = 0;
    code = BLK_new(table->index_file, &b, stored, size, blkfmt::kItemData);
    *block = static_cast<int32_t>(b);
    return code;
}

// The compressed size changes with the bits, so the item can end up at another block. The block is
// therefore passed in and out, and the caller must store a changed one in the word item.
ResultCode cluster_write(IsamTable* table, int32_t* block, const uint8_t* bitmap) {
    uint8_t stored[listfmt::kStoredBitmapMax];
    uint16_t size = 0;
    ResultCode code = compress(bitmap, stored, &size);
    if (code != 0) return code;
    uint32_t b = static_cast<uint32_t>(*block);
    code = BLK_write(table->index_file, &b, stored, size, blkfmt::kItemData);
    *block = static_cast<int32_t>(b);
    return code;
}


// Turns a single record into a bitmap when a second one arrives, and afterwards sets bits in that
// bitmap. The item must lie inside the node image, because writing the node is what stores its new
// reference.
ResultCode ITClnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord, int32_t record) {
    const int32_t reference = item_record(item);
    if (reference == record || record < 0) return kOk;
    uint8_t bitmap[listfmt::kBitmapSize];
    // Both forms give the cluster's first record: reference 20000 gives 20000 - 3808 = 16192, and
    // reference -16193 gives 16193 - 1 = 16192. Record 17000 belongs there too, at bit 808, while
    // record 25000 belongs to base 24288 and is refused.
    const int32_t base = reference >= 0 ? reference - reference % listfmt::kClusterRecords : -reference - 1;
    if (base < 0 || base % listfmt::kClusterRecords != 0 || record - record % listfmt::kClusterRecords != base) {
        return duplicates::damaged_item(table, node_block);
    }
    const int32_t bit = record % listfmt::kClusterRecords;
    const int32_t old_block = cluster_reference(item);
    int32_t block = old_block;
    ResultCode code = 0;
    if (reference < 0) {
        code = cluster_read(table, old_block, bitmap);
        if (code != 0) return code;
        if (bit_set(bitmap, bit)) return kOk;  // present already (rule 4)
        change_bit(bitmap, bit, true);
        // The bit was clear until now, so the count rises by exactly one and stays equal to the
        // number of set bits.
        set_bitmap_count(bitmap, bitmap_count(bitmap) + 1);
        code = cluster_write(table, &block, bitmap);
        if (code != 0) return code;
    } else {
        // The second record of the word in this cluster: the bitmap {first, second, 2}.
        std::memset(bitmap, 0, sizeof bitmap);
        change_bit(bitmap, reference % listfmt::kClusterRecords, true);
        change_bit(bitmap, bit, true);
        set_bitmap_count(bitmap, 2);
        // The bitmap is stored before the node refers to it. A stop in between leaves an
        // unreferenced bitmap, while the stored word item still holds its one record.
        code = cluster_new(table, &block, bitmap);
        if (code != 0) return code;
        QX_CRASH_POINT("isam.cluster.after_bitmap");
        // The added 1 keeps cluster 0 apart from a plain reference to record 0: its reference is
        // -1.
        set_item_record(item, -(base + 1));
    }
    // A bitmap rewritten in place leaves the word item as it was, so the node needs no write.
    if (block == old_block && reference < 0) return kOk;
    set_cluster_reference(item, block);
    return write_node(table, node_block, node);
}

// Clears the record's bit and, when a single record remains, dissolves the bitmap. A record that
// is not in the cluster counts as success and changes nothing.
ResultCode ITCldel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord, int32_t record) {
    const int32_t reference = item_record(item);
    if (reference >= 0) return kOk;  // one record, no bitmap
    const int32_t base = -reference - 1;
    if (record < base || record - base >= listfmt::kClusterRecords) return kOk;  // another cluster's record
    const int32_t old_block = cluster_reference(item);
    uint8_t bitmap[listfmt::kBitmapSize];
    ResultCode code = cluster_read(table, old_block, bitmap);
    if (code != 0) return code;
    const int32_t bit = record - base;
    if (!bit_set(bitmap, bit)) return kOk;  // not in the cluster (rule 4)
    change_bit(bitmap, bit, false);
    const uint32_t count = bitmap_count(bitmap);
    // Stops at 0, since a stored count that is too low would otherwise wrap.
    set_bitmap_count(bitmap, count > 0 ? count - 1 : 0);
    const int32_t first = find_first_bit(bitmap);
    // A bitmap holds at least two records, because the last one left is moved into the word item.
    // One that is empty after a single removal was therefore already damaged.
    if (first < 0) return duplicates::damaged_item(table, old_block);
    // The bits decide here, not the stored count. With base 8096 and bits 5 and 9 set, removing
    // record 8105 leaves bit 5, and the word item gets record 8101.
    if (find_next_bit(bitmap, first) < 0) {
        // One record left: it goes back into the word item (rule 6).
        set_item_record(item, base + first);
        set_cluster_reference(item, -1);
        // The node lets go of the bitmap before it is deleted. In the other order, a failure in
        // between would leave a word item naming a deleted block.
        code = write_node(table, node_block, node);
        if (code != 0) return code;
        return blkdelet(table->index_file, static_cast<uint32_t>(old_block));
    }
    int32_t block = old_block;
    code = cluster_write(table, &block, bitmap);
    // The node is written only if the bitmap moved; otherwise the reference in it still holds.
    if (code != 0 || block == old_block) return code;
    set_cluster_reference(item, block);
    return write_node(table, node_block, node);
}

}  // namespace qx
