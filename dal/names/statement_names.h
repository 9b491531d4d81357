// Names read from the current statement's token list at run time: name tokens (kinds
// 3 plain, 5 object name, 7 name or DAL variable), names given by embedded values
// (placeholders 6 and 9), and the variables that may stand for them.
//
// Rules:
// 1. A kind-7 token, and a kind-5 token while the process's names-from-variables
//    option is set, goes through resolve_name: a data variable of that name holding a
//    value of the required type (CHAR for a required VARCHAR) gives the name parts of
//    its value; any other name is taken as written.
// 2. An embedded value giving a name is converted to VARCHAR and split into its parts
//    (object_names.h), so no value ever becomes statement text.
// 3. Every failure is raised (class 1) and reported as 0; literals taken from the
//    stack are released.
// Buffers are kObjectNameSize bytes.
#pragma once

#include <cstdint>

namespace qx::vm {

// Whether the current token is a name token (3, 5 or 7).
bool at_name_token();
// Rule 1 for a name: when a data variable of that name exists and holds a basic value,
// its type code is reported back in *type; when that is the required one (or CHAR for
// a required VARCHAR) the value is split (NULL -12385, an empty variable -10016)
// with the variable's name as item; for another code the name parts stay empty but
// name, which holds the name as written. No such variable: *type 0 and the name as
// written. 1, or 0 after an error.
int resolve_name(const char* symbol_name, char* database, char* owner, char* table, char* name,
                 uint32_t* type);
// A name token, passed (rule 1 with the type code for kinds 7 and 5); 0 when the
// current token is none.
int name(char* buffer, uint32_t type);
// The same for a qualified name (the variable's value may give all parts; VARCHAR).
int identifiers(char* database, char* owner, char* table, char* name);
// The next embedded value made a qualified name (rule 2).
int names_expression(char* database, char* owner, char* table, char* name);
// A name token through identifiers, else the next embedded value (placeholders 6 and
// 9) through names_expression; any other token -113.
int name_reference(char* buffer);
int id_reference(char* database, char* owner, char* table, char* name);
// A name token (VARCHAR for a database, OBJNAME for a DBMS), else a character
// expression made one name (ascii_to_name).
int database_name(char* buffer);
int dbms_brand(char* buffer);
// database "!" and owner "." before a name; each part a name reference.
int object_names(char* database, char* owner, char* name);
// A column, a table "." column, or "." column (the last two set *qualified).
int column_reference(int* qualified, char* table, char* column);

}  // namespace qx::vm
