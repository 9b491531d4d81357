/*
 * Lays out, checks, searches and edits one B-tree node image in memory; the callers read and write
 * the blocks. The items are packed without gaps, so the free count is also the only record of
 * where they end: insertion and deletion derive the used length from it, and the node check
 * insists that sizes and free count add up exactly. A search first picks fixed or variable items
 * by the index's form, then tries a quick key comparison where the type allows one, and leaves
 * ties and the other types to the full comparison. The position it yields is what insertion and
 * deletion take, and they rely on it for the key order, which they do not check themselves.
 */
#include "isam/btree/node_items.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/btree/key_compare.h"
#include "values/key_lengths.h"

namespace qx {

void BTnode(uint8_t* node, uint32_t size) {
    std::memset(node, 0, size);
    // The free count is stored in 16 bits and read back signed, so size - 8 must not exceed 32767.
    bt_set_free(node, static_cast<int32_t>(size - btfmt::kNodeHead));
    bt_set_count(node, 0);
    bt_set_leftmost(node, -1);
}

ResultCode check_node(IsamTable* table, int index, const uint8_t* node, int32_t block) {
    const int32_t n = table->node_size;
    const int32_t room = n - static_cast<int32_t>(btfmt::kNodeHead);
    const int32_t free = bt_free(node);
    const int32_t count = bt_count(node);
    bool sound = free >= 0 && free <= room && count >= 0;
    if (sound) {
        const uint32_t smallest = min_item_size(table, index);
        if (fixed_form(item_form(table, index))) {
            // Items of one size need no walk. With N = 1024 the room is 1016, so 10 items of 16
            // bytes are accepted only with a free count of 856.
            sound = int64_t{count} * smallest + free == room;
        } else {
            int64_t used = 0;
            const uint8_t* item = node + btfmt::kItems;
            const ItemSizer item_size = item_sizer(table, index);
            for (int32_t i = 0; i < count && sound; ++i) {
                // The size field (within the form's smallest item) must lie inside the
                // node before it is read.
                if (used + smallest > room) {
                    // With 1016 bytes of room, 1008 used and a smallest item of 12, the walk stops
                    // here, because the size field of a further item could lie past the node's
                    // end.
                    sound = false;
                    break;
                }
                const uint32_t size = item_size(item);
                // Demanding at least the smallest size also rejects a stored size of 0, with which
                // the walk would stay on the same item until the count ran out.
                sound = size % 4 == 0 && size >= smallest && used + size <= room;
                used += size;
                item += size;
            }
            // Too small a sum is refused like too large a one: ITnew and ITdel take N - 8 - free
            // as the end of the items and would move the wrong bytes.
            sound = sound && used + free == room;
        }
    }
    if (sound) return kOk;
    return item_error(table->index_file, kRecordInconsistent, item_offset(table->index_file, static_cast<uint32_t>(block)),
                      static_cast<uint64_t>(n) + blkfmt::kItemOverhead);
}

bool record_tiebreak(const IsamTable* table, int index, int32_t record) {
    const IndexDescriptor& d = table->indexes[index];
    return record >= 0 && (d.kind == 2 || d.kind == 7) && table->version > 35 && (d.flags & kIndexLongKey) == 0;
}

int32_t item_compare(const IsamTable* table, int index, const KeyRef& key, int32_t record,
                     const uint8_t* item) {
    // The record can only decide between equal keys. Without the tie-break, equal keys give 0
    // whatever their records, and the caller has to look at the item's reference itself.
    const int32_t c = key_compare(table, index, key, keydata(table, index, item));
    if (c != 0 || !record_tiebreak(table, index, record)) return c;
    // A negative reference is ordered by its magnitude. Widening to 64 bits first keeps the
    // magnitude of the lowest 32-bit value representable.
    const int64_t theirs = std::llabs(int64_t{item_record(item)});
    // Word entries are told apart only by groups of 8096 records: records 8096 and 16191 both give
    // 1 and compare equal, while 8095 gives 0 and comes before them.
    if (is_word_index(table, index)) {
        const int64_t a = record / 8096;
        const int64_t b = theirs / 8096;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return record < theirs ? -1 : (record > theirs ? 1 : 0);
}

namespace {

// Plain int4 keys: the search compares the signed values itself and leaves only equal
// keys (the record tie-break) to item_compare.
bool int4_keys(const IsamTable* table, int index) {
    // Both the index's own type and its value type must be a 4-byte int, since the quick path
    // loads four bytes from the key and from the item without looking at a type again.
    const TypeWord type = table->indexes[index].type;
    const TypeWord value = value_type(table, index);
    return type_code(type) == kTypeInt && type_length(type) == 4 && type_code(value) == kTypeInt &&
           type_length(value) == 4 && !is_word_index(table, index);
}

// A nullable int4 column's key (code 21: a null mark, then the value): the search
// orders the marks and, under two zero marks, the signed values as strucmp does and
// leaves only equal keys to item_compare. The offsets of mark and value, or false.
bool null_int4_keys(const IsamTable* table, int index, uint32_t* mark, uint32_t* value) {
    const IndexDescriptor& d = table->indexes[index];
    if (type_code(d.type) != 21 || d.components == nullptr || d.column_offset != 2 ||
        is_word_index(table, index)) {
        return false;
    }
    const TypeWord type = d.components[1].type;
    if (type_code(type) != kTypeInt || type_length(type) != 4) return false;
    *mark = d.components[0].key_offset;
    *value = d.components[1].key_offset;
    // Mark and value must both end within the declared key length, or the quick path would read
    // beyond the key.
    return std::max(*mark + 1, *value + 4) <= type_length(d.type);
}

// The search key against the items of a fixed form (below 0: the key lies before
// the item): int4 keys, plain or nullable, by their values, the rest and equal values
// by item_compare.
struct FixedOrder {
    const IsamTable* table;
    int index;
    // Held by reference, so the key and the bytes it points to must outlive this object.
    const KeyRef& key;
    int32_t record;
    bool direct;
    bool direct_null = false;
    uint32_t mark = 0;
    uint32_t value = 0;
    int32_t wanted = 0;
    uint8_t wanted_mark = 0;

    // The key's value and mark are loaded once here, so each probe of the search loads only the
    // item's side. The plain form is tested first and rules out the nullable one.
    FixedOrder(const IsamTable* t, int i, const KeyRef& k, int32_t r)
        : table(t), index(i), key(k), record(r), direct(int4_keys(t, i)) {
        direct_null = !direct && null_int4_keys(t, i, &mark, &value);
        wanted = direct ? load_value<int32_t>(k.data) : direct_null ? load_value<int32_t>(k.data + value) : 0;
        wanted_mark = direct_null ? k.data[mark] : 0;
    }

    int32_t operator()(const uint8_t* item) const {
        int32_t c = 0;
        if (direct) {
            const int32_t theirs = load_value<int32_t>(item + btfmt::kItemKey);
            c = wanted < theirs ? -1 : (wanted > theirs ? 1 : 0);
        } else if (direct_null) {
            const uint8_t theirs_mark = item[btfmt::kItemKey + mark];
            // As soon as either side is marked, the marks alone decide and the value bytes are
            // ignored: marks 0 and 1 give -1, so an unmarked key comes before a marked one. Two
            // equal marks give 0 and pass on to item_compare.
            if (wanted_mark != 0 || theirs_mark != 0) {
                c = static_cast<int32_t>(wanted_mark) - static_cast<int32_t>(theirs_mark);
            } else {
                const int32_t theirs = load_value<int32_t>(item + btfmt::kItemKey + value);
                c = wanted < theirs ? -1 : (wanted > theirs ? 1 : 0);
            }
        }
        return c != 0 ? c : item_compare(table, index, key, record, item);
    }
};

// Varchar keys without a collation: bytes, then lengths, as key_compare orders them.
bool plain_varchar_keys(const IsamTable* table, int index) {
    return type_code(table->indexes[index].type) == kTypeVarchar && item_form(table, index) == ItemForm::kVarchar &&
           ind_sequence(table, index) == nullptr && !is_word_index(table, index);
}

// Char keys without a collation (codes 6 and 20 outside word indexes).
bool plain_char_keys(const IsamTable* table, int index) {
    const uint32_t code = type_code(value_type(table, index));
    return item_form(table, index) == ItemForm::kChar && (code == kTypeChar || code == kTypeLongchar) &&
           ind_sequence(table, index) == nullptr && !is_word_index(table, index);
}

// The search key against a varchar item of `size` bytes (its length cut to the item).
int32_t compare_varchar_item(const KeyRef& key, const uint8_t* item, uint32_t size) {
    constexpr uint32_t at = btfmt::kVarcharKey + 2;
    // The stored length is cut to the bytes the item really has after its 12-byte head: in an item
    // of 16 bytes a length of 50 counts as 4. An item shorter than the head counts as empty text
    // instead of wrapping below zero.
    const uint32_t theirs = std::min<uint32_t>(load_le16(item + btfmt::kVarcharKey), size - std::min(size, at));
    const int c = std::memcmp(key.data, item + at, std::min(key.length, theirs));
    if (c != 0) return c;
    return key.length < theirs ? -1 : (key.length > theirs ? 1 : 0);
}

// The search key (blanks and what follows a NUL already cut) against a char item, as
// key_compare orders char keys without a collation.
int32_t compare_char_item(const KeyRef& key, const uint8_t* item) {
    // The item's text is measured by the same function that cut the search key, so zero padding
    // and trailing blanks do not make equal keys differ.
    const uint32_t theirs = static_cast<uint32_t>(
        alpha_keylen(reinterpret_cast<const char*>(item + btfmt::kCharKey), char_item_len(item)));
    const int c = std::memcmp(key.data, item + btfmt::kCharKey, std::min(key.length, theirs));
    if (c != 0) return c;
    return key.length < theirs ? -1 : (key.length > theirs ? 1 : 0);
}

// The most items a node's offsets are gathered for before its binary search; a node
// with more is walked.
constexpr int kOffsetsKept = 512;

}  // namespace

// The items must already be in the order that the comparison gives. Each binary search keeps the
// items below lo under the key and those above hi not below it, so lo ends on the first item not
// below the key, or on count.
void binsrch(const IsamTable* table, int index, const uint8_t* node, const KeyRef& key,
             int32_t record, NodeSearch* out) {
    const int count = bt_count(node);
    int ge = count;
    uint32_t offset = 0;
    const uint8_t* items = node + btfmt::kItems;
    const uint8_t* before_item = nullptr;
    if (fixed_form(item_form(table, index))) {
        const uint32_t size = ITlen(table, index, 0);
        const FixedOrder order(table, index, key, record);
        int lo = 0;
        int hi = count - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            // An equal item moves hi down as well, so among several equal items the first is
            // found. With keys 10, 20, 20, 30 and a search for 20, mid 1 sets hi to 0, mid 0 sets
            // lo to 1, and the result is 1.
            if (order(items + static_cast<uint32_t>(mid) * size) <= 0) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
        ge = lo;
        offset = static_cast<uint32_t>(ge) * size;
        if (ge > 0) before_item = items + offset - size;
    } else {
        const ItemSizer item_size = item_sizer(table, index);
        const bool plain_varchar = key.null_mark == 0 && plain_varchar_keys(table, index);
        KeyRef plain_char = key;
        const bool direct_char = key.null_mark == 0 && plain_char_keys(table, index);
        if (direct_char) {
            // Only this copy of the key is shortened; item_compare still receives the key as it
            // was given.
            plain_char.length = static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(key.data), key.length));
        }
        // Below 0 the key lies before the item, as item_compare says.
        const auto compare = [&](const uint8_t* item) {
            int32_t c = 0;
            if (plain_varchar) c = compare_varchar_item(key, item, item_size(item));
            if (direct_char) c = compare_char_item(plain_char, item);
            // A quick result of 0 means either equal bytes or no quick form for this type, and in
            // both cases the full comparison with the record decides.
            return c != 0 ? c : item_compare(table, index, key, record, item);
        };
        uint32_t offsets[kOffsetsKept + 1];
        if (count >= 0 && count <= kOffsetsKept) {
            // The items' offsets (one walk of their sizes), then a binary search.
            uint32_t at = 0;
            for (int i = 0; i < count; ++i) {
                offsets[i] = at;
                at += item_size(items + at);
            }
            // The extra last entry is the end of the items, so a key above them all (ge = count)
            // still gets a valid offset.
            offsets[count] = at;
            int lo = 0;
            int hi = count - 1;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                if (compare(items + offsets[mid]) <= 0) {
                    hi = mid - 1;
                } else {
                    lo = mid + 1;
                }
            }
            ge = lo;
            offset = offsets[ge];
            if (ge > 0) before_item = items + offsets[ge - 1];
        } else {
            const uint8_t* item = items;
            for (ge = 0; ge < count; ++ge) {
                // The walk stops at the first item not below the key, with offset and before_item
                // just as the binary search would leave them.
                if (compare(item) <= 0) break;
                before_item = item;
                const uint32_t size = item_size(item);
                offset += size;
                item += size;
            }
        }
    }
    out->ge = ge;
    out->before = ge - 1;
    out->ge_offset = offset;
    out->item = ge < count ? items + offset : nullptr;
    // The searches only establish that the item is not below the key; one more full comparison
    // tells an equal item from a greater one.
    out->found = out->item != nullptr && item_compare(table, index, key, record, out->item) == 0;
    out->before_item = before_item;
}

uint32_t item_offset_of(const IsamTable* table, int index, const uint8_t* node, int i) {
    return static_cast<uint32_t>(GetNodeItem(table, index, node, i) - (node + btfmt::kItems));
}

int ITnew(const IsamTable* table, int index, uint8_t* node, uint32_t node_size, int p,
          const uint8_t* item, uint32_t size, bool over) {
    const int count = bt_count(node);
    // p = -1 inserts at the front and p = count - 1 appends, the only position open in an empty
    // node being -1.
    if (p < -1 || p >= count) return -2;
    const int32_t free = bt_free(node);
    // The slack is counted from the current free bytes, so repeated use cannot exceed it: with
    // free at -100, an item may have at most 476 of the 576 bytes.
    if (static_cast<int64_t>(size) > free + (over ? int64_t{btfmt::kNodeSlack} : 0)) return -1;
    // This also holds for a negative free count, as the unsigned subtraction wraps back: N = 1024
    // and free = -20 give 1036 used bytes.
    const uint32_t used = node_size - btfmt::kNodeHead - static_cast<uint32_t>(free);
    const uint32_t at = item_offset_of(table, index, node, p + 1);
    uint8_t* items = node + btfmt::kItems;
    // The tail has to move up before the item is copied into the gap. The item must therefore not
    // lie in the part of this node that moves.
    std::memmove(items + at + size, items + at, used - at);
    std::memcpy(items + at, item, size);
    bt_set_free(node, free - static_cast<int32_t>(size));
    bt_set_count(node, count + 1);
    return 0;
}

void ITdel(const IsamTable* table, int index, uint8_t* node, uint32_t node_size, int i) {
    const int32_t free = bt_free(node);
    const uint32_t used = node_size - btfmt::kNodeHead - static_cast<uint32_t>(free);
    const uint32_t at = item_offset_of(table, index, node, i);
    uint8_t* items = node + btfmt::kItems;
    // The size must be read before the move, which overwrites the item with its successors.
    const uint32_t size = ITsize(table, index, items + at);
    std::memmove(items + at, items + at + size, used - at - size);
    // After the move the last bytes still hold a stale copy; clearing them keeps the rest of the
    // payload zero, as the stored form requires.
    std::memset(items + used - size, 0, size);
    bt_set_free(node, free + static_cast<int32_t>(size));
    bt_set_count(node, bt_count(node) - 1);
}

// The caller's buffer must hold the whole item, since the size is known only from the item itself.
uint32_t ITget(const IsamTable* table, int index, const uint8_t* node, int i, uint8_t* out) {
    const uint8_t* item = GetNodeItem(table, index, node, i);
    const uint32_t size = ITsize(table, index, item);
    std::memcpy(out, item, size);
    return size;
}

bool between_items(const IsamTable* table, int index, const uint8_t* node, const KeyRef& key, int32_t record,
                   int before) {
    const int count = bt_count(node);
    // False for variable items means only that nothing was established, so the caller cannot take
    // it as proof that the key lies elsewhere.
    if (!fixed_form(item_form(table, index)) || before < -1 || before >= count) return false;
    const uint32_t size = ITlen(table, index, 0);
    const uint8_t* items = node + btfmt::kItems;
    const FixedOrder order(table, index, key, record);
    if (before >= 0 && order(items + static_cast<uint32_t>(before) * size) <= 0) return false;
    // Equality on either side yields false, as the key would then be present. In an empty node,
    // before = -1 yields true without any comparison.
    return before + 1 == count || order(items + static_cast<uint32_t>(before + 1) * size) < 0;
}

}  // namespace qx
