// B-trees of the index file: one per index of a table, nodes of N bytes (node_format.h)
// holding items in ascending key order, each a key with its record and right child.
// Reading, stepping and the read modes use the position of the open table
// (isam_table.h); insertion and deletion descend with the same search and rebuild the
// nodes on the path in the path's level buffers.
//
// Invariants (code cites them by number):
// 1. Every node reached from a root is a live type-10 item of N bytes, reached once;
//    its free bytes are N - 8 - the sum of its item sizes; its keys ascend (with the
//    record tie-break, equal keys by record); all leaves lie at one depth; a tree has
//    at most 10 levels. Every node mapped or read is checked (check_node) before use.
// 2. A non-root node holds at least one item; a root with no items is a leaf (the
//    empty index of a tree that had entries) or gives way to its only child.
// 3. An index's root lives in the index-file header at 160 + 4i and in the table; the
//    header is rewritten (BThead) whenever a root changes, keeping word 364.
// 4. No descent goes below the 10th level: reading, insertion, deletion and the
//    predecessor walk stop with -11406; an insertion (or a deletion of a variable-size
//    key) that could split a full root of a 10-level tree is refused before it changes
//    anything.
// 5. Nothing is changed before a check that can refuse the operation (-803, -11003,
//    -11406); later failures are undone with the transaction.
// 6. The top node is used in place in the page cache while cache_version is unchanged;
//    a position resumed after other work maps it again and recomputes the item's
//    offset from its index, cut to the node's count.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/btree/key_forms.h"
#include "isam/table/isam_table.h"

namespace qx {

// Read modes of BTKeyRead.
enum BtreeReadMode : int {
    kReadFirst = 1,
    kReadLast = 2,
    kReadNext = 3,
    kReadPrevious = 4,
    kReadStep = 16,       // n steps, n in place of the index
    kReadEqual = 288,
    kReadNotBelow = 96,
    kReadAbove = 64,
    kReadBelow = 128,
    kReadNotAbove = 160,
    kReadEqualOrNext = 32,  // equal; in tie-break indexes as 96
};

// The path's level buffers, the node, list, cluster and scratch buffers (-11001).
ResultCode BTalloc(IsamTable* table);
// The position as BTalloc leaves it (no level, index or record), its buffers kept.
void BTreset(BtreePosition* position);
void BTfree(IsamTable* table);
// Frees a position's buffers (BTfree of a position kept apart from its table).
void BTfree_buffers(BtreePosition* position);
// Whether the table's check words agree (-11400) and the index is one of its (-11444).
ResultCode BTcheck(const IsamTable* table, int index);

// Reloads the roots, both files' counters and the record length from the headers;
// -11400 when the index header's index count or node size differs from the table's.
ResultCode BTroot(IsamTable* table);
// BTroot; the path at the root with item index -1, the index current, no list position.
ResultCode INDinit(IsamTable* table, int index);
// Rewrites the index-file header with every root (160 + 4i) and word 364.
ResultCode BThead(IsamTable* table);
// Maps the top level's node in the cache and checks it; the item offset is recomputed.
ResultCode BTpeekTopItem(IsamTable* table);
// The current item of the top level (null before the first or after the last item).
const uint8_t* BTgetTopItem(IsamTable* table);
// Sets the top level's item index and its byte offset.
void BTsetTopItem(IsamTable* table, int item_index);

// Descends from the block with the search key (and the tie-break record, -1 none):
// 0 found, the record current; -11416 not found, the path at the insertion point.
ResultCode BTread(int32_t block, int index, IsamTable* table, const KeyRef& key, int32_t record);
// Checks the handle, resets to the index and descends from its root with record -1.
ResultCode _BTread(IsamTable* table, int index, const uint8_t* key);
// Positions by key buffer and read mode (BtreeReadMode); the record in position.record.
ResultCode BTKeyRead(IsamTable* table, const uint8_t* key, int index, int mode);

ResultCode BTfirst(IsamTable* table, int index, int32_t* record);
ResultCode BTlast(IsamTable* table, int index, int32_t* record);
ResultCode BTnext(IsamTable* table, int index, int32_t* record, int skip);
ResultCode BTprev(IsamTable* table, int index, int32_t* record, int skip);
ResultCode BTstep(IsamTable* table, int32_t count, int32_t* record, int skip);
// The next record whose key matches the pattern key buffer; -12892 when the time slice
// ran out (the position kept, the next call goes on).
ResultCode BTnext_like(IsamTable* table, int index, int32_t* record, const uint8_t* pattern,
                       uint8_t escape);
// The records of the entries after the current one in its leaf, up to room, for a
// reader that asks the cache ahead for them: stops at the leaf's end and at a
// duplicate list; 0 inside a list, on an inner level or with the top node not mapped.
// Reads only the mapped top node and moves nothing.
int BTpeek_records(const IsamTable* table, int index, int32_t* records, int room);
// The key-buffer form of the current item.
ResultCode BTgetkey(IsamTable* table, int index, uint8_t* key);

// Inserts the key buffer's entry for the record; -803 for an equal key of a unique index.
ResultCode IndNewItem(IsamTable* table, int index, const uint8_t* key, int32_t record);

// The path a key read took to the leaf where the key would stand: its levels' blocks
// and positions. Kept by the uniqueness check of a row's insertion for the insertion
// of the same key into the same tree, when nothing changed the tree in between.
struct KeyPath {
    int16_t top = -1;  // the leaf's level; -1: no path kept
    int32_t blocks[kPathLevels];
    int16_t indexes[kPathLevels];
    const uint8_t* leaf = nullptr;  // the leaf as the read mapped it, good while
    uint32_t leaf_version = 0;      // cache_version is still this
};
// After a key read of the index that did not find the key (_BTread: kKeyNotFound), the
// path it took, when the insertion's descent would take the same one: a unique index
// of fixed-size keys (no record tie-break, the item's key the key buffer's bytes) that
// is not empty. Otherwise *path is left without one (top -1).
void BTkeptPath(const IsamTable* table, int index, KeyPath* path);
// IndNewItem for the key of the kept path: the entry goes into the path's leaf
// without a second descent when it fits there; else, or without a path, as IndNewItem.
// While no cached memory was freed or moved since the read, the leaf is not looked up
// again and the key's place there is the read's when the item falls between its
// neighbours there.
// Same writes and results as IndNewItem.
ResultCode IndNewItemOnPath(IsamTable* table, int index, const uint8_t* key, int32_t record, const KeyPath& path);
// IndNewItem for keys that mostly come in ascending (key, record) order: a key after
// the first item of the index's rightmost leaf goes there without a descent while the
// item fits. Only for a tree no other handle changes meanwhile; not for word indexes.
ResultCode IndAppendItem(IsamTable* table, int index, const uint8_t* key, int32_t record);
// From BTkeepLeaf(table, true) on, IndAppendItem keeps the rightmost leaf in its
// buffer and writes it once the keys leave it (a split, a key elsewhere), before any
// other operation on the tree and at BTkeepLeaf(table, false): a run of appends
// writes each leaf once instead of at every key. The write's failure is returned.
ResultCode BTkeepLeaf(IsamTable* table, bool keep);
// Inserts a whole item (a separator put back after a deletion).
ResultCode IndNewWholeItem(IsamTable* table, int index, const uint8_t* item, uint32_t size);
// Removes the record's entry of the key buffer; an absent key, or one under another
// record, is left alone with 0.
ResultCode IndDelItem(IsamTable* table, int index, const uint8_t* key, int32_t record);
// The same for a key given as its value (a word of a word index, cut to the index's
// key data size by the caller).
ResultCode IndDelKey(IsamTable* table, int index, const KeyRef& key, int32_t record);

}  // namespace qx
