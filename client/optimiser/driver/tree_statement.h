// A statement that holds trees, as the client keeps it from translation until it is
// flattened for sending: the fixed record bytes (header and body, little-endian; the
// reference fields and +20 are 0) and, beside them, the native trees the record's
// StatementCode names (comms/images/statement_tree.h gives which).
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/images/statement_tree.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Record offsets of the statements the optimiser reads.
namespace tree_record {
inline constexpr size_t kDatabase = 48;     // u32: UPDATE, DELETE, INSERT target database id
inline constexpr size_t kTable = 52;        // u32: their table ObjectWord
inline constexpr size_t kSelectForUpdate = 48;  // u16: SELECT 1 FOR UPDATE
inline constexpr size_t kSelectZero = 50;       // u16: 0
inline constexpr size_t kSelectAnswer = 52;     // u32: answer size - 8
inline constexpr size_t kSelectRowLimit = 56;   // u32: the Cursor's row limit, 0xFFFFFFFF none
inline constexpr size_t kSelectSize = 64;
inline constexpr size_t kUpdateFlag = 60;   // u16: 1 every row, 0 the query
inline constexpr size_t kUpdateCount = 62;  // u16: n assignments
inline constexpr size_t kUpdateSize = 64;   // then 8n bytes of assignments
inline constexpr size_t kDeleteFlag = 56;   // u16: 1 every row, 0 the query
inline constexpr size_t kDeleteSize = 64;
inline constexpr size_t kInsertFlag = 56;   // u16: 1 the query form
}  // namespace tree_record

struct TreeStatement {
    uint8_t* record;  // the bytes after the TreeStatement, in its allocation
    uint32_t record_size;
    QueryHeader* query;  // SELECT, DELETE and INSERT ... SELECT; UPDATE's WHERE query
    ExpressionNode** assignments;  // UPDATE: the new values in record order
    uint16_t assignment_count;
    uint16_t* columns;  // INSERT ... VALUES: the RETURNING column ids (small-object memory)
    uint16_t column_count;
};

// A zero record of the size with its StatementCode; null without memory.
TreeStatement* new_tree_statement(uint8_t code, uint32_t record_size);
uint8_t statement_code(const TreeStatement* statement);
// The query with its QuerySupport, the assignments, the record; null is ignored.
void free_statement(TreeStatement* statement);
// The view that load_statement flattens.
StatementTree statement_tree_of(const TreeStatement* statement);

}  // namespace qx
