/*
 * Runs a SELECT from its tokens to the sent request. q_select_stat first lets the statement cache
 * answer; failing that, read_select gathers the query, the FOR clauses around INTO and the cursor
 * name into a SelectParts, from which the record and its Cursor are made. The clauses must be read
 * in statement order, because each step advances the one shared current token. The parts own the
 * query and the update descriptor until the record is built and handed to send_select, so earlier
 * failures free them here.
 */
#include "client/select/select_executor.h"

#include <cstdio>

#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/select/for_update.h"
#include "client/select/order_by.h"
#include "client/select/statement_cache.h"
#include "client/translation/query_scope.h"
#include "client/translation/query_specs.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "query/tree/node_allocator.h"
#include "values/token_stream.h"

namespace qx {

using translate::at;

namespace {

// ORDER BY over the result columns of a set operation, with the client's nodes.
bool order_result(QueryHeader* query) {
    const NodeAllocator saved = new_node_func();
    // The sort node joins a tree that free_client_query later frees, so it is built with the
    // client's allocator. The saved pair goes back before the result is tested, so a failure
    // restores it too.
    set_new_node_func(alloc_memory, free_memory);
    SelectItems items = make_column_list(query->support);
    int16_t hidden = 0;
    SortNode* sort = order_by(&items, &hidden);
    set_new_node_func(saved.allocate, saved.free);
    if (sort == nullptr) return false;
    // The sort node becomes the new root and takes over the old root's relation, so the result
    // keeps the relation it had.
    sort->child = query->root;
    if (query->root != nullptr) sort->header.relation = query->root->relation;
    query->root = &sort->header;
    return true;
}

}  // namespace

QueryHeader* q_select_query() {
    QueryHeader* query = translate::translate_query(1);
    if (query == nullptr || !at(kUnitOrder)) return query;
    // A failed order_result returns before touching the root, so the query is still whole when it
    // is freed.
    if (!order_result(query)) {
        free_client_query(query);
        return nullptr;
    }
    return query;
}

int select_mode(QueryHeader* query, client::Dictionary dictionary, uint8_t* cursor_kind,
                UpdateDescriptor** update) {
    vm::i_next_token();  // FOR
    if (at(kUnitExtract) || at(kUnitScrolling)) {
        *cursor_kind = kCursorScrollable;
        vm::i_next_token();
    } else if (at(kUnitReadonly)) {
        vm::i_next_token();
    }
    // Ending without UPDATE is a success. A scrolling mode followed by UPDATE sets the cursor kind
    // and makes a descriptor as well.
    if (!at(kUnitUpdate)) return 1;
    vm::i_next_token();
    UpdateDescriptor* made = nullptr;
    if (!update_mode(query, dictionary, &made)) return 0;
    // The earlier descriptor goes only once its replacement exists; after a failed update_mode it
    // is still in *update for the caller to free.
    free_update_descriptor(*update);
    *update = made;
    return 1;
}

void free_select_parts(SelectParts* parts) {
    free_update_descriptor(parts->update);
    free_client_query(parts->query);
    *parts = SelectParts{};
}

int read_select(SelectParts* parts) {
    *parts = SelectParts{};
    vm::setup_query_database(nullptr);
    parts->query = q_select_query();
    if (parts->query == nullptr) return 0;
    DalProcess* p = current.process;
    parts->alias = translate::statement_database();
    if (parts->alias == nullptr && p != nullptr) parts->alias = p->default_alias;
    const client::Dictionary dictionary = parts->alias != nullptr ? parts->alias->entry : nullptr;
    parts->cursor_kind = kCursorForward;
    if (at(kUnitFor) && !select_mode(parts->query, dictionary, &parts->cursor_kind, &parts->update)) {
        free_select_parts(parts);
        return 0;
    }
    if (at(kUnitInto)) {
        vm::i_next_token();
        if (translate::at_name()) {
            // A longer name is cut to fit and stays terminated. INTO without a name leaves "".
            std::snprintf(parts->cursor_name, sizeof parts->cursor_name, "%s", translate::token_text());
            vm::i_next_token();
        }
    }
    // Works on the same cursor kind and descriptor as the clause before INTO, so an UPDATE here
    // replaces an earlier one.
    if (at(kUnitFor) && !select_mode(parts->query, dictionary, &parts->cursor_kind, &parts->update)) {
        free_select_parts(parts);
        return 0;
    }
    return 1;
}

intptr_t q_select_stat(const char*) {
    // Lives until the function returns, so its destructor removes the cache's watches on every
    // path below.
    client::SelectCacheScope cache;
    if (cache.answered()) return kExecutorDone;
    SelectParts parts{};
    if (!read_select(&parts)) {
        DbmsConnection* foreign = translate::foreign_connection();
        return foreign != nullptr ? reinterpret_cast<intptr_t>(foreign) : kExecutorDone;
    }
    Symbol* cursor = nullptr;
    DalObject* object = nullptr;
    if (!client::prepare_cursor(parts.cursor_name, &cursor, &object)) {
        free_select_parts(&parts);
        return kExecutorDone;
    }
    vm::setup_query_database(parts.alias);
    uint32_t answer_size = 0;
    TreeStatement* record = create_select_stat(parts.query, parts.update != nullptr ? 1 : 0, &answer_size);
    if (record == nullptr) {
        free_select_parts(&parts);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    // Must come before send_select, which detaches and frees the QuerySupport that this call
    // reads. The entry is stored only by sent, after a successful send.
    cache.translated(parts, answer_size);
    if (send_select(record, cursor, parts.alias, parts.cursor_kind, parts.update, 1, answer_size) != 0) cache.sent();
    return kExecutorDone;
}

}  // namespace qx
