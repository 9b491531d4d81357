// Operations on one node image: its fields, the check every mapped or read node
// passes, the search within a node (binsrch) and the item moves of insertion and
// deletion. A node buffer of the path may hold up to kNodeSlack bytes more than N for
// a moment (a longer predecessor put in place), its free count then negative.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"
#include "isam/btree/key_forms.h"
#include "isam/btree/node_format.h"

namespace qx {

inline int32_t bt_free(const uint8_t* node) { return static_cast<int16_t>(load_le16(node + btfmt::kFree)); }
inline int32_t bt_count(const uint8_t* node) { return static_cast<int16_t>(load_le16(node + btfmt::kCount)); }
inline int32_t bt_leftmost(const uint8_t* node) { return static_cast<int32_t>(load_le32(node + btfmt::kLeftmost)); }
inline void bt_set_free(uint8_t* node, int32_t v) { store_le16(node + btfmt::kFree, static_cast<uint16_t>(v)); }
inline void bt_set_count(uint8_t* node, int32_t v) { store_le16(node + btfmt::kCount, static_cast<uint16_t>(v)); }
inline void bt_set_leftmost(uint8_t* node, int32_t v) { store_le32(node + btfmt::kLeftmost, static_cast<uint32_t>(v)); }
inline int32_t item_record(const uint8_t* item) { return static_cast<int32_t>(load_le32(item + btfmt::kItemRecord)); }
inline int32_t item_child(const uint8_t* item) { return static_cast<int32_t>(load_le32(item + btfmt::kItemChild)); }
inline void set_item_record(uint8_t* item, int32_t v) { store_le32(item + btfmt::kItemRecord, static_cast<uint32_t>(v)); }
inline void set_item_child(uint8_t* item, int32_t v) { store_le32(item + btfmt::kItemChild, static_cast<uint32_t>(v)); }

// An empty node of N bytes: free N - 8, no items, no child, zeros.
void BTnode(uint8_t* node, uint32_t size);
// Whether the node image is sound for the index: free within 0..N - 8, item sizes
// multiples of 4 and at least the form's smallest, sizes + free = N - 8. Else the
// registered -11005 at the node's item (offset, N + 9).
ResultCode check_node(IsamTable* table, int index, const uint8_t* node, int32_t block);

// The result of a search in one node.
struct NodeSearch {
    bool found;
    int ge;                      // the first item not below the key (count when none)
    int before;                  // ge - 1
    const uint8_t* item;         // item ge (null when ge = count)
    const uint8_t* before_item;  // item before (null for -1)
    uint32_t ge_offset;          // byte offset of item ge among the items
};
// The record tie-break applies: a record is given, the index is non-unique (2 or 7),
// the format version is above 35 and the long-key flag is clear.
bool record_tiebreak(const IsamTable* table, int index, int32_t record);
// The search key against an item with the tie-break of the record (-1: none).
int32_t item_compare(const IsamTable* table, int index, const KeyRef& key, int32_t record,
                     const uint8_t* item);
// The first item not below the key (an empty node: not found, ge 0, before -1): a
// binary search, over variable items by their offsets gathered in one walk (a node of
// very many items is walked).
void binsrch(const IsamTable* table, int index, const uint8_t* node, const KeyRef& key,
             int32_t record, NodeSearch* out);

// Whether the key lies strictly between items `before` and before + 1 of a node of
// fixed-size items (-1 and count: no item there), so that binsrch would find it not
// there and give that `before`.
bool between_items(const IsamTable* table, int index, const uint8_t* node, const KeyRef& key, int32_t record,
                   int before);

// The byte offset of item i among the items (i = count: the end of the items).
uint32_t item_offset_of(const IsamTable* table, int index, const uint8_t* node, int i);
// Inserts the item after index p (at p + 1): -1 when it does not fit the free bytes
// (unless over is set: then up to the slack), -2 for a position beyond the items.
int ITnew(const IsamTable* table, int index, uint8_t* node, uint32_t node_size, int p,
          const uint8_t* item, uint32_t size, bool over = false);
// Removes item i, moving the following items down and zeroing the freed bytes.
void ITdel(const IsamTable* table, int index, uint8_t* node, uint32_t node_size, int i);
// Copies item i into `out`; its size.
uint32_t ITget(const IsamTable* table, int index, const uint8_t* node, int i, uint8_t* out);

}  // namespace qx
