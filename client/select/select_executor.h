// The SELECT statement's executor (slot 57 of the statement table): the query with its
// ORDER BY, the FOR clauses, the cursor variable, the record and its Cursor.
#pragma once

#include <cstdint>

#include "client/dictionary/dictionary_accessors.h"
#include "client/select/select_statement.h"
#include "common/text/object_names.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// What a SELECT statement reads before anything is sent.
struct SelectParts {
    QueryHeader* query;     // with its QuerySupport
    DatabaseAlias* alias;   // the statement's database, else the default; null without one
    uint8_t cursor_kind;    // 1 forward, 2 scrollable
    UpdateDescriptor* update;  // FOR UPDATE, else null
    char cursor_name[kObjectNameSize];  // INTO's variable, "" for $cursor
};

// The whole query expression with an ORDER BY over the result of a set operation (a
// lone SELECT block reads its own). Null after the error was raised, or with
// translate::foreign_connection() set when the database is of another brand.
QueryHeader* q_select_query();

// The current token is FOR: EXTRACT and SCROLLING (SHARED) make the cursor scrollable
// (2), READONLY leaves it, UPDATE runs update_mode and replaces *update. 1, or 0 after
// the error was raised.
int select_mode(QueryHeader* query, client::Dictionary dictionary, uint8_t* cursor_kind,
                UpdateDescriptor** update);

// The query, the FOR clauses before and after INTO, and INTO's name. 1 with the parts
// (the caller's), or 0 with nothing left (see q_select_query).
int read_select(SelectParts* parts);
// Frees what the parts hold.
void free_select_parts(SelectParts* parts);

// The executor: 0 when the statement was sent, answered or refused with its error; the
// connection when the database is of another brand (the statement then goes as text).
intptr_t q_select_stat(const char* text);

}  // namespace qx
