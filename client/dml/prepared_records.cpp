// Records built beforehand (by the trigger machinery) sent to a named alias.
#include <cstring>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/dml/dml_statements.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/requests/request_queue.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"

namespace qx {

namespace {

// A null return means the record has already been freed and the error raised, so the caller must
// return without touching the record again.
DatabaseAlias* alias_named(TreeStatement* record, const char* alias_name) {
    DatabaseAlias* alias = vm::find_database_alias(alias_name);
    if (alias == nullptr) {
        free_statement(record);
        vm::i_error_with_item(kUnknownDatabaseAlias, alias_name);
    }
    return alias;
}

}  // namespace

// Returns what the send returned, or 0 for an unknown alias. No cursor takes part, so the result
// size is worked out for a row length of 0.
int send_update_stat(TreeStatement* record, const char* alias_name) {
    DatabaseAlias* alias = alias_named(record, alias_name);
    if (alias == nullptr) return 0;
    vm::setup_query_database(alias);
    return send_to_optimiser(alias->connection, record, -1, 0,
                             client::determine_result_size(statement_code(record), 0), nullptr, nullptr);
}

// A null or empty cursor_name means that no cursor is used; symbol and object then stay null and
// the row length is 0.
int send_insert_stat(TreeStatement* record, const char* cursor_name, const char* alias_name) {
    DatabaseAlias* alias = alias_named(record, alias_name);
    if (alias == nullptr) return 0;
    Symbol* symbol = nullptr;
    DalObject* object = nullptr;
    if (cursor_name != nullptr && cursor_name[0] != '\0') {
        symbol = vm::find_symbol(0, cursor_name, nullptr, nullptr);
        // The cursor is prepared only when no symbol has this name yet. If that fails the record
        // has not been sent, so it is freed here.
        if (symbol == nullptr && !client::prepare_cursor(cursor_name, &symbol, &object)) {
            free_statement(record);
            return 0;
        }
        // Taken from the symbol on both paths, whether it was found or just prepared.
        object = client::cursor_object_of(symbol);
    }
    const CursorRecord* cursor = object != nullptr ? client::cursor_of(object) : nullptr;
    const uint32_t row_length = cursor != nullptr ? cursor->row_length : 0;
    vm::setup_query_database(alias);
    const int sent = send_to_optimiser(alias->connection, record, -1, 0,
                                       client::determine_result_size(statement_code(record), row_length), symbol,
                                       object);
    DalProcess* p = current.process;
    // The count is reported only after a successful send with a cursor, and leaves out hidden
    // columns: 5 columns of which 2 are hidden give 3.
    if (sent != 0 && cursor != nullptr && p != nullptr && p->system.colcnt != nullptr) {
        const int32_t n = cursor->column_count - cursor->hidden_count;
        std::memcpy(p->system.colcnt, &n, 4);
    }
    return sent;
}

}  // namespace qx
