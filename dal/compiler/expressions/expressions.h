// The expression grammar: DAL expressions compiled into stack code, and the SQL side
// (search conditions, the query grammar of subqueries, data types and names in SQL
// positions), which checks syntax and collects tokens while the DAL values embedded in
// it are compiled to be pushed before the statement.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/compiler/instruction.h"

namespace qx::compiler {

// Pending kinds: what an expression left instead of loading it at once.
inline constexpr int kPendingValue = 0;      // on the stack
inline constexpr int kPendingVariable = 1;   // a variable name (strict)
inline constexpr int kPendingColvar = 2;     // a variable or column name (lenient)
inline constexpr int kPendingCursor = 3;     // cursor and column pushed
inline constexpr int kPendingAttribute = 4;  // object pushed, attribute named
inline constexpr int kPendingElement = 5;    // array and index pushed

struct Pending {
    int kind;
    char name[kObjectNameSize];
};

// DAL expression flags.
inline constexpr int kExprStrict = 0x01;
inline constexpr int kExprCaseLabel = 0x02;
inline constexpr int kExprAssign = 0x04;  // "=" assigns (expression statements)

// Search-condition flags.
inline constexpr int kCondStrict = 0x01;
inline constexpr int kCondAggregates = 0x02;
inline constexpr int kCondSubqueries = 0x04;
inline constexpr int kCondTopQuery = 0x08;  // the FROM clause may be missing

// DAL expressions.
int expression(int flags, Pending* pending);
int expr_value_expr(int flags, Pending* pending);
int expr_postfix(int flags, Pending* pending);
void generate_push_value(const Pending* pending);
void push_expression(int flags);
void embedded_expression(int flags);
void embedded_expr_value_expr(int flags);
void embedded_expr_postfix(int flags);
int32_t expr_list(int flags);

// Data types.
void data_type(int dal_syntax, DeclarationRecord* record);
void get_data_type(DeclarationRecord* record);
void extended_data_type(DeclarationRecord* record);

// SQL conditions and queries.
void search_condition(int flags);
// The query grammar; 1 when its last query spec had a FROM clause.
int query(int flags);

// Names in SQL positions.
void name_reference(int flags, int16_t error_code);
void id_reference(int flags);
void object_reference(int flags);
void column_reference(int flags);
void column_of_table_reference(int flags);
void database_name(int flags);
void dbms_name(int flags);

}  // namespace qx::compiler
