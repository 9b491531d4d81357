// Index Selections (kind 1): a table read through one of its B-tree indexes under the
// optimiser's restriction on the key, with Record_Access (kind 4) and
// Base_Count_Lookup (kind 13), and what joins ask of an index side.
//
// Rules:
// 1. Every ISAM call of an Index Selection lies between open_index_instance and
//    close_index_instance: the table's BtreePosition is saved whole and the
//    instance's installed, then copied back, so several instances share one table.
// 2. A status other than 0 moves no position: after -12892 or -12890 the next call
//    goes on where it stopped; after -12890 the same key is delivered again, once.
// 3. Items read only their own operands: a column of the index's table that the key
//    holds (-12848 otherwise) against literals or a value list; values are copied into
//    the search and upper keys cut to the key column's length.
// 4. A NULL key is accepted for the opcodes the evaluator makes true on a NULL first
//    operand (4, 6, 12, 13, 15) and for IS NULL, skipped otherwise; never by IN.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct GroupPosition;
struct WordResultSet;
struct ResultColumn;

inline constexpr int kMaxIndexItems = 50;
inline constexpr uint32_t kInListMissLimit = 20;

// IndexItem flags.
inline constexpr uint8_t kItemLeading = 0x01;    // a failing key ends the read
inline constexpr uint8_t kItemFirstTest = 0x02;  // the item has not jumped yet

// Read modes (those of IsKeyRead, and 5, 6 of the instance).
inline constexpr int16_t kModeFirst = 1;
inline constexpr int16_t kModeLast = 2;
inline constexpr int16_t kModeNext = 3;
inline constexpr int16_t kModeWords = 5;
inline constexpr int16_t kModeLikeNext = 6;
inline constexpr int16_t kModeEqual = 32;
inline constexpr int16_t kModeAbove = 64;
inline constexpr int16_t kModeNotBelow = 96;
inline constexpr int16_t kModeBelow = 128;
inline constexpr int16_t kModeNotAbove = 160;

// Results of a key evaluation.
inline constexpr int16_t kKeyAccept = 0;
inline constexpr int16_t kKeyEnd = 1;
inline constexpr int16_t kKeySkip = 2;
inline constexpr int16_t kKeySkipLike = 3;
inline constexpr int16_t kKeyJumpList = 4;
inline constexpr int16_t kKeyJumpPast = 5;

// Where one delivered key column lies in the key buffer and in the stored row.
struct KeyColumn {
    int16_t column;            // the table's column number (from 1)
    int32_t key_indicator;     // -1: the key holds no indicator (always present)
    uint32_t key_value;
    TypeWord type;             // the column's type in the key
    const void* sequence;      // collating argument, or null
};

struct IndexInstance;

struct IndexItem {
    IndexItem* next;
    OperatorNode* comparison;
    uint8_t flags;               // kItem*
    uint16_t position;           // the key column (0-based)
    uint32_t list_position;      // reached in the value list
    uint32_t misses;             // consecutive misses of the value list
    IndexInstance* key;          // the instance whose key the item tests
    // The operands, read once at preparation.
    TypeWord value_type;
    const uint8_t* value;        // literal (the lower bound of a BETWEEN), or null
    const uint8_t* upper;        // BETWEEN's upper bound
    TypeWord upper_type;         // its type (a text bound may differ in length)
    uint32_t list_count;         // IN: sorted, distinct values of value_type
    const uint8_t* list;
    uint8_t escape;              // LIKE's escape character, 0 none
};

struct IndexInstance {
    QueryObject* object;
    WordResultSet* words;        // the word-search result set of a word index, or null
    int16_t index;               // the index within the table
    IndexItem* items;
    BtreePosition own;           // this instance's cursor and buffers
    uint16_t own_node_size;      // the node size own's buffers were made for
    BtreePosition table_saved;   // the table's, while the instance is open
    bool open;
    uint8_t flags;               // bit 0 at most one row, bit 1 always
    int16_t last_result;
    int16_t mode;
    uint8_t redeliver;
    uint32_t key_size;
    uint16_t pseudo_count;
    uint8_t escape;
    uint8_t* search_key;         // key length bytes each
    uint8_t* upper_key;
    uint8_t* current_key;
    uint8_t* saved_key;          // the group a merge join may read again
    uint32_t key_length;
    uint16_t key_count;
    KeyColumn* columns;
    uint8_t direction;           // the node's byte 23
    uint8_t record_lock;         // object lock mode of delivered records, 0 none
    bool reads_ahead;            // a Record_Access above reads each record delivered
    int32_t record;              // record id of the current key
    uint32_t dup_count;          // 1: a kept last key waits in saved_key
    uint32_t delivered;          // rows since the last positioning
    bool ended;
    int16_t start_mode;          // the mode the start key was built for
    uint8_t* start_key;          // the start key, for rewinding
    uint8_t* last_key;           // the key a read of a changing table starts again from
    int32_t* passed;             // records of last_key read already (duplicate lists)
    uint32_t passed_count;
    uint32_t passed_room;
};

// ---- Preparation ---------------------------------------------------------------------

ResultCode prep_index_relation(RelationNode* node, Selection** out);
// Items at key positions below leading_columns position the read; with
// next_column_leads, also those of the next position when the leading ones are
// equalities.
ResultCode prep_index_items(Selection* s, IndexInstance* instance, ExpressionNode* restriction,
                            uint8_t leading_columns, bool next_column_leads);
ResultCode prep_index_expr(IndexInstance* instance, OperatorNode* node, uint8_t leading_columns,
                           int* count);
// The key column the item's column is at; -1 when the key does not hold it.
int item_member(const IndexInstance* instance, const ColumnNode* column);
// Item order: key position, equalities first, then has_lower_limit high to low.
int cmp_index_item(const IndexItem* a, const IndexItem* b);
int has_lower_limit(OperatorWord word);
bool has_upper_limit(OperatorWord word, int16_t mode);
// mode_byte, direction and constrained from the node; word_index when a word index.
int16_t get_search_op(const IndexItem* first, uint8_t mode_byte, uint8_t direction,
                      uint8_t constrained, uint16_t key_columns, bool word_index);
ResultCode prep_index_range(IndexInstance* instance);
void set_start_value(const IndexInstance* instance, uint16_t position, uint8_t* key, bool highest);
// Lowest (highest) value of a type code into `out` (type length bytes).
void set_type_limit(TypeWord type, bool highest, uint8_t* out);
ResultCode set_item_value(IndexInstance* instance, IndexItem* item);
void set_collating_order(IndexItem* item);
ResultCode adjust_index_projection(Selection* s, IndexInstance* instance);
void move_CHAR_VARCHAR(const ResultColumn* column, const uint8_t* source, uint8_t* destination);
ResultCode set_index_order(Selection* s, IndexInstance* instance, uint8_t leading_columns);
// The instance's own position: a kept one of a closed instance over a table of the same
// node size and cluster buffer, else one made by BTalloc.
ResultCode new_index_instance(IndexInstance* instance);
// A closed instance's position: kept for the next instance (a few), else its buffers
// freed; *position holds no buffer afterwards.
void keep_index_position(const IndexInstance* instance, BtreePosition* position);
// The WordResultSet of a word index read (read mode 5): AND, or OR for an IN whose
// first one-bit field is set; the literal of a single comparison as its text.
ResultCode new_result_set(IndexInstance* instance, ExpressionNode* restriction);
// Record lock mode of rows of the QueryObject: 2 SELECT for update, 3 UPDATE and DELETE
// of the modified table, 1 otherwise.
uint8_t needed_obj_lock(int16_t object_index);
bool modifyed_object(int16_t object_index);

// ---- Evaluation ----------------------------------------------------------------------

int16_t evaluate_index_item(IndexInstance* instance);
void reset_search_state(IndexItem* items);

// ---- Reading -------------------------------------------------------------------------

void open_index_instance(IndexInstance* instance);
void close_index_instance(IndexInstance* instance);
ResultCode ind_restrict_row(Selection* s, uint8_t* row);
ResultCode move_it(Selection* s, uint8_t* row);
// The next record of a complete WordResultSet, ascending; -12893 after the last.
ResultCode bitset_fetch_row(Selection* s, uint8_t* row);
ResultCode free_index_instance(Selection* s);
ResultCode rewind_index_rel(Selection* s);
ResultCode record_join_row(Selection* access, uint8_t* destination);
ResultCode count_base_row(Selection* s, uint8_t* destination);

// Test seam: positioned reads (IsKeyRead calls) made so far.
uint64_t index_positioned_reads();

// ---- Joins ---------------------------------------------------------------------------

// Positions the index of a side (0 right, 1 left) at the other side's current key.
ResultCode set_join_index(Selection* join, int32_t side);
// The group of the current key's first key_count columns, to be read again from its
// start. None for an index that delivers at most one row, nor when the next key
// differs in those columns (looked at when their bytes decide equality: integers,
// dates, times).
ResultCode get_index_group(Selection* index, GroupPosition* position, uint32_t key_count);
ResultCode get_next_index_position(Selection* index);
ResultCode set_index_position(Selection* index);

inline IndexInstance* index_instance(Selection* s) {
    return static_cast<IndexInstance*>(s->state);
}

}  // namespace qx
