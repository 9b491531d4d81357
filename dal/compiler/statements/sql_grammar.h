// What the SQL, data-definition and administrative statements share; internal
// to the grammar (sql_statements.cpp and the statement files beside it).
#pragma once

#include <cstdint>

#include "dal/compiler/framework.h"

namespace qx::compiler {

// The kind of a database object's name in the token list: 3 strict, 5 lenient.
uint8_t object_kind(int context);
// Search-condition and DAL-expression flags of the context.
int cond_flags(int context);
int expr_flags(int context);
// A name the statement defines (a column being created, an alias, a cursor): kind 3.
void defined_name();
// The INTO cursor's name as a kind-3 token; the offset of its token in the list.
uint16_t into_cursor();
// The closing ";"; with optional set it may be left out in lenient syntax.
void statement_end(int context, bool optional);
// [DATA | INDEX] [IN] LOCATION expr, as often as the rules allow (-12432); whether an
// INDEX location was given.
bool locations(int context);
// Whether a location clause starts here.
bool location_follows();
// A database name (or expression) that must be there.
void required_database_name(int context);
// ( "(" names ")" ) of plain names.
void name_list();
// (PRESERVE | REPLACE) [PREVIOUS], (WITH | WITHOUT) INDEX, FROM expr, PARTIAL, UNTIL ...
struct OptionsSeen {
    bool preserve;
    bool with_index;
    bool from;
    bool partial;
    bool until;
};
void restore_option(int context, OptionsSeen* seen);
bool restore_option_follows();
// -12432 with the current unit when *seen, then *seen := true.
bool repeated(bool* seen);
// Sets call-scope flag 4 (a statement that makes or moves a cursor).
void data_statement();
// Whether the session's setting 13 adds EXTRACT to every SELECT.
bool auto_extract();

// Statement groups.
void open_statement(int context);
void close_statement(int context);
void use_statement(int context);
void describe_statement(int context);
void transaction_statement(int context, uint8_t code);
void fetch_statement(int context);
void deselect_statement(int context);
void select_statement(int context);
void insert_statement(int context);
void update_statement(int context);
void delete_statement(int context);
void create_statement(int context);
void drop_statement(int context);
void alter_statement(int context);
void alter_table(int context);
void rename_statement(int context);
void comment_statement(int context);
void set_variable_statement(int context);
void table_statement(int context, uint8_t code);
void user_statement(int context);
void grant_statement(int context, bool revoke);
void database_statement(int context);
void server_statement(int context);
void suppress_statement(int context);
void remote_statement(int context);
// [keyword] name "(" params ")" [RETURNING names | INTO cursor [FOR mode]] ";"; the
// current unit is the keyword when keyword is set, else the procedure's first name.
void server_procedure(int context, bool keyword);
// A column of CREATE or ALTER TABLE: a name and a type or domain [NOT] NULL, or a
// column group and an optional domain.
void column_definition(int context);

}  // namespace qx::compiler
