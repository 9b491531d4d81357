// The executors of UPDATE (61), DELETE (62) and INSERT (63) and their building blocks:
// the target columns of INSERT, INSERT ... SELECT's conversions, RETURNING, the SET
// clause, the table and the row of a positioned statement, and the records built
// beforehand that the trigger machinery sends.
//
// Every function raises its error at the point of detection, frees what it built and
// reports failure (0 or null); the executors then return 0, or the connection of a
// foreign-brand database the statement names.
#pragma once

#include <cstdint>
#include <vector>

#include "client/dml/dml_common.h"
#include "client/optimiser/driver/tree_statement.h"
#include "client/translation/query_scope.h"
#include "values/row_layout.h"

namespace qx {

struct CursorRecord;
struct DalObject;
struct Symbol;

intptr_t q_insert_stat(const char* text);
intptr_t q_update_stat(const char* text);
intptr_t q_delete_stat(const char* text);

// ---- INSERT ------------------------------------------------------------------------

// The target columns as 0-based positions: a "(" list of names, else every column
// (after check_all_column_privileges), each needing INSERT. 1, or 0 after the error.
int optional_column_id_group(const DmlTarget& target, int32_t column_count, std::vector<int16_t>* positions);
int all_column_ids(const DmlTarget& target, int32_t column_count, std::vector<int16_t>* positions);
// Column j of the query gets the TypeWord: a pass-through project over a root that is
// not a project, a conversion around spec j and a new computed column for it. 1, or 0
// after the error.
int convert_query_column(QueryHeader* query, uint16_t j, TypeWord type);

// What RETURNING made: the Cursor (kind 2) and the variable that receives it.
struct ReturningCursor {
    Symbol* symbol;
    DalObject* object;
    uint32_t row_length;
    int16_t visible;
};
// RETURNING [(columns)] [INTO cursor] over the VALUES record: the ids at +62/+64, +20 0,
// the Cursor made and the variable deactivated. 1, or 0 after the error (the record
// stays the caller's).
int return_row(const DmlTarget& target, TreeStatement* record, ReturningCursor* out);
// The Cursor into its variable once the record is complete; 1, or 0 after the error.
int assign_returning_cursor(ReturningCursor* cursor);

// ---- UPDATE and DELETE -------------------------------------------------------------

struct Assignment {
    int16_t column;  // from 1
    ExpressionNode* value;
};
// One "column = value" of SET; the ids assigned so far refuse a repeat. 1, or 0 after
// the error.
int set_clause(const DmlTarget& target, const std::vector<Assignment>& done, Assignment* out);
// The table of WHERE CURRENT OF cursor, added to the open scope with the cursor's name
// as correlation name; the token position and value index are kept. Null after the
// error.
translate::TableNode* where_current_of_table(uint32_t privilege);
// The condition naming the cursor's current row; `assigned` null for DELETE. Null after
// the error.
ExpressionNode* current_expression(uint32_t database, uint32_t table, const std::vector<Assignment>* assigned,
                                   Symbol* cursor_symbol, const char* cursor_name);

// ---- Records built beforehand ------------------------------------------------------

// An UPDATE or DELETE record to the alias of that name: 1 sent, 0 after the error (-923
// for an unknown alias). The record is taken on every path.
int send_update_stat(TreeStatement* record, const char* alias_name);
// An INSERT record; with a cursor name (null or "" none) the variable is declared
// first when missing, and the Cursor it holds receives the returned rows.
int send_insert_stat(TreeStatement* record, const char* cursor_name, const char* alias_name);

}  // namespace qx
