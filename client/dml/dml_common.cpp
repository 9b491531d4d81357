/*
 * Holds the steps that the INSERT, UPDATE and DELETE executors run around their own translation.
 * dml_begin resets the statement's state and opens a scope, dml_table resolves and checks the
 * target in it, and new_dml_record starts the record that names that target. The scope opened by
 * dml_begin stays open on success and on failure, so an executor must end through dml_close or
 * dml_failed.
 */
#include "client/dml/dml_common.h"

#include "client/blobs/blob_transfer.h"
#include "client/connections/session_values.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "datadic/memory/dictionary_layout.h"
#include "query/dml/dml_layout.h"

namespace qx {

// ERRORCTL switches 2 to 5 are these run flags.
constexpr uint8_t kErrorSwitchRunFlags = 0xF0;

// The allocator pair is global, so the previous one is kept here and put back by the destructor.
// Nodes must be both made and freed while this object lives.
DmlNodes::DmlNodes() : saved(new_node_func()) {
    set_new_node_func(alloc_memory, free_memory);
}

DmlNodes::~DmlNodes() {
    set_new_node_func(saved.allocate, saved.free);
}

int dml_begin() {
    DalProcess* p = current.process;
    client::set_rows_affected(p, 0);
    vm::setup_query_database(nullptr);
    translate::reset_statement();
    vm::i_next_token();
    return translate::push_query_stack(1) != nullptr ? 1 : 0;
}

int dml_target_of(translate::TableNode* node, DmlTarget* target) {
    *target = DmlTarget{};
    target->node = node;
    target->alias = node->alias;
    target->dictionary = node->alias != nullptr ? node->alias->entry : nullptr;
    target->database = node->alias != nullptr ? node->alias->server_database_id : 0;
    target->table = node->table;
    // The dictionary's spelling of the name is preferred; without an alias or an entry the name as
    // written in the statement is used. It is filled in before the kind check because the error
    // text needs it.
    const char* name = target->dictionary != nullptr ? client::get_object_name(target->dictionary, node->table) : nullptr;
    translate::copy_name(target->name, sizeof target->name, name != nullptr ? name : node->name);
    if (dic::word_kind(node->table) != dic::kKindTable) {
        vm::i_error_with_item(kTableRequired, target->name);
        return 0;
    }
    return 1;
}

int dml_table(uint32_t privilege, DmlTarget* target) {
    translate::TableNode* node = translate::table_reference(privilege);
    if (node == nullptr) return 0;
    if (!dml_target_of(node, target)) return 0;
    // DELETE needs its privilege on the table itself (the others check theirs by column).
    uint32_t wanted = privilege;
    if (privilege != 0 && target->dictionary != nullptr &&
        result_primary(vm::dd_check_access(target->dictionary, target->table, 0, &wanted)) != kOk) {
        vm::i_error_with_item(kObjectPrivilegeViolation, target->name);
        return 0;
    }
    // Columns may be qualified by the table's name.
    if (node->name[0] == '\0') translate::copy_name(node->name, sizeof node->name, target->name);
    return 1;
}

TreeStatement* new_dml_record(uint8_t code, uint32_t size, const DmlTarget& target, QueryHeader* query) {
    TreeStatement* record = new_tree_statement(code, size);
    if (record == nullptr) {
        // The query belongs to this function from the call on, so it is freed here and the caller
        // must not free it again.
        free_client_query(query);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    store_le32(record->record + dml_fields::kTarget, target.database);
    store_le32(record->record + dml_fields::kTargetObjectWord, target.table);
    record->query = query;
    return record;
}

void dml_close() {
    translate::close_all_scopes();
}

intptr_t dml_failed() {
    dml_close();
    DbmsConnection* foreign = translate::foreign_connection();
    return foreign != nullptr ? reinterpret_cast<intptr_t>(foreign) : kExecutorDone;
}

uint16_t error_control_flag() {
    const DalProcess* p = current.process;
    if (p == nullptr) return 0;
    // The mask covers the upper four bits: run_flags 0x20 gives 1, while 0x0F gives 0 unless
    // switch 1 is on in control_flags.
    return (p->control_flags & kControlErrorSwitch1) != 0 || (p->run_flags & kErrorSwitchRunFlags) != 0 ? 1 : 0;
}

int dml_blobs_sent(DatabaseAlias* alias, intptr_t* result) {
    Result32 error = 0;
    if (client::send_big_blobs_to_server(alias, &error) != 0) return 1;
    *result = error != 0 ? kExecutorDone : kExecutorAgain;
    return 0;
}

}  // namespace qx
