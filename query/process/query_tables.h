// The tables of a statement and the executable relations that read them, as the data
// server walks them: QueryTableSets of QueryObjects (collected, opened and locked per
// set), and the Selection tree of each set (fetched row by row, closed at the end,
// described in query plans). Records only; execution builds and runs them.
#pragma once

#include <cstdint>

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

struct Selection {
    int32_t kind;             // SelectionKind
    Selection* first;         // input (joins, intersections, merges: the first)
    Selection* second;        // second input, or null
    int32_t join_mode;        // kind 9
    uint8_t many_sides;       // kind 9 mode 0: sides with many rows per key
    uint8_t outer_sides;      // kind 9: outer sides (both: symmetric)
    uint8_t index_sides;      // kind 9: sides read through an index
    uint8_t sort_flags;       // kind 8
    uint8_t compressed;       // rows are compressed (length-prefixed)
    int32_t row_length;       // fixed row length, or the largest compressed row
    int32_t current_row_length;  // length of the row just fetched (compressed rows)
    int32_t rows;             // rows produced so far
    int32_t columns;          // columns of the result
    const char* table_name;   // kinds 4, 5, 6, 13, 17
    const char* index_name;   // kind 1
    void* state;              // the executing relation's own record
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
};

struct QueryTableSet {
    QueryTableSet* next;
    Selection* selection;  // the set's executable relation
    int16_t first_lock;    // index of the entry locked first; none unless positive
    int16_t count;
    QueryObject* entries;
};

}  // namespace qx
