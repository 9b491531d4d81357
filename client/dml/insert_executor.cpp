/*
 * Turns an INSERT into one statement record and sends it to the optimiser. A kept image may answer
 * first; otherwise the target, its row layout and its column list are read, and then a VALUES row
 * is filled in column by column or a query is translated and its columns converted to the targets'
 * types. Both forms meet again at the trigger test, where a trigger takes the record over; without
 * one the record is sent. The readers share and advance the current token, so they must be called
 * in the order of the statement's text.
 */
#include <cstring>
#include <numeric>

#include "client/dml/dml_statements.h"
#include "client/dml/insert_cache.h"
#include "client/dml/insert_record.h"
#include "client/select/column_id_group.h"
#include "client/translation/query_specs.h"
#include "client/translation/query_support.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "client/triggers/triggers.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "query/dml/dml_layout.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace df = dml_fields;
using translate::at;

namespace {

// VALUES ( v, ... ): each target column in turn, and where each value's token stands
// from `tokens` (-1 NULL, -2 none). 1, or 0 after the error.
int read_values(TreeStatement* record, const DmlTarget& target, const std::vector<int16_t>& positions,
                const ColumnDescriptor* descriptors, const uint8_t* tokens, std::vector<int32_t>* value_tokens) {
    vm::i_next_token();  // VALUES
    translate::skip(kUnitLeftParen);
    // Values pair with positions by their order in the column list: with positions {2, 0} the
    // first value goes to column 2 and the second to column 0. Too few values stop at the missing
    // comma or at an early right parenthesis, too many at the test after the loop.
    for (size_t i = 0; i < positions.size(); ++i) {
        if (i > 0) {
            if (!at(kUnitComma)) {
                vm::i_error(kWrongValueCount);
                return 0;
            }
            vm::i_next_token();
        }
        // An item that is no pushed value, NULL or right parenthesis keeps these defaults: the
        // column stays marked as having no value, no token is consumed and -2 is recorded. So in
        // VALUES (, v) the first column is left without a value.
        Literal* value = nullptr;
        uint8_t indicator = kNoValueMarker;
        int32_t token = -2;
        if (vm::token_code() == kTokenPushedValue) {
            // Taken before expression() moves the current token on. An offset, unlike a pointer,
            // also holds for the same token list at another address.
            token = static_cast<int32_t>(current.token - tokens);
            value = vm::expression(0);
            if (value == nullptr) return 0;
            indicator = 0;
        } else if (at(kUnitNull)) {
            vm::i_next_token();
            indicator = kNullMarker;
            token = -1;
        } else if (at(kUnitRightParen)) {
            vm::i_error(kWrongValueCount);
            return 0;
        }
        // The literal is handed over here, on failure too, so it is not freed in this function.
        if (!set_insert_value(record, target.alias, positions[i], descriptors, value, indicator)) return 0;
        value_tokens->push_back(token);
    }
    if (!at(kUnitRightParen)) {
        vm::i_error(kWrongValueCount);
        return 0;
    }
    vm::i_next_token();
    return 1;
}

// The query form: +56 1, the flag, the query, n and the 1-based target numbers.
TreeStatement* make_insert_query_stat(const DmlTarget& target, QueryHeader* query,
                                      const std::vector<int16_t>& positions) {
    // Two bytes per target follow the fixed part of the record. Positions are 0-based here and
    // 1-based in the record: {0, 3} is stored as 1 and 4.
    const auto n = static_cast<uint16_t>(positions.size());
    TreeStatement* s =
        new_dml_record(kStmtInsert, static_cast<uint32_t>(df::kInsertTargetColumns + 2 * n), target, query);
    if (s == nullptr) return nullptr;
    store_le16(s->record + df::kInsertMode, 1);
    store_le16(s->record + df::kInsertTargetCount, n);
    for (uint16_t i = 0; i < n; ++i)
        store_le16(s->record + df::kInsertTargetColumns + 2 * i, static_cast<uint16_t>(positions[i] + 1));
    return s;
}

// INSERT ... SELECT: the query translated on its own, its columns converted to the
// targets' types. The record, or null after the error.
TreeStatement* insert_select(const DmlTarget& target, const std::vector<int16_t>& positions,
                             const ColumnDescriptor* descriptors) {
    QueryHeader* query = translate::q_query_spec(1, 0, 1, 0, nullptr);
    if (query == nullptr) return nullptr;
    QuerySupport* support = query->support;
    // Hidden columns are counted in item_count but feed no target: 5 items of which 2 are hidden
    // fit exactly 3 targets.
    if (support == nullptr || support->item_count - support->hidden_count != static_cast<int>(positions.size())) {
        free_client_query(query);
        vm::i_error(kInsertColumnCount);
        return nullptr;
    }
    for (uint16_t j = 0; j < positions.size(); ++j) {
        // The TypeWord holds the length as well as the type code, so a column of the right type
        // but another length is converted too.
        const TypeWord wanted = descriptors[positions[j]].type;
        if (query->support->descriptors[j].type == wanted) continue;
        if (!convert_query_column(query, j, wanted)) {
            free_client_query(query);
            return nullptr;
        }
    }
    return make_insert_query_stat(target, query, positions);
}

}  // namespace

// Without a column list each column is a target, so the privilege is checked for all of them; 3
// columns give the positions 0, 1, 2.
int all_column_ids(const DmlTarget& target, int32_t column_count, std::vector<int16_t>* positions) {
    if (!translate::check_all_column_privileges(target.node, kPrivilegeInsert)) return 0;
    positions->resize(static_cast<size_t>(column_count));
    std::iota(positions->begin(), positions->end(), int16_t{0});
    return 1;
}

int optional_column_id_group(const DmlTarget& target, int32_t column_count, std::vector<int16_t>* positions) {
    if (!at(kUnitLeftParen)) return all_column_ids(target, column_count, positions);
    std::vector<int16_t> ids;
    if (!column_id_group(target.dictionary, target.table, kPrivilegeInsert, &ids)) return 0;
    positions->clear();
    for (int16_t id : ids) {
        // The positions later index the descriptors, and through them the bytes of the row, so an
        // id outside 1 to column_count must not get through; id 0 would become position -1.
        if (id < 1 || id > column_count) {
            vm::i_error(kUpdateColumnNotSimple);
            return 0;
        }
        positions->push_back(static_cast<int16_t>(id - 1));
    }
    return 1;
}

intptr_t q_insert_stat(const char*) {
    client::InsertCacheScope kept;
    if (kept.answered()) return kept.result();
    // The base of the value token offsets, so it is read before the first token of the statement
    // is consumed.
    const uint8_t* tokens = current.token;
    DmlNodes nodes;
    if (!dml_begin()) return dml_failed();
    translate::skip(kUnitInto);
    DmlTarget target{};
    if (!dml_table(0, &target)) return dml_failed();
    intptr_t again = kExecutorDone;
    // On false the statement ends with the result left in again, not through dml_failed(), so the
    // scope is closed here.
    if (!dml_blobs_sent(target.alias, &again)) {
        dml_close();
        return again;
    }
    // The target's row layout, kept with the dictionary while its definition holds; no
    // other table's is asked for before the record is complete.
    uint32_t row_length = 0;
    int32_t column_count = 0;
    const ColumnDescriptor* descriptors =
        client::kept_column_descriptions(target.dictionary, target.table, &row_length, &column_count);
    if (descriptors == nullptr) return dml_failed();
    std::vector<int16_t> positions;
    if (!optional_column_id_group(target, column_count, &positions)) return dml_failed();
    Symbol* trigger = get_trigger(kTriggerInsert, target.name);
    // The target's scope ends here: the query of INSERT ... SELECT has its own names.
    // RETURNING checks its privileges on a copy of the table node.
    translate::TableNode table_node = *target.node;
    // The links are cut because they lead into the scope that dml_close() ends; target.node must
    // point to the copy before that call.
    table_node.next = nullptr;
    table_node.query = nullptr;
    table_node.support = nullptr;
    target.node = &table_node;
    dml_close();
    TreeStatement* record = nullptr;
    ReturningCursor returning{};
    int16_t computed = 0;
    std::vector<int32_t> value_tokens;
    bool values_form = false;
    if (at(kUnitSelect)) {
        record = insert_select(target, positions, descriptors);
        if (record == nullptr) return dml_failed();
        // Read now because the support may be freed just below, while send_to_optimiser still
        // needs the count. It includes the columns that convert_query_column added.
        computed = record->query->support != nullptr ? record->query->support->computed_count : 0;
        if (trigger == nullptr) {
            free_query_support(record->query->support);
            record->query->support = nullptr;
        }
    } else {
        record = make_insert_stat(row_length, target.database, target.table);
        if (record == nullptr) return dml_failed();
        // Without VALUES the row stays as built, with no column having a value, and the record is
        // not offered to the kept INSERTs.
        values_form = at(kUnitValues);
        if (values_form && !read_values(record, target, positions, descriptors, tokens, &value_tokens)) {
            free_statement(record);
            return dml_failed();
        }
        // The record may be replaced by a compressed one, so no pointer into the old one may be
        // kept across this call. On null the old record is already freed.
        record = post_manipulate_insert(record, row_length, target.dictionary, target.table, column_count,
                                        descriptors);
        if (record == nullptr) return dml_failed();
        if (at(kUnitReturning) && !return_row(target, record, &returning)) {
            free_statement(record);
            return dml_failed();
        }
        if (returning.symbol != nullptr && !assign_returning_cursor(&returning)) {
            free_statement(record);
            return dml_failed();
        }
    }
    // With a trigger the record goes to fire_trigger and is not touched here again; nothing below
    // runs, and any result other than 1 becomes 0.
    if (trigger != nullptr) return fire_trigger(trigger, target.alias, record, returning.symbol) == 1 ? 1 : 0;
    store_le16(record->record + df::kInsertSubTransaction, error_control_flag());
    // Offered only when the VALUES form has neither a RETURNING cursor nor a returned row. This
    // comes after the error-control flag is stored and before the send, so the record is seen
    // complete.
    if (values_form && returning.symbol == nullptr && returning.row_length == 0)
        kept.translated({target.alias, target.name, row_length, column_count, descriptors, &positions, &value_tokens},
                        record);
    vm::setup_query_database(target.alias);
    const uint32_t answer = client::determine_result_size(kStmtInsert, returning.row_length);
    const int sent = send_to_optimiser(target.alias->connection, record, -1, computed, answer, returning.symbol,
                                       returning.object);
    // Reported only after a successful send; the early returns above leave the scope without this
    // call.
    if (sent != 0) kept.sent();
    // A Cursor that will get no rows does not stay in its variable.
    if (sent == 0 && returning.symbol != nullptr) vm::uninit_symbol(returning.symbol, nullptr);
    if (sent != 0 && returning.symbol != nullptr) {
        DalProcess* p = current.process;
        if (p != nullptr && p->system.colcnt != nullptr) {
            // The number of visible returned columns; colcnt keeps its earlier value when the send
            // fails or there is no cursor.
            const int32_t n = returning.visible;
            std::memcpy(p->system.colcnt, &n, 4);
        }
    }
    return kExecutorDone;
}

}  // namespace qx
