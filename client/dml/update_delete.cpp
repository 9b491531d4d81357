/*
 * Executes UPDATE and DELETE by parsing the statement's tokens into a record, which is then sent
 * to the optimiser or handed to a trigger. Both executors start with dml_begin, find the table
 * with read_target and build the restriction with where_query, which needs the scope that is
 * current until dml_close. UPDATE also reads its assignments with set_clause, one at a time,
 * before the restriction. The finished record goes through send_or_fire, which chooses between
 * trigger and direct send.
 */
#include <algorithm>
#include <cstring>

#include "client/dml/dml_statements.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/requests/request_queue.h"
#include "client/translation/expression_builders.h"
#include "client/translation/query_specs.h"
#include "client/translation/search_conditions.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "client/triggers/triggers.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "query/dml/dml_layout.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace df = dml_fields;
using translate::at;

namespace {

// The column privilege: -12099 naming the column, -551 the table, another code the
// correlation name. 1, or 0 after the error.
int column_privilege(const DmlTarget& target, int16_t column, const char* column_name, uint32_t privilege) {
    // Column 0 asks about the table as a whole; if that is granted, the single column need not be
    // asked about. The wanted mask is passed by pointer, so it is set afresh before the second
    // call.
    uint32_t wanted = privilege;
    if (result_primary(vm::dd_check_access(target.dictionary, target.table, 0, &wanted)) == kOk) return 1;
    wanted = privilege;
    const int16_t code = result_primary(vm::dd_check_access(target.dictionary, target.table, column, &wanted));
    if (code == kOk) return 1;
    if (code == kColumnPrivilegeViolation)
        vm::i_error_with_item(kColumnPrivilegeViolation, column_name);
    else if (code == kObjectPrivilegeViolation)
        vm::i_error_with_item(kObjectPrivilegeViolation, target.name);
    else
        vm::i_error_with_item(code, target.node != nullptr ? target.node->name : target.name);
    return 0;
}

// The value bytes of a NULL literal: all 1.
ExpressionNode* null_literal(TypeWord type) {
    // At least one byte is allocated, so the literal gets a valid pointer even for a type of
    // length 0. A type of length 4 gives four bytes of value 1.
    std::vector<uint8_t> ones(std::max<uint32_t>(type_length(type), 1), 1);
    return translate::literal_expression(type, 1, ones.data());
}

// Owns the value expressions while the statement is being parsed, so each early return frees them.
// Whoever takes the expressions over must clear the list, and the struct must not be copied, or
// they would be freed twice.
struct Assignments {
    std::vector<Assignment> list;
    ~Assignments() {
        for (Assignment& a : list) free_expression(a.value);
    }
};

// Reads WHERE CURRENT OF name: the name, or empty.
void cursor_name_after_where(char* name, size_t size) {
    // Set first, so the name is empty when no name token follows.
    name[0] = '\0';
    vm::i_next_token();  // WHERE
    translate::skip(kUnitCurrent);
    translate::skip(kUnitOf);
    if (translate::at_name()) {
        translate::copy_name(name, size, translate::token_text());
        vm::i_next_token();
    }
}

// WHERE condition | WHERE CURRENT OF cursor into restrict(base 0, condition) under a
// QueryHeader; null without WHERE (*none set) or after the error.
QueryHeader* where_query(const DmlTarget& target, const std::vector<Assignment>* assigned, bool* none) {
    *none = false;
    // The flag separates the two null results: with it set, the statement applies to every row;
    // without it, an error stopped the parsing.
    if (!at(kUnitWhere)) {
        *none = true;
        return nullptr;
    }
    ExpressionNode* condition = nullptr;
    // Looks one token ahead while WHERE is still the current token, because the two forms are read
    // by different code.
    if (vm::i_is_following_token(kUnitCurrent, 0)) {
        char name[kObjectNameSize];
        cursor_name_after_where(name, sizeof name);
        // An UPDATE passes its assignments along here; a DELETE passes null.
        condition = current_expression(target.database, target.table, assigned, nullptr, name);
    } else {
        vm::i_next_token();
        translate::RelationSet referenced{};
        translate::set_empty(&referenced);
        translate::SearchContext context{};
        context.first_computed = 1;
        context.referenced = &referenced;
        condition = translate::search_condition(&context);
        // A condition that refers to no relation, such as WHERE 1 = 1, is refused. The restriction
        // is meant to select rows of the target, and a statement for every row is written without
        // WHERE.
        if (condition != nullptr && referenced.count == 0) {
            free_expression(condition);
            vm::i_error(kNoWhereColumn);
            return nullptr;
        }
        // A plain value is not a restriction: WHERE A + 1 on a numeric column ends here.
        if (condition != nullptr && condition->type != kBooleanType) {
            free_expression(condition);
            vm::i_error(kBooleanSearchRequired);
            return nullptr;
        }
    }
    if (condition == nullptr) return nullptr;
    BaseNode* base = new_base_rel(0, 0, 0);
    RestrictNode* restrict = base != nullptr ? new_restrict_rel(&base->header) : nullptr;
    if (restrict == nullptr) {
        // Without the restriction node nothing links base and condition, so each is freed by
        // itself.
        if (base != nullptr) free_relation(&base->header);
        free_expression(condition);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // From here the condition hangs on the restriction, and a failure of create_query frees the
    // tree from its top only.
    restrict->condition = condition;
    QueryHeader* query = translate::create_query(translate::current_scope(), &restrict->header, nullptr, 1);
    if (query == nullptr) free_relation(&restrict->header);
    return query;
}

// The table of UPDATE or DELETE: named, or the cursor's of a positioned statement.
int read_target(bool positioned, uint32_t privilege, DmlTarget* target) {
    // A positioned statement names no table after its keyword, so the table has to be found
    // through the cursor named in WHERE CURRENT OF.
    if (!positioned) return dml_table(privilege, target);
    translate::TableNode* node = where_current_of_table(privilege);
    return node != nullptr && dml_target_of(node, target);
}

// With a trigger the record goes to fire_trigger, and the result is 1 only if that returned 1.
// Otherwise the alias's database is set up, the record is sent and kExecutorDone is returned.
intptr_t send_or_fire(Symbol* trigger, const DmlTarget& target, TreeStatement* record, uint8_t code) {
    if (trigger != nullptr) return fire_trigger(trigger, target.alias, record, nullptr) == 1 ? 1 : 0;
    vm::setup_query_database(target.alias);
    send_to_optimiser(target.alias->connection, record, -1, 0, client::determine_result_size(code, 0), nullptr,
                      nullptr);
    return kExecutorDone;
}

}  // namespace

// Reads one assignment, column = value. On success the caller owns the expression in out; on
// failure out is empty and nothing is left to free.
int set_clause(const DmlTarget& target, const std::vector<Assignment>& done, Assignment* out) {
    *out = Assignment{};
    char name[kObjectNameSize] = {};
    if (translate::at_name()) {
        translate::copy_name(name, sizeof name, translate::token_text());
        vm::i_next_token();
        // In a qualified name such as T.C the second part overwrites the first, so the lookup
        // below sees just C.
        if (at(kUnitDot)) {
            vm::i_next_token();
            if (translate::at_name()) {
                translate::copy_name(name, sizeof name, translate::token_text());
                vm::i_next_token();
            }
        }
    }
    DictionaryColumn column{};
    int16_t code = vm::dd_resolve_column(target.dictionary, target.table, &column, name);
    client::ColumnLookup lookup{};
    lookup.column_id = column.column_id;
    // The column's data are fetched only if its name was resolved. A failure of either step is
    // reported with the name as read.
    if (code == kOk) code = client::get_col_id_data(target.dictionary, target.table, &lookup, nullptr);
    if (code != kOk) {
        vm::i_error_with_item(code, name);
        return 0;
    }
    if (!column_privilege(target, column.column_id, name, kPrivilegeUpdate)) return 0;
    // Column ids are compared, not spellings, so SET A = 1, T.A = 2 is refused at the second
    // assignment.
    for (const Assignment& a : done) {
        if (a.column == column.column_id) {
            vm::i_error(kUpdateColumnRepeated);
            return 0;
        }
    }
    // A column with a composite definition cannot be assigned as one value.
    if (lookup.composite != nullptr) {
        vm::i_error(kUpdateColumnNotSimple);
        return 0;
    }
    translate::skip(kUnitEqual);
    ExpressionNode* value = nullptr;
    // NULL has no type of its own, so the literal is built directly with the column's type and
    // needs no conversion.
    if (at(kUnitNull)) {
        vm::i_next_token();
        value = null_literal(lookup.type);
    } else {
        translate::RelationSet referenced{};
        translate::set_empty(&referenced);
        translate::SearchContext context{};
        context.referenced = &referenced;
        value = translate::search_condition(&context);
        if (value != nullptr && context.nested != 0) {
            // The data server evaluates no subquery in a new value.
            free_expression(value);
            vm::i_error(kFunctionNotImplemented);
            return 0;
        }
        // The new value is brought to the column's type here, so the record carries values that
        // already match their columns. A null result is caught below.
        if (value != nullptr) value = translate::convert_expression(lookup.type, value);
    }
    if (value == nullptr) return 0;
    *out = Assignment{column.column_id, value};
    return 1;
}

// Until dml_close every failure leaves through dml_failed. After it the scope is closed already,
// so later failures return kExecutorDone directly.
intptr_t q_update_stat(const char*) {
    DmlNodes nodes;
    if (!dml_begin()) return dml_failed();
    DmlTarget target{};
    // SET directly after the keyword means that no table was named, which makes the statement
    // positioned. No privilege is asked for here because set_clause checks the update privilege
    // for each column.
    if (!read_target(at(kUnitSet), 0, &target)) return dml_failed();
    intptr_t again = kExecutorDone;
    // If this reports false, the statement ends before any assignment is read, with the value left
    // in again as its result.
    if (!dml_blobs_sent(target.alias, &again)) {
        dml_close();
        return again;
    }
    translate::skip(kUnitSet);
    Assignments assignments;
    // Reads at least one assignment, then one more after each comma. Each call gets the earlier
    // ones to detect repeated columns.
    for (;;) {
        Assignment one{};
        if (!set_clause(target, assignments.list, &one)) return dml_failed();
        assignments.list.push_back(one);
        if (!at(kUnitComma)) break;
        vm::i_next_token();
    }
    bool every_row = false;
    QueryHeader* query = where_query(target, &assignments.list, &every_row);
    // A null query is an error only if WHERE was present.
    if (query == nullptr && !every_row) return dml_failed();
    Symbol* trigger = get_trigger(kTriggerUpdate, target.name);
    dml_close();
    const auto n = static_cast<uint16_t>(assignments.list.size());
    auto* values = static_cast<ExpressionNode**>(calloc_memory(n + 1, sizeof(ExpressionNode*)));
    if (values == nullptr) {
        // The query is not part of a record yet, so it is freed by hand. The expressions still
        // belong to assignments and go with it.
        free_client_query(query);
        vm::i_error(kOutOfMemory);
        return kExecutorDone;
    }
    // The record has a fixed part followed by n entries of kUpdateEntrySize. With n = 3, the last
    // entry starts at kUpdateEntries + 2 * kUpdateEntrySize.
    TreeStatement* record =
        new_dml_record(kStmtUpdate, static_cast<uint32_t>(df::kUpdateEntries + df::kUpdateEntrySize * n), target, query);
    if (record == nullptr) {
        free_memory(values);
        return kExecutorDone;
    }
    store_le16(record->record + df::kUpdateMode, every_row ? 1 : 0);
    store_le16(record->record + df::kUpdateCount, n);
    for (uint16_t i = 0; i < n; ++i) {
        store_le16(record->record + df::kUpdateEntries + df::kUpdateEntrySize * i + df::kAssignmentColumn,
                   static_cast<uint16_t>(assignments.list[i].column));
        // The column number goes into the record's bytes and the expression into the parallel
        // array at the same index, so both must keep the same order.
        values[i] = assignments.list[i].value;
    }
    // The values array holds the expressions now. Without the clear, the destructor would free
    // them while the record still points to them.
    assignments.list.clear();
    record->assignments = values;
    record->assignment_count = n;
    if (trigger == nullptr && n == 0) {
        free_statement(record);
        return kExecutorDone;
    }
    // Set only for a direct send; a record given to a trigger keeps this field as it was created.
    if (trigger == nullptr) store_le16(record->record + df::kUpdateSubTransaction, error_control_flag());
    return send_or_fire(trigger, target, record, kStmtUpdate);
}

intptr_t q_delete_stat(const char*) {
    DmlNodes nodes;
    if (!dml_begin()) return dml_failed();
    translate::skip(kUnitFrom);
    // WHERE right after the optional FROM means that no table was named, as in DELETE WHERE
    // CURRENT OF C.
    const bool positioned = at(kUnitWhere);
    DmlTarget target{};
    // Deleting concerns whole rows, so the privilege is requested with the table and not column by
    // column.
    if (!read_target(positioned, kPrivilegeDelete, &target)) return dml_failed();
    bool every_row = false;
    QueryHeader* query = where_query(target, nullptr, &every_row);
    if (query == nullptr && !every_row) return dml_failed();
    Symbol* trigger = get_trigger(kTriggerDelete, target.name);
    dml_close();
    TreeStatement* record = new_dml_record(kStmtDelete, df::kDeleteSize, target, query);
    if (record == nullptr) return kExecutorDone;
    // 1 stands for a statement without WHERE, 0 for one with a restriction in its query.
    store_le16(record->record + df::kDeleteMode, every_row ? 1 : 0);
    if (trigger == nullptr) store_le16(record->record + df::kDeleteSubTransaction, error_control_flag());
    return send_or_fire(trigger, target, record, kStmtDelete);
}

}  // namespace qx
