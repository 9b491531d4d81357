/*
 * Builds the SELECT record over a translated query and sends it together with the Cursor that will
 * receive the rows. send_select strips the QuerySupport from the query, has open_select_cursor
 * make the Cursor and bind it to the variable, then writes the row limit into the record and
 * passes it to the optimiser. That order matters, since the limit is known only once the Cursor
 * exists. send_select_stat joins the same path with a record made earlier, taking the answer size
 * back out of the record.
 */
#include "client/select/select_statement.h"

#include <cstring>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/requests/request_queue.h"
#include "client/translation/query_support.h"
#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "client/optimiser/state/opt_state.h"
#include "dal/literals/object_literals.h"
#include "dal/names/database_alias.h"
#include "dal/objects/system_classes.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "values/dal_services.h"
#include "values/literal.h"

namespace qx {

TreeStatement* create_select_stat(QueryHeader* query, int for_update, uint32_t* answer_size) {
    TreeStatement* record = new_tree_statement(kStmtSelect, tree_record::kSelectSize);
    if (record == nullptr) return nullptr;
    // A query without support counts as row length 0 and still gets a record; send_select later
    // refuses it with kOptBadStructure.
    const uint32_t row_length = query != nullptr && query->support != nullptr ? query->support->row_length : 0;
    *answer_size = client::determine_result_size(kStmtSelect, row_length);
    store_le16(record->record + tree_record::kSelectForUpdate, for_update != 0 ? 1 : 0);
    store_le16(record->record + tree_record::kSelectZero, 0);
    // Stored 8 lower than the size handed to the caller: 4096 is written as 4088, and
    // send_select_stat adds the 8 again. Both places must change together.
    store_le32(record->record + tree_record::kSelectAnswer, *answer_size - 8);
    // A starting value; send_select overwrites it with the limit of the Cursor.
    store_le32(record->record + tree_record::kSelectRowLimit, kNoRowLimit);
    record->query = query;
    return record;
}

void free_update_descriptor(UpdateDescriptor* update) {
    if (update == nullptr) return;
    // The selected ids lie inside the descriptor's own block, so only these two pointers need
    // freeing before it.
    free_memory(update->named_ids);
    free_memory(update->key_block);
    free_memory(update);
}

DalObject* open_select_cursor(Symbol* cursor, DatabaseAlias* alias, uint8_t cursor_kind, UpdateDescriptor* update,
                              const SelectCursorShape& shape, int keep_cursor_id, uint32_t* limit) {
    DalProcess* p = current.process;
    // Done before anything can fail, so a SELECT that is not sent leaves $rowcnt NULL and not the
    // count of an earlier statement.
    if (p != nullptr && p->system.rowcnt != nullptr) p->system.rowcnt->count_word |= kLiteralNull;
    client::deactivate_cursor_symbol(cursor, client::cursor_object_of(cursor), 1);
    DalObject* object = client::new_cursor_object(alias != nullptr ? alias->client_id : 0, shape.row_length,
                                                  static_cast<int16_t>(shape.item_count), shape.hidden_count,
                                                  cursor_kind, 0, shape.descriptors, update);
    if (object == nullptr) return nullptr;
    CursorRecord* cursor_record = client::cursor_of(object);
    // A row limit of 50 gives *limit 50, while 0 or a negative one gives kNoRowLimit. Setting -1
    // here therefore lifts the limit for the Cursor and the record alike.
    if (keep_cursor_id == 0) cursor_record->row_limit = -1;
    *limit = cursor_record->row_limit > 0 ? static_cast<uint32_t>(cursor_record->row_limit) : kNoRowLimit;
    Literal* value = vm::new_object_literal(vm::system_cursor_class(), object);
    dereference_object(object);  // the literal holds it now
    if (value == nullptr || vm::assign_symbol(cursor, value, nullptr) == nullptr) return nullptr;
    return object;
}

void set_select_column_count(const SelectCursorShape& shape) {
    DalProcess* p = current.process;
    if (p != nullptr && p->system.colcnt != nullptr) {
        // Hidden ORDER BY columns are not counted: 5 items with 2 hidden give 3.
        const int32_t n = shape.item_count - shape.hidden_count;
        std::memcpy(p->system.colcnt, &n, 4);
    }
}

int send_select(TreeStatement* record, Symbol* cursor, DatabaseAlias* alias, uint8_t cursor_kind,
                UpdateDescriptor* update, int keep_cursor_id, uint32_t answer_size) {
    QueryHeader* query = record->query;
    QuerySupport* support = query != nullptr ? query->support : nullptr;
    if (support == nullptr) {
        // No Cursor has taken the descriptor yet, so it must be freed here; after
        // open_select_cursor is called it is no longer this function's to free.
        free_update_descriptor(update);
        free_statement(record);
        vm::i_error(kOptBadStructure);
        return 0;
    }
    query->support = nullptr;
    // The shape and the computed count are copied out now because the support is freed a few lines
    // below.
    const SelectCursorShape shape{support->row_length, support->item_count, support->hidden_count,
                                  support->descriptors};
    const int16_t computed = support->computed_count;
    // Cleared so that free_query_support leaves the block alone, as the shape now carries it to
    // the Cursor.
    support->descriptors = nullptr;  // the Cursor's, or freed with the failure
    free_query_support(support);
    uint32_t limit = kNoRowLimit;
    if (open_select_cursor(cursor, alias, cursor_kind, update, shape, keep_cursor_id, &limit) == nullptr) {
        free_statement(record);
        return 0;
    }
    store_le32(record->record + tree_record::kSelectRowLimit, limit);
    DbmsConnection* connection = alias != nullptr ? alias->connection : nullptr;
    // The Cursor goes with the request: its pages arrive without a description.
    if (send_to_optimiser(connection, record, -1, computed, answer_size, cursor, client::cursor_object_of(cursor)) == 0) {
        // The new Cursor is already bound to the variable, so a failed send must unbind it. The
        // record is not freed here, because send_to_optimiser has consumed it.
        vm::uninit_symbol(cursor, nullptr);
        return 0;
    }
    // Reached only after a successful send, so a failure leaves $colcnt as it was.
    set_select_column_count(shape);
    return 1;
}

int send_select_stat(TreeStatement* record, const char* cursor_name, uint8_t cursor_kind, const char* alias_name) {
    Symbol* symbol = nullptr;
    DalObject* object = nullptr;
    if (client::prepare_cursor(cursor_name, &symbol, &object) == 0) {
        free_statement(record);
        return 0;
    }
    DatabaseAlias* alias = vm::find_database_alias(alias_name);
    if (alias == nullptr) {
        free_statement(record);
        vm::i_error_with_item(kUnknownDatabaseAlias, alias_name);
        return 0;
    }
    const uint32_t answer_size = load_le32(record->record + tree_record::kSelectAnswer) + 8;
    // Passing 0 for keep_cursor_id makes the Cursor read without a row limit, and no update
    // descriptor goes along, even if the record carries the FOR UPDATE flag.
    return send_select(record, symbol, alias, cursor_kind, nullptr, 0, answer_size);
}

}  // namespace qx
