// The tables of a statement and the executable relations that read them, as the data
// server walks them: QueryTableSets of QueryObjects (collected, opened and locked per
// set), and the Selection tree of each set (fetched row by row, closed at the end,
// described in query plans). Records only; execution builds and runs them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Selection kinds (the executable relations).
enum SelectionKind : int32_t {
    kSelIndex = 1,
    kSelJoinIndexing = 2,
    kSelIntersection = 3,
    kSelRecordAccess = 4,
    kSelSequentialScan = 5,
    kSelRestrictSeqScan = 6,
    kSelJoinFilter = 7,
    kSelSort = 8,
    kSelJoin = 9,
    kSelApply = 10,
    kSelProjection = 11,
    kSelRestriction = 12,
    kSelBaseCount = 13,
    kSelCompression = 14,
    kSelGrouping = 15,
    kSelInsertValues = 16,
    kSelVirtualScan = 17,
    kSelMergeUnion = 18,
    kSelMergeIntersection = 19,
    kSelMergeDifference = 20,
};

// Join modes of kind 9.
inline constexpr int32_t kJoinSortedDomains = 0;
inline constexpr int32_t kJoinCartesian = 1;
inline constexpr int32_t kJoinSingleTuple = 2;

// Join side bits (one per side: first input 0x01, second 0x02).
inline constexpr uint8_t kSideFirst = 0x01;
inline constexpr uint8_t kSideSecond = 0x02;

// Sort flags of kind 8.
inline constexpr uint8_t kSortRemoveDuplicates = 0x01;
inline constexpr uint8_t kSortRewindable = 0x02;
inline constexpr uint8_t kSortAlreadySorted = 0x04;

struct QueryObject;
struct RelationNode;
struct ExpressionNode;
struct ResultDescription;
struct VirtualTableScan;
struct CompareItem;  // query/process/compare_item.h
struct Selection;

// Selection flags.
inline constexpr uint8_t kSelMoveWhole = 0x02;        // the input row passes unprojected
inline constexpr uint8_t kSelCompressOut = 0x04;      // rows are delivered compressed
inline constexpr uint8_t kSelStoredRows = 0x08;       // reads stored rows (scans)
inline constexpr uint8_t kSelBoundByOffset = 0x20;    // result columns copy by offset
inline constexpr uint8_t kSelBoundByExpr = 0x40;      // result columns are expressions
inline constexpr uint8_t kSelComputes = 0x80;         // the projection computes expressions

// Turns one stored row into an output row at `destination` (the row transforms).
using RowTransform = ResultCode (*)(Selection* selection, const uint8_t* stored,
                                 uint32_t stored_length, uint8_t* destination);

// Where a column of a table lies in the table's stored row (scans project from it).
struct StoredColumn {
    uint32_t value_offset;
    uint32_t indicator_offset;
    uint32_t type;           // TypeWord
    uint32_t sequence_word;  // the domain's collating sequence, 0 none
};

struct Selection {
    int32_t kind;             // SelectionKind
    Selection* first;         // input (joins, intersections, merges: the first)
    Selection* second;        // second input, or null
    int32_t join_mode;        // kind 9
    uint8_t many_sides;       // kind 9 mode 0: sides with many rows per key
    uint8_t outer_sides;      // kind 9: outer sides (both: symmetric)
    uint8_t index_sides;      // kind 9: sides read through an index
    uint8_t sort_flags;       // kind 8
    uint8_t compressed;       // rows are compressed (length-prefixed); kept with kSelCompressOut
    int32_t row_length;       // length of the row in the row buffer (scans: stored row length)
    int32_t current_row_length;  // length of the compressed row just delivered
    int32_t rows;             // rows delivered so far
    int32_t columns;          // columns of the result
    const char* table_name;   // kinds 4, 5, 6, 13, 17
    const char* index_name;   // kind 1
    void* state;              // the executing relation's own record
    RelationNode* logical_node;       // the node this Selection executes
    uint8_t* row_buffer;              // work row; scans: the stored row
    uint16_t order_count;
    CompareItem* order_items;         // the order rows are delivered in, as far as known
    uint32_t output_row_length;       // row length of the description
    uint32_t aggregate_restart;       // apply kinds: 1
    uint16_t relation_id;             // 0xFFFF for joins and set operations
    uint8_t flags;                    // kSel*
    uint8_t* compression_buffer;      // server heap; freed by closing
    uint32_t compression_size;
    RowTransform row_transform;
    ResultDescription* description;   // of the logical node
    // Kind-specific.
    QueryObject* object;              // scans: the table read
    const StoredColumn* stored_columns;  // scans: the stored-row layout by column (from 1)
    uint16_t stored_column_count;
    uint32_t stored_compression;      // scans: the stored rows are compressed
    uint32_t record_id;               // kinds 4, 5, 6: the current row's record id
    ExpressionNode* predicate;        // kinds 6 and 12
    VirtualTableScan* virtual_scan;   // kind 17, and kind 13 over a virtual table
};

// QueryObject flags.
inline constexpr uint8_t kObjectWaiting = 0x08;
inline constexpr uint8_t kObjectOpen = 0x10;
inline constexpr uint8_t kObjectMayBeVirtual = 0x20;
inline constexpr uint8_t kObjectAltered = 0x40;

// Object words: id in the high 20 bits, kind in the low 12; kind 1 is a table.
inline constexpr uint32_t kObjectKindTable = 1;
inline constexpr uint32_t object_word(uint32_t id, uint32_t kind) {
    return (id << 12) | (kind & 0xFFF);
}
inline constexpr uint32_t object_id(uint32_t word) {
    return word >> 12;
}
inline constexpr uint32_t object_kind(uint32_t word) {
    return word & 0xFFF;
}

// Lock modes: bits 0-2 object lock mode, bits 4-6 set lock mode; 0 asks for none.
inline constexpr uint8_t object_lock_mode(uint8_t modes) {
    return modes & 0x07;
}
inline constexpr uint8_t set_lock_mode(uint8_t modes) {
    return (modes >> 4) & 0x07;
}

struct TableDescription;  // the dictionary's description of a table

struct QueryObject {
    int32_t database;                // database handle
    uint32_t object;                 // object word
    TableDescription* description;
    void* table;                     // the open-table cache's handle while open
    uint32_t set_id;                 // the table's set (set locks)
    uint32_t object_set_id;          // the table's object set (object locks)
    uint8_t lock_modes;
    uint8_t flags;                   // kObject*
    // Set by preparation: the table's stored row (buffer and length) and its layout by
    // column (from 1), which the scans of the table read.
    uint8_t* row_buffer;
    uint32_t row_length;
    const StoredColumn* stored_columns;
    uint16_t stored_column_count;
    // Set by the projection pass: the columns the statement reads of the table (its
    // needed columns and the keys of its index relations), column c at bit c - 1.
    uint32_t read_columns[8];
    // INSERT, UPDATE and DELETE: the record id of the row being changed (the target), and
    // the records the statement made, which reads of the target skip (null none).
    int32_t record_id;
    const struct RecordSet* skipped;
};

// QueryTableSet flags (INSERT, UPDATE and DELETE).
inline constexpr uint8_t kSetIndexAssigned = 0x01;  // an index column is assigned
inline constexpr uint8_t kSetUpdate = 0x02;         // the statement is an UPDATE

struct QueryTableSet {
    QueryTableSet* next;
    Selection* selection;  // the set's executable relation
    int16_t first_lock;    // index of the entry locked first; none unless positive
    int16_t count;
    QueryObject* entries;
    uint16_t step;         // the row step of a statement that changes rows
    uint8_t flags;         // kSet*
    void* state;           // that statement's own record (query/dml)
};

}  // namespace qx
