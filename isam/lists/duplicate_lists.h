// Duplicate lists and word clusters: the records of a key held by several records of a
// non-unique index, kept outside the tree behind one B-tree item whose reference is
// negative (list_format.h). A list is a chain of 503-byte items for indexes whose equal
// keys are not ordered by record (long keys, files of version 35 or less); a cluster is
// a bitmap of 8096 records for one word of a word index.
//
// The B-trees call these directly (tree_insert, tree_delete, tree_walk, tree_handle).
//
// Rules (code cites them by number):
// 1. A change works on buffers of its own: the table's 503- and 1016-byte buffers belong
//    to the reading position (they hold the list item or bitmap a step stands on) and
//    survive a change between two steps.
// 2. Every list item read is a live type-10 item of 503 bytes whose count fits its
//    place (2 to 122 in a head, which starts with previous -1; 1 to 122 elsewhere), and
//    every bitmap expands to exactly 1016 bytes with a count of at most 8096; anything
//    else is the registered -11705 against the index file (offset, 512).
// 3. A chain walk takes at most as many steps as the index file has data items; one more
//    is a cycle, the registered -11705.
// 4. A record is added once and removed only when present: adding a record a bitmap
//    already holds, or removing one a list or cluster does not hold, changes nothing.
//    Counts follow the bits: +1 only for a bit set, -1 only for a bit cleared.
// 5. Stepping never passes the last set bit or the last used slot, whatever a count says.
// 6. A list of one record is no list: removal down to one record puts the record back
//    into the B-tree item and deletes the head; a cluster of one record likewise gives
//    its record back and deletes the bitmap.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"

namespace qx {

// The lowest set bit of the 8096 record bits, and the next set bit after `after`; -1
// when there is none.
int32_t find_first_bit(const uint8_t* bitmap);
int32_t find_next_bit(const uint8_t* bitmap, int32_t after);
// The highest set bit, and the next lower set bit before `before`; -1 when there is none.
int32_t find_last_bit(const uint8_t* bitmap);
int32_t find_previous_bit(const uint8_t* bitmap, int32_t before);

// The bitmap of the cluster item at the block, expanded into 1016 bytes (rule 2).
ResultCode cluster_read(IsamTable* table, int32_t block, uint8_t* bitmap);
// The bitmap compressed as a new item (*block) or over the item at *block (which
// changes when the item moves); -12660 when it does not compress into 1119 bytes.
ResultCode cluster_new(IsamTable* table, int32_t* block, const uint8_t* bitmap);
ResultCode cluster_write(IsamTable* table, int32_t* block, const uint8_t* bitmap);

// Stepping (ITdnext, ITdprev, ITClnext, ITClprev): position.dup_slot is -1 outside a
// list; a step enters the list when it is -1 (forwards at its first record, backwards
// at its last), keeps its place in dup_slot and dup_ordinal, and leaves it (dup_slot
// -1) with *found 0 when it passes the list's end or start.

// Adds the record to the key's list (the item's reference negative), or starts the list
// when the item held one record; the node is written when the item changed.
ResultCode ITdnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record);
// Removes the record from the item's list; a list left with one record dissolves.
ResultCode ITddel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record);
// The next and previous record of the list whose head is at the block, entering it
// (position.dup_slot -1) at its first or last record; at the end or start *record is
// -1, *found 0 and the position leaves the list.
ResultCode ITdnext(IsamTable* table, int32_t head_block, int32_t* record, int* found);
ResultCode ITdprev(IsamTable* table, int32_t head_block, int32_t* record, int* found);

// Adds the record to the word item's cluster, making the bitmap at the second record.
ResultCode ITClnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record);
// Removes the record from the item's cluster; one record left gives up the bitmap.
ResultCode ITCldel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record);
// Steps through the word item's cluster in the table's cluster buffer (-11400 without
// one): forwards from the lowest record, ending with *record -11416; backwards from the
// highest, ending with *record -1; *found 0 at either end.
ResultCode ITClnext(IsamTable* table, const uint8_t* item, int32_t* record, int* found);
ResultCode ITClprev(IsamTable* table, const uint8_t* item, int32_t* record, int* found);

}  // namespace qx
