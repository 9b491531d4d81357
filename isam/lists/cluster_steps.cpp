// Finding set bits of a cluster bitmap and stepping through a word item's cluster
// (ITClnext, ITClprev). The position is the bitmap in the table's 1016-byte buffer, the
// current bit (position.dup_slot) and the ordinal of the record from the cluster's
// start (position.dup_ordinal).
#include "common/base/byte_order.h"
#include "isam/btree/node_format.h"
#include "isam/btree/node_items.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_items.h"

namespace qx {

namespace {

uint32_t word_at(const uint8_t* bitmap, int w) { return load_le32(bitmap + 4 * w); }

}  // namespace

// Starts at the bit after `after`, so -1 searches from bit 0. The mask clears the lower bits of
// the first word only: after 33 gives from 34, word 1, with its bits 0 and 1 dropped.
int32_t find_next_bit(const uint8_t* bitmap, int32_t after) {
    const int32_t from = after + 1;
    if (from < 0 || from >= listfmt::kClusterRecords) return -1;
    int w = from / 32;
    uint32_t word = word_at(bitmap, w) & (~uint32_t{0} << (from % 32));
    for (;;) {
        // The zero test must come first, since __builtin_ctz is undefined for 0.
        if (word != 0) return w * 32 + __builtin_ctz(word);
        if (++w >= listfmt::kBitmapWords) return -1;
        word = word_at(bitmap, w);
    }
}

int32_t find_first_bit(const uint8_t* bitmap) { return find_next_bit(bitmap, -1); }

int32_t find_previous_bit(const uint8_t* bitmap, int32_t before) {
    const int32_t from = before - 1;
    if (from < 0) return -1;
    int w = from / 32;
    // Shifting left and back drops the bits above `from`: before 40 gives from 39, word 1, shift
    // 24, which keeps bits 0 to 7.
    const int shift = 31 - from % 32;
    uint32_t word = word_at(bitmap, w) << shift >> shift;
    for (;;) {
        if (word != 0) return w * 32 + 31 - __builtin_clz(word);
        if (--w < 0) return -1;
        word = word_at(bitmap, w);
    }
}

int32_t find_last_bit(const uint8_t* bitmap) { return find_previous_bit(bitmap, listfmt::kClusterRecords); }


namespace {

// With dup_slot back at -1, the next step in either direction enters the cluster afresh and reads
// the bitmap again.
ResultCode leave(IsamTable* table, int32_t end, int32_t* record, int* found) {
    table->position.dup_slot = -1;
    table->position.dup_ordinal = 0;
    *record = end;
    *found = 0;
    return kOk;
}

// The negated reference is one more than the record of bit 0: reference -8097 with bit 3 gives
// record 8097 - 1 + 3 = 8099.
ResultCode land(IsamTable* table, const uint8_t* item, int32_t bit, int32_t* record, int* found) {
    table->position.dup_slot = static_cast<int16_t>(bit);
    *record = -item_record(item) - 1 + bit;
    *found = 1;
    return kOk;
}

// Reads the word item's bitmap into the table's cluster buffer.
ResultCode enter(IsamTable* table, const uint8_t* item) {
    // A reference of 0 or more is a single record, with no bitmap behind it.
    if (item_record(item) >= 0) return duplicates::damaged_item(table, -1);
    const int32_t block = static_cast<int32_t>(load_le32(item + btfmt::kWordCluster));
    return cluster_read(table, block, table->position.cluster_buffer);
}

uint32_t count_of(const uint8_t* bitmap) { return load_le32(bitmap + listfmt::kBitmapCount); }

}  // namespace

// The bitmap is read only on entering, but the record is worked out from `item` at each step, so
// the same item must be passed until the walk ends. On an error *record is left unset.
ResultCode ITClnext(IsamTable* table, const uint8_t* item, int32_t* record, int* found) {
    BtreePosition& p = table->position;
    *found = 0;
    if (p.cluster_buffer == nullptr) return kBadIsamHandle;
    int32_t bit = -1;
    if (p.dup_slot < 0) {
        const ResultCode code = enter(table, item);
        if (code != 0) return code;
        p.dup_ordinal = 1;
        bit = find_first_bit(p.cluster_buffer);
    } else if (static_cast<uint32_t>(p.dup_ordinal) < count_of(p.cluster_buffer)) {
        bit = find_next_bit(p.cluster_buffer, p.dup_slot);
        ++p.dup_ordinal;
    }
    // bit is still -1 when the ordinal has reached the count; an empty bitmap, or a count above
    // the bits really set, ends here too.
    if (bit < 0) return leave(table, kKeyNotFound, record, found);
    return land(table, item, bit, record, found);
}

ResultCode ITClprev(IsamTable* table, const uint8_t* item, int32_t* record, int* found) {
    BtreePosition& p = table->position;
    *found = 0;
    if (p.cluster_buffer == nullptr) return kBadIsamHandle;
    int32_t bit = -1;
    if (p.dup_slot < 0) {
        const ResultCode code = enter(table, item);
        if (code != 0) return code;
        // Entering at the count keeps the ordinal's meaning the same in both directions, so a walk
        // can turn round midway. With count 3 it runs 3, 2, 1 and the next step leaves.
        p.dup_ordinal = static_cast<int32_t>(count_of(p.cluster_buffer));
        bit = find_last_bit(p.cluster_buffer);
    } else if (p.dup_ordinal >= 2) {
        bit = find_previous_bit(p.cluster_buffer, p.dup_slot);
        --p.dup_ordinal;
    }
    if (bit < 0) return leave(table, -1, record, found);
    return land(table, item, bit, record, found);
}

}  // namespace qx
