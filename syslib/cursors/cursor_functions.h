// The cursor functions 15-27: the columns of a query result, its row counts and
// position, hiding trailing columns, and changing the rows a changeable cursor holds
// (end of data and kind 2).
//
// Rules:
// 1. A leading argument holding an object is the cursor (checked as one); without it,
//    or when the leading argument carries no literal at all, $cursor is used.
// 2. A column is an OBJNAME name (object-name comparison) or a 1-based number over
//    the visible columns; a text of another type is the wrong type (-10150).
// 3. Values beyond the last visible column are ignored; a value that cannot be
//    converted stops the storing with its error.
#pragma once

#include "client/cursors/cursor_record.h"
#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// The cursor (rule 1), at most one argument; more raise -10018. Frees the list.
CursorRecord* check_cursor(LiteralListNode* arguments);
// The cursor and, when `column` is asked for, the column's 0-based index; with `rest`
// the arguments after the column (after the cursor without a column) are handed back
// for the caller to free, else surplus arguments raise -10018. Frees the list.
CursorRecord* check_cursor_column(int32_t* column, LiteralListNode** rest, LiteralListNode* arguments);

Literal* colmetadata(Literal* instance, LiteralListNode* arguments);
Literal* collen(Literal* instance, LiteralListNode* arguments);
Literal* colname(Literal* instance, LiteralListNode* arguments);
Literal* colplaces(Literal* instance, LiteralListNode* arguments);
Literal* cols(Literal* instance, LiteralListNode* arguments);
Literal* coltype(Literal* instance, LiteralListNode* arguments);
Literal* colwidth(Literal* instance, LiteralListNode* arguments);
Literal* rows(Literal* instance, LiteralListNode* arguments);
Literal* updaterow(Literal* instance, LiteralListNode* arguments);
Literal* insertrow(Literal* instance, LiteralListNode* arguments);
Literal* deleterow(Literal* instance, LiteralListNode* arguments);
Literal* currentrow(Literal* instance, LiteralListNode* arguments);
Literal* hidecols(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
