// The open table: the pair of block files of a table with what the B-trees read of
// it, the B-tree position and the row state. IsOpen (table_open.h) fills it from the
// file headers and the descriptor item; the trees' tests fill it by hand.
//
// Rules:
// 1. The check words at both ends hold kTableCheckWord while the record is sound; every
//    tree operation refuses a table whose two words differ (-11400).
// 2. The position (BtreePosition) is one plain record: a scan saves and restores a
//    cursor by copying it whole. Its node buffers belong to the table and are not
//    part of what a cursor saves (restoring keeps the table's own pointers).
// 3. An index's root is the one the index-file header holds at 160 + 4i; BTroot
//    reloads all of them before a descent from the root.
#pragma once

#include <cstdint>

#include "isam/blocks/block_file.h"
#include "values/type_word.h"

namespace qx {

inline constexpr int16_t kTableCheckWord = 73;
inline constexpr int kTableIndexes = 50;
inline constexpr int kPathLevels = 10;
inline constexpr uint32_t kDuplicateItemSize = 503;
inline constexpr uint32_t kClusterBufferSize = 1016;

// Index flags (stored in the descriptor).
inline constexpr int16_t kIndexLongKey = 0x0001;   // duplicates go to lists, no record order
inline constexpr int16_t kIndexWord = 0x0002;      // word index (format version above 35)
inline constexpr int16_t kIndexWordForced = 0x0004;

// One component of a composite key.
struct KeyComponent {
    uint16_t record_offset;   // where the component's bytes sit in the record
    uint16_t key_offset;      // where they go in the key buffer
    TypeWord type;            // length in bits 12 and up
    int32_t collation_block;  // -1 none
    const void* collation;    // CollationSequence (codes 1, 22) or 256-byte table; null none
    uint16_t kind;            // 4
};

struct IndexDescriptor {
    TypeWord type;            // IndexKeyType: code, word flags in bits 5 and 6, key length
    int32_t collation_block;  // -1 none
    const void* collation;    // as for a component
    uint16_t column_offset;   // simple key: offset in the record; composite: component count
    uint16_t column_length;   // simple key: column length
    int16_t kind;             // 2 and 7 non-unique, others unique
    int16_t flags;            // kIndexLongKey, kIndexWord, kIndexWordForced
    int32_t root;             // root block, -1 empty
    KeyComponent* components; // composite keys: column_offset entries
    uint8_t* key_buffer;      // the locked record's key, key length bytes; null until opened
};

// One level of the path from the root: the node's block, the current item (-1 before
// the first; at an inner level the child below is the right child of that item, the
// leftmost child for -1) and its byte offset among the items, and the level's node
// buffer for insertion and deletion (N + slack bytes).
struct PathLevel {
    int32_t block;
    int16_t index;
    int16_t offset;
    uint8_t* node;
};

// The rightmost leaf of an index, kept between insertions of in-order keys
// (IndAppendItem); any other operation on the tree forgets it (INDinit), after
// writing it when its buffer holds appends not yet written.
struct RightmostLeaf {
    bool known;
    int16_t index;
    int32_t root;     // the index's root when it was found
    int32_t leaf;
    uint16_t misses;  // keys that came out of order; past a few the leaf is not kept
    bool unwritten;   // the level-0 buffer holds the leaf with appends the cache lacks
};

struct BtreePosition {
    PathLevel path[kPathLevels];
    int16_t top;               // the current top level
    int16_t index;             // the current index, -1 none
    int32_t record;            // the current record, -1 none
    const uint8_t* top_node;   // the top node's payload in the page cache
    uint32_t top_version;      // cache_version when it was mapped
    int16_t dup_slot;          // inside a duplicate list or cluster: slot or bit, -1 not
    int32_t dup_ordinal;       // records of the list passed (1 for the first)
    uint8_t* node_buffer;      // N bytes: the node a list or cluster operation rewrites
    uint8_t* duplicate_buffer; // 503 bytes: the current duplicate-list item
    uint8_t* cluster_buffer;   // 1016 bytes when the table has a word index, else null
    uint8_t* sibling;          // N + slack bytes: a sibling of a path node
    uint8_t* spare;            // N + slack bytes: a node being built
    RightmostLeaf rightmost;
    bool keep_leaf;            // BTkeepLeaf: appends leave the rightmost leaf unwritten
};

struct IsamTable {
    int16_t check;                // kTableCheckWord
    BlockFile* index_file;
    BlockFile* data_file;
    uint16_t record_length;       // data header 150
    uint16_t node_size;           // N, index header 150
    int16_t duplicate_item_size;  // index header 152 (503)
    int16_t compressed;           // index header 156
    int32_t word364;              // index header 364, kept through every rewrite
    uint16_t index_count;         // index header 154
    uint32_t version;             // index header 368
    IndexDescriptor indexes[kTableIndexes];
    BtreePosition position;
    // Filled by IsOpen.
    char charset[32];             // index header 372: the character set at creation, or zeros
    uint32_t descriptor_block;    // index header 360: the descriptor item
    int32_t locked_record;        // -1 none
    uint32_t locked_length;
    uint8_t null_marks[kTableIndexes];  // of the locked record's keys
    int16_t open_mode;            // the opener's; negative: IsUnLock leaves the set locks
    bool roots_read;              // within a row change after BTroot: INDinit keeps the roots
    int32_t database;             // the database handle (blob columns)
    int16_t check_end;            // kTableCheckWord
};

}  // namespace qx
