// The optimiser's working state: one statement-wide record, the stack of query frames,
// the table entries and the derived column map. The optimiser never yields, so one set
// serves every DAL process in turn.
//
// 1. Nothing survives a statement: opt_query releases the table entries, the frame
//    stack and the join array on every path (release_opt_state).
// 2. A derived column {r, c} (r < 0) lives in the map at (-r - 1) * 512 + c; an index
//    outside the map is never stored (walk error -12844) and reads as -1.
// 3. Derived column numbers count down from 511 - table entries and never pass 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct DictionaryConnection;

inline constexpr int16_t kOptNoMemory = kOptimizerNoMemory;
inline constexpr int16_t kOptNotImplemented = kOptimizerNotImplemented;
inline constexpr int16_t kOptBadStructure = kOptimizerBadStructure;
inline constexpr int16_t kOptInvalidJoin = kBadJoinCondition;
inline constexpr int16_t kOptInvalidSubquery = kBadSubquery;

inline constexpr size_t kDerivedColumnMapBytes = 65536;
inline constexpr int kQueryFrames = 128;
inline constexpr int kDerivedColumnsPerRelation = 512;

// Flags of a query frame.
inline constexpr uint16_t kFrameHasSubquery = 1;
inline constexpr uint16_t kFrameHasNotExists = 2;
inline constexpr uint16_t kFrameNotExistsToForAll = 4;
inline constexpr uint16_t kFrameBuffered = 8;
inline constexpr uint16_t kFrameStringBuiltin = 16;
inline constexpr uint16_t kFrameCondition = 32;

// Flags of a table entry.
inline constexpr uint16_t kEntryNullExtended = 0x01;
inline constexpr uint16_t kEntryLongColumn = 0x02;
inline constexpr uint16_t kEntryWordsColumn = 0x04;
inline constexpr uint16_t kEntryWordsInCondition = 0x08;
inline constexpr uint16_t kEntryBaseTable = 0x10;
inline constexpr uint16_t kEntryComputedJoinColumns = 0x20;
inline constexpr uint16_t kEntryPreserved = 0x40;  // the preserved side of an outer join

// The type of words(k) and of the derived column standing for it: UNICODE of 486
// bytes for a UNICODE k, else VARCHAR of 245 bytes.
inline constexpr TypeWord kWordsUnicodeType = 0x1E6001;
inline constexpr TypeWord kWordsVarcharType = 0xF5007;
inline TypeWord words_type(TypeWord column) {
    return type_code(column) == kTypeUnicode ? kWordsUnicodeType : kWordsVarcharType;
}

struct ColumnSet {
    uint8_t bits[32];  // 256 columns
};

struct OptTableEntry {
    const uint8_t* description;  // from cl_table_description; the dictionary's
    int16_t relation_index;
    uint16_t flags;
    int16_t words_column;   // column number of the words column (a projection's)
    int16_t words_derived;  // the derived column that stands for it
    int16_t words_condition_column;  // the column of words() in a condition
    ColumnSet join_columns;
    ColumnSet used_columns;
    void* order_items;  // built with the join trees
};

struct OptQueryFrame {
    QueryHeader* query;
    OptTableEntry* entries;  // the outermost frame's only
    uint16_t flags;
    int16_t project_nesting;
    int32_t changes;  // of the expression loop
    int16_t depth;    // operator nesting
    int32_t passes;
    // 1 while the operator being ruled lies in a condition under ANDs and ORs only,
    // counted from the condition's root: MAYBE may then fold like FALSE.
    uint8_t positive;
};

using DerivedColumnMap = uint8_t[kDerivedColumnMapBytes];

struct OptGlobal {
    uint32_t server_version;
    DictionaryConnection* dictionary;
    int16_t relation_number;  // recorded, not used
    int16_t relation_count;
    uint8_t statement_code;  // of the statement being optimised
    int16_t next_derived_column;
    int16_t walk_mode;
    int16_t walk_error;
    uint16_t table_entry_count;
    uint16_t derived_relation_count;
    // 1 while the relation being optimised lies on the root's own path (projects,
    // sorts and restricts only): a condition there that folds to FALSE empties the
    // whole result.
    int16_t on_main_path;
    DerivedColumnMap derived_map;
};

extern OptGlobal opt_global;
extern OptQueryFrame opt_query_stack[kQueryFrames];
extern OptQueryFrame* opt_stack_top;

// True for a server of version 4004 or older.
inline bool opt_older_server() {
    return opt_global.server_version <= 4004;
}

// Writes the relation index of a derived column; an index outside the map sets the
// walk error (2).
void register_rel_index(ColumnReference column, int16_t relation_index);
// The relation index that produces the derived column, or -1.
int16_t get_relation_index(ColumnReference column);
// The next derived column number (counting down), or -12844 with the walk error set.
int16_t new_derived_column();

// The first frame, for the query (or none), without table entries, flags and counters
// cleared.
void reset_opt_stack(QueryHeader* query);
// The next frame for a subquery; null past the last frame.
OptQueryFrame* push_opt_frame(QueryHeader* query);
void pop_opt_frame();
// The table entry of a relation number in the outermost frame, or null.
OptTableEntry* opt_table_entry(int16_t relation);
// Frees the table entries and the join array and returns to the first frame (1).
void release_opt_state();

inline void set_column_bit(ColumnSet* set, int column) {
    if (column >= 0 && column < 256) set->bits[column >> 3] |= static_cast<uint8_t>(1u << (column & 7));
}
inline bool column_bit(const ColumnSet& set, int column) {
    return column >= 0 && column < 256 && (set.bits[column >> 3] & (1u << (column & 7))) != 0;
}

}  // namespace qx
