// The work areas of one projection pass, valid while it runs: the table map (what the
// query needs of each table of the QueryHeader), the computed-column registry, the
// working description and the alias list of equal-join column pairs. All four are
// taken together from the server heap (one block) and given back together on every path;
// the registry takes the entries of a relation as its first column is registered.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/columns/calc_registry.h"
#include "query/columns/result_layout.h"
#include "query/tree/key_matching.h"

namespace qx {

struct StoredColumn;
struct TableRules;

// What the pass reads of a table: its column types and its keys.
struct TableColumns {
    uint16_t column_count;
    const TypeWord* types;  // column c at c - 1
    TableKeys keys;
    // The ObjectWord of the collating sequence of each column's domain (0 none),
    // column c at c - 1; null when no column has one.
    const uint32_t* sequences;
    // 1 when column c (at c - 1) allows NULL; null when every column does.
    const uint8_t* nulls_allowed = nullptr;
    // The stored-row layout of these columns (place_stored_columns) and the placed
    // row's length, when the source keeps it; null: lay_out_table places them.
    const StoredColumn* layout = nullptr;
    uint32_t layout_row_length = 0;
};

// How the data server's dictionary describes the table of a QueryHeader entry;
// a failure's code stops the pass.
struct TableColumnsSource {
    const void* context;
    ResultCode (*describe)(const void* context, const QueryTableEntry& entry, TableColumns* out);
    // The key columns (1-based, in key order) of the index of an index relation.
    ResultCode (*index_keys)(const void* context, uint32_t database, uint32_t index_word,
                             uint16_t* count, const uint16_t** columns);
    // The rules and defaults of a table (query/dml/table_rules.h), for INSERT and
    // UPDATE; null: the tables have none.
    ResultCode (*rules)(const void* context, const QueryTableEntry& entry, TableRules* out) = nullptr;
};

// The source that describes no table: every answer is kServerNotImplemented.
const TableColumnsSource& no_table_columns();

// Table map flags.
inline constexpr uint8_t kTableIncluded = 0x01;       // below the node being projected
inline constexpr uint8_t kTableUniqueKeyNeeded = 0x02;
inline constexpr uint8_t kTableAllNeeded = 0x04;
inline constexpr uint8_t kTableNoneNeeded = 0x08;
inline constexpr uint8_t kTableLongText = 0x10;       // a long text column is needed
inline constexpr uint8_t kTableClassified = 0x20;     // the four flags above hold for `classified`

struct TableMapEntry {
    TableColumns table;
    uint8_t flags;
    uint32_t needed[kColumnSetWords];  // column c (from 1) at bit c - 1
    uint32_t index_keys[kColumnSetWords];  // key columns of the table's index relations
    uint32_t classified[kColumnSetWords];  // the needed columns classify_table last saw
};

inline constexpr uint16_t kMaxAliasPairs = 256;

struct AliasPair {
    ColumnReference left;
    ColumnReference right;
};

struct ProjectionWork {
    TableMapEntry* tables;
    uint16_t table_count;
    CalcRegistry* registry;
    WorkingDescription* description;
    AliasPair* aliases;
    uint16_t alias_count;
    bool all_unique;  // a SELECT with a select flag: every relation counts as unique
    const TableColumnsSource* dictionary;  // set by load_table_map
    int16_t record_id_column;  // the statement's record-id column of relation -1, 0 none
    const QueryTableEntry* entries;  // the header's tables, set by load_table_map
    // The query calls a built-in that reads texts: looked for in text_query at the first
    // join that could be replaced, then text_query is null (null from the start: none).
    bool text_builtins;
    const QueryHeader* text_query;
};

// Takes the four areas, empty (the table map zeroed, the registry and the description's
// head empty, no alias pair); kServerNoMemory (nothing kept) when one is missing.
ResultCode open_projection_work(ProjectionWork* work, uint16_t table_count);
// Gives back whatever was taken; safe on a work record that failed to open.
void close_projection_work(ProjectionWork* work);

// Describes every table of the header in order, needed sets and flags cleared;
// stops at the first failure with its code. The work keeps `dictionary`, which
// must outlive the pass.
ResultCode load_table_map(ProjectionWork* work, const QueryHeader& query,
                          const TableColumnsSource& dictionary);

// Adds an equal-join pair; false once the list holds 256 pairs.
bool add_alias_pair(ProjectionWork* work, ColumnReference left, ColumnReference right);

}  // namespace qx
