// Client-side triggers: a global procedure named "on##insert#", "on##update#" or
// "on##delete#" + the table's name is called by every INSERT, UPDATE and DELETE of
// that table with a cursor of the rows before and one of the rows after the change.
// The statement is not sent by its executor: a small program is generated (no source
// text) that brackets it in a transaction when none is open, reads the before rows,
// sends the statement and calls the trigger; ops 71, 72, 73 and 63 of that program
// run the parts below at run time.
//
// Rules:
// 1. Only a global symbol holding a procedure is a trigger.
// 2. A generation that fails sends nothing: the statement's record is freed and the
//    error raised by the failing step stands.
// 3. The cursors "$$$before$$$", "$$$after$$$" and "$$$tmp$$$" are global Cursor
//    variables, declared when missing and assigned anew by each trigger program.
// 4. The after rows of an UPDATE are computed from the before rows by the client:
//    every SET value is evaluated over the row before any column is stored, as the
//    data server does; what execute_expression does not know (a function, an operator
//    of three operands) is refused with -401 before anything is sent.
#pragma once

#include <cstdint>

#include "client/optimiser/driver/tree_statement.h"
#include "dal/vm/trigger_records.h"
#include "values/literal.h"
#include "values/row_layout.h"

namespace qx {

struct CursorRecord;
struct DalObject;
struct DatabaseAlias;
struct Symbol;

inline constexpr int kTriggerInsert = 1;
inline constexpr int kTriggerUpdate = 2;
inline constexpr int kTriggerDelete = 3;

inline constexpr char kBeforeCursor[] = "$$$before$$$";
inline constexpr char kAfterCursor[] = "$$$after$$$";
inline constexpr char kRowsCursor[] = "$$$tmp$$$";

// ---- The trigger and its program -------------------------------------------------
// The trigger of the table (kind kTrigger*), or null: the prefix + the table's name
// cut to 31 characters (rule 1).
Symbol* get_trigger(int kind, const char* table_name);
// Generates the program for the statement (taken on every path) on the alias's table
// and pushes it with call mode 2; the cursor variable is the statement's RETURNING
// cursor (INSERT) or null. 1 pushed, 0 after the error (rule 2).
int fire_trigger(Symbol* trigger, DatabaseAlias* alias, TreeStatement* record, Symbol* cursor);

// ---- Building blocks -------------------------------------------------------------
// The global Cursor variable of that name (declared when missing). Null after the error.
Symbol* trigger_cursor_symbol(const char* name);
// A scrollable Cursor of the shape (descriptors taken on every path) into the global
// variable; at end: no rows will come (rows may be added locally). 1, or 0 after the
// error; *out gets the cursor record.
int make_cursor(const char* name, DatabaseAlias* alias, uint32_t row_length, int32_t column_count,
                ColumnDescriptor* descriptors, int at_end, CursorRecord** out);
// The same over every column of the table.
int make_table_cursor(DatabaseAlias* alias, uint32_t table, const char* name, int at_end,
                      CursorRecord** out);
// A column variable node of the table's relation 0 (column from 1); null after -10112.
ExpressionNode* expr_column_var(TypeWord type, uint32_t table, int16_t column);
// A SELECT of every column of the table over the query (taken on every path; null: all
// rows): a projection of columns 1 to n over its root unless the root is one. Null
// after the error.
TreeStatement* build_select(QueryHeader* query, uint32_t table, DatabaseAlias* alias);
// The VALUES-form INSERT returns columns 1 to count (+20 0: the ids travel beside the
// record). 1, or 0 after -10112.
int return_all_columns(TreeStatement* record, int32_t count);

}  // namespace qx

// ---- Run-time parts (the ops of dal/vm/trigger_records.h) ------------------------
namespace qx::client {

// Op 71: the statement (taken) sent by its kind to the command's alias and cursor.
int do_stat_command(void* statement, const vm::StatCommand* command);
// Op 72: the VALUES-form INSERT of the current "$$$tmp$$$" row for the statement's
// target columns, "$$$after$$$" emptied to receive it; null after the error.
void* generate_insert_stat(const vm::StatCommand* command, void* insert);
// Op 73: the first row of "$$$after$$$" (columns ids[i] - 1) as a new row of the named
// cursor (its columns 0 to count - 1). 1, or 0 after the error.
int insert_after_cursor(const char* cursor_name, uint16_t count, const int16_t* ids);
// Op 63: every row of the cursor changed as the UPDATE changes it, then positioned
// before its first row. 1, or 0 after the error (rule 4).
int update_after_cursor(void* update, Literal* cursor);
// The same for the cursor's current row only.
int update_current_cursor(TreeStatement* update, CursorRecord* cursor);
// The value of an expression over the current row of the cursor being updated (count
// 0), or null after the error (rule 4).
Literal* execute_expression(const ExpressionNode* node);
// Frees an operand record of ops 71 and 72.
void free_trigger_statement(void* statement);

}  // namespace qx::client
