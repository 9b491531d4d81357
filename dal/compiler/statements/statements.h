// The statement grammar: the dispatch, statement lists, declarations and the
// procedural statements, and the one entry through which the SQL, data-definition,
// administrative, server-procedure and REMOTE statements leave this grammar.
#pragma once

namespace qx::compiler {

// The whole program (-12426 when a statement list terminator stands at top level).
void subprogram(int context);
// Statements until an error, the end of program, "}", CASE or DEFAULT, in a nested
// symbol scope.
void statement_list(int context);
void statement(int context);
void declare_stat(int context);

// The SQL, data-definition, administrative, server-procedure and REMOTE statements
// (sql_statements.cpp and the statement files beside it), from their first unit.
void sql_statement(int context);
// Whether the statement at hand is a server-procedure statement (a name-like unit and
// "(" after the first keyword); 1 when it was compiled as one.
int did_server_procedure(int context);

}  // namespace qx::compiler
