// The way of every SELECT, UPDATE, DELETE and INSERT to a data server: the short cuts
// that answer a query of constants or an empty result in the client, then the
// optimiser, then the request queue.
#pragma once

#include <cstdint>

#include "client/optimiser/driver/tree_statement.h"

namespace qx {

struct CursorRecord;
struct DalObject;
struct DbmsConnection;
struct ResultPage;
struct Symbol;

// 1 when the statement was answered or sent, 0 after the error was raised. The
// statement is consumed: freed on every path that does not send it.
int send_to_optimiser(DbmsConnection* connection, TreeStatement* statement, int16_t relation_number,
                      int16_t relation_count, uint32_t answer_size, Symbol* cursor, DalObject* cursor_object);

// Null unless a test or a benchmark watches plans: called with each statement the
// optimiser has rewritten, just before it is encoded for the data server.
using OptimisedStatementWatch = void (*)(const TreeStatement* statement);
extern OptimisedStatementWatch optimised_statement_watch;

// A last page of one row: every column NULL, then each literal of the project's list
// in its column, and the value of each condition over constants (constant_items.h,
// which may rewrite the entry in place).
// Null after -10114 was raised for a list entry that is neither, after the error of
// an evaluation, or without memory (-10112 raised).
ResultPage* make_constant_result(const CursorRecord* cursor, RelationNode* project);

}  // namespace qx
