// The SELECT record and its way to a Cursor: building the record, the Cursor that
// receives the rows, and sending it through the optimiser.
//
// 1. The QuerySupport never travels: send_select takes it off the query; its
//    descriptors and the UpdateDescriptor become the Cursor's, the rest is freed.
// 2. The record's +56 carries the Cursor's row limit ($maxrows when set, else
//    0xFFFFFFFF, no limit): the data server stops after that many rows.
// 3. The record is consumed on every path: sent, answered in the client, or freed.
#pragma once

#include <cstdint>

#include "client/optimiser/driver/tree_statement.h"

namespace qx {

struct ColumnDescriptor;
struct DalObject;
struct DatabaseAlias;
struct Symbol;

inline constexpr uint32_t kNoRowLimit = 0xFFFFFFFF;
inline constexpr uint8_t kCursorForward = 1;

// Made by FOR UPDATE, owned by the Cursor; `selected` holds `selected_count` ids.
struct UpdateDescriptor {
    uint32_t database;
    uint32_t table;             // ObjectWord
    int16_t named_count;        // columns named after FOR UPDATE OF
    int16_t* named_ids;         // null when none were named
    uint8_t* key_block;         // primary-key block, entries as positions in the selected list
    uint16_t selected_count;
    int16_t selected[1];        // n ids, in select-list order
};

// The 64-byte record over the query (FOR UPDATE flag, answer size - 8 at +52);
// *answer_size gets determine_result_size(57, row length). Null without memory.
TreeStatement* create_select_stat(QueryHeader* query, int for_update, uint32_t* answer_size);

// What a SELECT's Cursor is made of: its row, its columns (the descriptor block, which
// the Cursor takes) and the ORDER BY columns appended last.
struct SelectCursorShape {
    uint32_t row_length;
    uint16_t item_count;
    int16_t hidden_count;
    ColumnDescriptor* descriptors;
};

// The Cursor of a SELECT about to be sent: $rowcnt made NULL, the variable's previous
// Cursor deactivated, the new one (taking the descriptors and the UpdateDescriptor)
// bound to the variable, and *limit the row limit for the record's +56. The Cursor, or
// null after the error was raised.
DalObject* open_select_cursor(Symbol* cursor, DatabaseAlias* alias, uint8_t cursor_kind, UpdateDescriptor* update,
                              const SelectCursorShape& shape, int keep_cursor_id, uint32_t* limit);
// $colcnt: the visible columns of the shape.
void set_select_column_count(const SelectCursorShape& shape);

// Creates the Cursor, binds it to the cursor variable and hands the record to the
// optimiser; 1 when sent or answered, 0 after the error was raised. With keep_cursor_id
// 0 (a trigger's SELECT) the Cursor reads without row limit. Without an alias (no
// database open) only what the client answers itself can succeed.
int send_select(TreeStatement* record, Symbol* cursor, DatabaseAlias* alias, uint8_t cursor_kind,
                UpdateDescriptor* update, int keep_cursor_id, uint32_t answer_size);

// A SELECT built beforehand for the named cursor variable ("" $cursor) and alias.
int send_select_stat(TreeStatement* record, const char* cursor_name, uint8_t cursor_kind,
                     const char* alias_name);

// Frees an UpdateDescriptor and what it owns; null is ignored.
void free_update_descriptor(UpdateDescriptor* update);

}  // namespace qx
