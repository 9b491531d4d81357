// What the B-tree files share: mapping, reading and writing checked nodes, and the
// index's properties the algorithms ask for.
#pragma once

#include <cstdint>

#include "isam/btree/btree.h"
#include "isam/btree/node_items.h"

namespace qx {

// Maps the node in the page cache (exactly N + 9 bytes, type 10) and checks it; the
// payload's address in *node (good while cache_version is unchanged).
ResultCode map_node(IsamTable* table, int index, int32_t block, const uint8_t** node);
// Copies the node into the buffer (N bytes) and checks it.
ResultCode read_node(IsamTable* table, int index, int32_t block, uint8_t* buffer);
// read_node into the level's buffer of the path. When the level last held this block
// and its buffer's N bytes equal the stored ones (the image this handle last read or
// wrote there), they are kept as they are, without the copy and the check.
ResultCode read_level(IsamTable* table, int index, int level, int32_t block);
// Writes the node image back (N bytes; its block never moves).
ResultCode write_node(IsamTable* table, int32_t block, const uint8_t* node);
// Creates a node item of N bytes; its block.
ResultCode new_node(IsamTable* table, const uint8_t* node, int32_t* block);

// Non-unique (kind 2 or 7).
inline bool non_unique(const IsamTable* table, int index) {
    const int16_t kind = table->indexes[index].kind;
    return kind == 2 || kind == 7;
}
// The record tie-break is on for the index (whatever the record).
inline bool tiebreak_index(const IsamTable* table, int index) { return record_tiebreak(table, index, 0); }
// Variable-size key types (1, 6, 7, 20, 22 to 26).
inline bool variable_keys(const IsamTable* table, int index) { return !fixed_form(item_form(table, index)); }

// Enters the list or cluster of the item (forwards: its first record, else its last).
ResultCode enter_list(IsamTable* table, int index, const uint8_t* item, bool forwards, int32_t* record);

}  // namespace qx

namespace qx {

// An item handed up a level: a split's middle item with the split flag.
struct HandedItem {
    uint8_t item[btfmt::kMaxWordItem];
    uint32_t size;
    bool split;
};

// Inserts the handed item into the path node at the level after position p: in place
// when it fits, else by a left rotation, else by a split that hands the middle item up
// (split flag set). The level above (its node buffer and item index) is the parent.
ResultCode BTinsert(IsamTable* table, int index, int level, HandedItem* x, int p);
// Writes the rightmost leaf when its buffer holds appends the cache lacks.
ResultCode write_rightmost(IsamTable* table);
// A new root over the old one holding the handed item; the header rewritten.
ResultCode new_root(IsamTable* table, int index, HandedItem* x);

}  // namespace qx
