/*
 * Answers a SELECT in the client when its tree alone decides the result, and takes other
 * statements through the optimiser and the encoder to the request queue. send_to_optimiser
 * classifies the tree first, then either fills the cursor here or has opt_statement rewrite the
 * tree, flattens it to an image and sends that. The statement belongs to this code from the call
 * on, so each way out frees it exactly once. The int helpers share one convention: 1 for answered,
 * 0 after an error was raised.
 */
#include "client/optimiser/driver/send_to_optimiser.h"

#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/optimiser/driver/constant_items.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/state/opt_state.h"
#include "client/requests/prepare_statement.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "query/tree/tree_predicates.h"

namespace qx {

namespace sa = server_answer;

namespace {


enum class ShortCut { kNone, kConstants, kEmpty, kRefused };

// What the tree of a SELECT allows without a data server; *project the list of
// constants.
ShortCut select_short_cut(const QueryHeader* query, RelationNode** project) {
    RelationNode* root = query != nullptr ? query->root : nullptr;
    // A sort cannot change a result of one row or none, so one on top is looked through.
    if (root != nullptr && root->kind == kRelSort) root = as<SortNode>(root)->child;
    if (root == nullptr || root->kind != kRelProject) return ShortCut::kNone;
    *project = root;
    const RelationNode* node = as<ProjectNode>(root)->child;
    if (node == nullptr) return ShortCut::kConstants;
    // Only a join keeps the loop going, and only into its left operand; a restrict is decided on
    // its first visit. A join without a left operand ends the loop with kNone.
    while (node != nullptr) {
        if (node->kind == kRelJoin) {
            node = as<JoinNode>(node)->left;
            continue;
        }
        if (node->kind != kRelRestrict) return ShortCut::kNone;
        const auto* restrict = as<RestrictNode>(node);
        const RelationNode* child = restrict->child;
        if (child != nullptr && child->kind != kRelBase) return ShortCut::kNone;
        // Tested before the check for a missing child, so FALSE gives the empty result both over a
        // base table and with no table at all.
        if (is_false_literal(restrict->condition)) return ShortCut::kEmpty;
        if (child != nullptr) return ShortCut::kNone;
        // With no table below, a condition that is neither literal has no rows to be evaluated on,
        // and the statement is refused with kNoRowColumn.
        return is_true_literal(restrict->condition) ? ShortCut::kConstants : ShortCut::kRefused;
    }
    return ShortCut::kNone;
}

// The caller's object wins, and the symbol is looked up only without one. Callers take null as
// nothing to fill and still report success.
CursorRecord* cursor_record(Symbol* cursor, DalObject* cursor_object) {
    DalObject* object = cursor_object != nullptr ? cursor_object : vm::use_cursor_object(0, cursor, nullptr);
    return object != nullptr ? client::cursor_of(object) : nullptr;
}

int answer_constants(TreeStatement* statement, RelationNode* project, Symbol* cursor,
                     DalObject* cursor_object) {
    if (cursor != nullptr) {
        CursorRecord* record = cursor_record(cursor, cursor_object);
        if (record != nullptr) {
            // Must run before free_statement: project points into the statement's tree. The page
            // keeps copies of the values, so it outlives the tree.
            ResultPage* page = make_constant_result(record, project);
            if (page == nullptr) {
                free_statement(statement);
                return 0;
            }
            client::rp_add_page(record, page);
            client::set_eod_cursor(record);
            client::set_rowcnt(record);
        }
    }
    free_statement(statement);
    return 1;
}

// Serves two cases: a FALSE condition found before the optimiser ran, and kOptEmptyResult from it.
// No page is added; the cursor is simply at its end.
int answer_empty(TreeStatement* statement, Symbol* cursor, DalObject* cursor_object) {
    if (cursor != nullptr) {
        CursorRecord* record = cursor_record(cursor, cursor_object);
        if (record != nullptr) {
            client::set_eod_cursor(record);
            client::set_rowcnt(record);
        }
    }
    free_statement(statement);
    return 1;
}

// The value is 32 bits wide so that an optimiser result keeps the calc_error in its high half.
int refuse(TreeStatement* statement, int32_t value) {
    free_statement(statement);
    vm::i_runtime_error(value, 0, 1, nullptr, nullptr);
    return 0;
}

}  // namespace

OptimisedStatementWatch optimised_statement_watch = nullptr;

ResultPage* make_constant_result(const CursorRecord* cursor, RelationNode* project) {
    const size_t size = sa::kPageRows + size_t{cursor->row_length};
    auto* bytes = static_cast<uint8_t*>(calloc_memory(1, size));
    auto* page = static_cast<ResultPage*>(calloc_memory(1, sizeof(ResultPage)));
    if (bytes == nullptr || page == nullptr) {
        free_memory(bytes);
        free_memory(page);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    bytes[sa::kType] = sa::kResPage;
    bytes[sa::kPageLast] = 1;
    bytes[sa::kPageCompressed] = 0;
    store_le16(bytes + sa::kPageRowCount, 1);
    store_le32(bytes + sa::kPageRowLength, cursor->row_length);
    uint8_t* row = bytes + sa::kPageRows;
    // Filling with 1 sets each null flag wherever its offset lies, so a column the loop does not
    // reach stays NULL.
    std::memset(row, 1, cursor->row_length);
    auto* list = as<ProjectNode>(project);
    // The shorter side ends the loop: with 2 visible columns and 1 hidden, a fourth list entry is
    // neither evaluated nor stored.
    const int columns = cursor->column_count + cursor->hidden_count;
    for (int i = 0; i < list->count && i < columns; ++i) {
        ExpressionNode* value = list->specs[i].value;
        uint8_t null_flag = 1;
        const uint8_t* bytes_of_value = nullptr;
        int16_t rc = 0;
        if (value != nullptr && value->kind == kExprLiteral) {
            null_flag = as<LiteralNode>(value)->null_flag;
            bytes_of_value = as<LiteralNode>(value)->value;
        } else if (constant_condition(value)) {
            rc = evaluate_constant(&list->specs[i].value, &null_flag, &bytes_of_value);
            // The evaluation may have replaced the entry's node, so the pointer is read again
            // before its type is used below.
            value = list->specs[i].value;
        } else {
            rc = kFunctionNotImplemented;
        }
        if (rc != 0) {
            free_memory(bytes);
            free_memory(page);
            vm::i_error(rc);
            return nullptr;
        }
        const ColumnDescriptor& column = cursor->columns[i];
        if (column.null_offset < cursor->row_length) row[column.null_offset] = null_flag;
        const uint32_t length = type_length(value->type);
        // The sum is taken in 64 bits and cannot wrap. In a row of 12 bytes, a value of 4 at
        // offset 8 just fits (12 <= 12), while one of 5 is not copied.
        if (null_flag == 0 && value->type == column.type &&
            uint64_t{column.value_offset} + length <= cursor->row_length)
            std::memcpy(row + column.value_offset, bytes_of_value, length);
    }
    page->bytes = bytes;
    page->length = static_cast<uint32_t>(size);
    return page;
}

int send_to_optimiser(DbmsConnection* connection, TreeStatement* statement, int16_t relation_number,
                      int16_t relation_count, uint32_t answer_size, Symbol* cursor, DalObject* cursor_object) {
    const uint8_t code = statement_code(statement);
    if (code == kStmtSelect) {
        RelationNode* project = nullptr;
        switch (select_short_cut(statement->query, &project)) {
            case ShortCut::kConstants: return answer_constants(statement, project, cursor, cursor_object);
            case ShortCut::kEmpty: return answer_empty(statement, cursor, cursor_object);
            case ShortCut::kRefused: return refuse(statement, kNoRowColumn);
            case ShortCut::kNone: break;
        }
    }
    // Comes after the short cuts, so a SELECT of constants is answered even without an open
    // connection.
    if (connection == nullptr) return refuse(statement, kNoOpenConnection);
    const int32_t result =
        opt_statement(statement, connection->link, connection->version, relation_number, relation_count);
    // The empty result arrives as a code, so it must be caught before the general error test. The
    // cast restores the sign of the low half: -12455 is held as 0xCF59, or 53081, and becomes
    // -12455 again whatever the high half holds.
    if (static_cast<int16_t>(result & 0xFFFF) == kOptEmptyResult) return answer_empty(statement, cursor, cursor_object);
    if (result != 0) return refuse(statement, result);
    if (optimised_statement_watch != nullptr) optimised_statement_watch(statement);
    // The query's own database comes before the process default; with neither, client id 0 is
    // passed.
    const DatabaseAlias* alias = current.query_database != nullptr ? current.query_database
                                 : current.process != nullptr ? current.process->default_alias
                                                              : nullptr;
    // This is a view into the statement's memory, so the encoding has to finish before
    // free_statement.
    const StatementTree tree = statement_tree_of(statement);
    uint8_t* image = nullptr;
    const ResultCode rc = client::prepare_statement(&tree, alias != nullptr ? alias->client_id : 0, &image);
    // Freed before rc is tested, which covers both the failure and the send; from here on only the
    // image is used.
    free_statement(statement);
    if (rc != 0) {
        vm::i_runtime_error(rc, 0, 1, nullptr, nullptr);
        return 0;
    }
    return client::send_to_dataserver(connection, image, answer_size, cursor, cursor_object, 0, 0);
}

}  // namespace qx
