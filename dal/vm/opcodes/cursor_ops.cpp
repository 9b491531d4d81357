// Cursor columns: 57 load_cursor and 59 set_cursor. The column is an OBJNAME name or
// a 1-based number; the cursor and its rows are the SQL client's, reached through
// DalClientServices. A failure leaves its error raised and pushes null; set_cursor
// always pushes the stored value.
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

Instruction* int_cmd_load_cursor() {
    DalProcess* p = current.process;
    Literal* column = fast_pop(p);
    Literal* cursor = fast_pop(p);
    Literal* value = cursor_column_value(cursor, column);
    free_literal(column);
    free_literal(cursor);
    fast_push(p, value);
    return current.instruction->next;
}

Instruction* int_cmd_set_cursor() {
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    Literal* column = fast_pop(p);
    Literal* cursor = fast_pop(p);
    const int stored = store_cursor_column(cursor, column, value);
    free_literal(column);
    free_literal(cursor);
    if (!stored) {
        free_literal(value);
        value = nullptr;
    }
    fast_push(p, value);
    return current.instruction->next;
}

}  // namespace qx::vm
