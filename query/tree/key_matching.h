// Column sets, unique keys and single-row relations: the tests the optimiser and the
// data server share to decide whether a set of columns covers a unique key and whether
// a relation yields at most one row.
//
// A column set has one bit per column, column c (counted from 1) at bit c - 1, in
// 32-bit words. A table's keys and indexes are handed in as a TableKeys view: the
// dictionary (the server's, or the client's copy) fills it from its table
// description, so these tests read no dictionary format of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

inline constexpr uint32_t kMaxSetColumns = 256;
inline constexpr size_t kColumnSetWords = kMaxSetColumns / 32;

// Sets the bit of column c (1..256); other numbers are ignored.
void set_column_bit(uint32_t* set, int32_t column);
bool test_column_bit(const uint32_t* set, int32_t column);

// 1 when set b is not empty and lies within set a; both have ceil(bits / 32) words.
int a_contains_b(const uint32_t* a, const uint32_t* b, uint32_t bits);

// A primary (kind 0) or candidate (kind 1) key: a simple key has its one column, a
// composite key the columns it is made of. Other kinds are not unique keys.
struct TableKey {
    uint8_t kind;
    uint16_t column_count;
    const uint16_t* columns;
};

// An index as key matching needs it: whether it is unique in fact (a word index never
// is) and its key columns in key order.
struct TableIndexKeys {
    uint8_t unique;
    uint16_t column_count;
    const uint16_t* columns;
};

struct TableKeys {
    uint16_t column_count;
    uint16_t key_count;
    const TableKey* keys;  // in description order
    uint16_t index_count;
    const TableIndexKeys* indexes;
};

inline constexpr uint8_t kKeyPrimary = 0;
inline constexpr uint8_t kKeyCandidate = 1;

// 1 when the set (kColumnSetWords words) holds every column of one of the table's
// primary or candidate keys; with need_index the key must also be backed by a unique
// index on exactly its columns.
int match_unique_key(const TableKeys& table, const uint32_t* set, int need_index);

// 1 when the index columns (count, 1-based numbers) include every column of one of
// the table's primary or candidate keys.
int is_index_unique(uint16_t count, const uint16_t* columns, const TableKeys& table);

// The part of a table map entry (the optimiser's table entries, execution's table
// map) that says which of a table's columns a query uses.
inline constexpr uint8_t kAccessNoColumnUsed = 0x80;  // access flag 7
inline constexpr uint8_t kResultAllColumnsUsed = 0x02;  // result flag 1

struct TableColumnMap {
    uint16_t column_count;
    uint8_t access_flags;
    uint8_t result_flags;
    uint32_t used[kColumnSetWords];
};

// Clears both flags, then sets kResultAllColumnsUsed when every column of the table is
// used, or else kAccessNoColumnUsed when none is.
void match_all_columns(TableColumnMap* entry);

// Adds to the set the columns of `relation` that the condition compares for equality
// with a literal (column first, literal second), looking through ANDs. 1 when it added
// a column.
int set_expr_cmap(const ExpressionNode* condition, int16_t relation, uint32_t* set);

// How the caller's dictionary describes the table of a QueryHeader entry: false when
// it does not know the table.
struct TableKeysSource {
    const void* context;
    bool (*describe)(const void* context, const QueryTableEntry& entry, TableKeys* keys);
};

// 1 when the relation is known to yield at most one row: a join with one side of at
// most one row and the other side's join columns covering a unique key; an apply over
// the whole input; a restriction directly over a base table whose equalities with
// literals cover a key backed by a unique index; through projections, sorts and
// nested queries to what they hold. `tables` are the entries of the query's header.
int is_single_row_rel(const TableKeysSource& dictionary, const QueryTableEntry* tables,
                      uint16_t table_count, const RelationNode* node);

}  // namespace qx
