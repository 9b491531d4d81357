/*
 * Connects the client layer to the runtime by registering tables of function pointers.
 * install_sql_client fills one table of general services and one for blobs, then sets up the
 * dictionary's network and conversion hooks. Where a client function does not fit an entry
 * directly, a small adapter here changes the result code, the error class or the cursor pointer.
 * Statement executors are reached through statement_table, which fills its shared array at the
 * first request. uninstall_sql_client takes both registrations back and then drops the sessions.
 */
#include "client/install/sql_client.h"

#include <cstdio>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/blobs/blob_transfer.h"
#include "client/blobs/blob_values.h"
#include "client/aliases/alias_statements.h"
#include "client/connections/clone_replay.h"
#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_statements.h"
#include "client/connections/describe_dbms.h"
#include "client/connections/open_connection.h"
#include "client/dml/dml_statements.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_columns.h"
#include "client/cursors/cursor_statements.h"
#include "client/cursors/result_pages.h"
#include "client/describe/comment_statement.h"
#include "client/describe/describe_statements.h"
#include "client/ddl/ddl_statements.h"
#include "client/requests/client_session.h"
#include "client/requests/next_page.h"
#include "client/requests/request_queue.h"
#include "client/requests/sync_exchanges.h"
#include "client/select/select_executor.h"
#include "client/tables/table_statements.h"
#include "common/base/byte_order.h"
#include "comms/byteorder/dictionary_conversions.h"
#include "comms/hooks/dictionary_net.h"
#include "common/memory/small_objects.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/dal_object.h"
#include "dal/objects/system_classes.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/result_page_layout.h"
#include "dal/symbols/symbol_values.h"
#include "values/dal_services.h"
#include "client/triggers/triggers.h"
#include "dal/services/client_services.h"
#include "values/client_blob_store.h"

namespace qx {

namespace {

// Indexed by statement code, so every code used below must be less than kStatementCodes. Entries
// that are not assigned, such as 7 or 19, stay null.
vm::StatementExecutor executors[kStatementCodes] = {};

// Each line writes its own index, so the order of the lines has no effect. A new executor must be
// entered under exactly the code its statement carries; an index used twice would silently keep
// the later function.
const vm::StatementExecutor* fill_statement_table() {
    executors[1] = client::a_open_dbms_stat;
    executors[2] = client::a_close_dbms_stat;
    executors[3] = client::a_use_dbms_stat;
    executors[4] = client::db_open_database_stat;
    executors[5] = client::db_close_database_stat;
    executors[6] = client::db_use_database_stat;
    executors[13] = client::a_describe_dbms_stat;
    executors[14] = client::a_describe_open_dbms_stat;
    executors[15] = client::a_describe_databases_stat;
    executors[16] = client::a_describe_open_databases_stat;
    executors[17] = client::a_describe_tables_stat;
    executors[18] = client::a_describe_columns_stat;
    executors[20] = client::a_describe_column_priv_stat;
    executors[21] = client::a_describe_linksets_stat;
    executors[22] = client::a_comment_specification_stat;
    executors[27] = client::t_alter_table_stat;
    executors[28] = client::t_reorg_table_stat;
    executors[29] = client::t_backup_table_stat;
    executors[30] = client::t_check_table_stat;
    executors[31] = client::t_open_table_stat;
    executors[32] = client::t_close_table_stat;
    executors[23] = client::c_create_domain_stat;
    executors[24] = client::d_drop_domain_stat;
    executors[25] = client::c_create_table_stat;
    executors[26] = client::d_drop_table_stat;
    executors[33] = client::c_create_key_stat;
    executors[34] = client::d_drop_key_stat;
    executors[35] = client::c_create_default_stat;
    executors[36] = client::d_drop_default_stat;
    executors[37] = client::c_create_index_stat;
    executors[38] = client::d_drop_index_stat;
    executors[39] = client::c_create_rule_stat;
    executors[40] = client::d_drop_rule_stat;
    executors[41] = client::c_create_view_stat;
    executors[42] = client::d_drop_view_stat;
    executors[43] = client::c_create_variable_stat;
    executors[44] = client::c_set_variable_stat;
    executors[45] = client::d_drop_variable_stat;
    executors[46] = client::d_drop_object_stat;
    executors[47] = client::d_rename_object_stat;
    executors[48] = client::c_add_user_stat;
    executors[49] = client::c_alter_user_stat;
    executors[50] = client::c_remove_user_stat;
    // Adding to and removing from a group share one function, but the lookup goes by code, so both
    // entries are needed.
    executors[51] = client::c_add_remove_to_from_group_stat;
    executors[52] = client::c_add_remove_to_from_group_stat;
    executors[53] = client::c_create_group_stat;
    executors[54] = client::c_drop_group_stat;
    executors[55] = client::c_grant_stat;
    executors[56] = client::c_revoke_stat;
    executors[kStatementSelect] = q_select_stat;
    executors[61] = q_update_stat;
    executors[62] = q_delete_stat;
    executors[63] = q_insert_stat;
    executors[58] = client::cursor_next_page_stat;
    executors[59] = client::cursor_fetch_stat;
    executors[60] = client::cursor_deselect_stat;
    executors[64] = client::cursor_extract_stat;
    executors[65] = client::cursor_reset_stat;
    executors[66] = client::cursor_next_row_stat;
    return executors;
}

// Asked once per statement: filled at the first call.
const vm::StatementExecutor* statement_table() {
    // The language runs this initialiser once, even if several threads arrive together; later
    // calls just return the same pointer.
    static const vm::StatementExecutor* const table = fill_statement_table();
    return table;
}

// Without a process or a current connection both buffers are left untouched, so the caller has to
// give them a defined content beforehand. Longer names are cut and still terminated: a user name
// of 10 characters in a buffer of 8 keeps its first 7.
void current_connection_names(const DalProcess* process, char* user, size_t user_size, char* host,
                      size_t host_size) {
    const DbmsConnection* c = process != nullptr ? process->current_connection : nullptr;
    if (c == nullptr) return;
    std::snprintf(user, user_size, "%s", c->user);
    std::snprintf(host, host_size, "%s", c->name);
}

void load_dummy(char* buffer, size_t size) {
    client::load_dummy_dbms(buffer, size);
}

// The blob table expects a 16-bit code, so the client's wider result is reduced to its primary
// part.
int16_t write_blob(int32_t blob, uint32_t offset, uint32_t length, const void* bytes) {
    return result_primary(client::CLWriteBlob(blob, offset, length, bytes));
}

// Returns the primary code and hands the error class back separately. The length is passed on as a
// pointer, so the called function can change it.
int16_t read_blob_part(const uint8_t* reference, uint32_t offset, uint8_t* buffer, uint32_t* length,
                       int16_t* error_class) {
    // Starts as the client's own class, so the caller gets a defined value even if the call below
    // does not set one. The local also allows error_class to be null.
    int16_t cls = kErrorClassClient;
    const Result32 result = client::sync_read_blob_part(reference, offset, length, buffer, &cls);
    if (error_class != nullptr) *error_class = cls;
    return result_primary(result);
}

// Handles the error class like read_blob_part: collected in a local, then copied out if the caller
// asked for it.
int16_t make_server_blob(DatabaseAlias* alias, uint8_t* reference, int16_t* error_class) {
    int16_t cls = kErrorClassClient;
    const Result32 result = client::sync_make_server_blob(alias, reference, &cls);
    if (error_class != nullptr) *error_class = cls;
    return result_primary(result);
}

// The cache first, then the store; at the end the store first.
int16_t start_blobs() {
    client::CLInitBlobCache();
    // The code returned is that of the store alone.
    return result_primary(client::CLInitBlobManager());
}

void end_blobs() {
    client::CLExitBlobManager();
    client::CLExitBlobCache();
}

// Most entries take the client function as it is; write_blob goes through the adapter above
// because of its result type. The structure is zeroed first, so an entry left out here would be
// null.
void install_blob_store() {
    ClientBlobStoreServices b{};
    b.new_blob = client::CLNewBlob;
    b.write_blob = write_blob;
    b.reference_blob = client::CLReferenceBlob;
    b.deref_blob = client::CLDeRefBlob;
    b.extract_var_literal = client::extract_var_literal;
    b.convert_blob_2_blob = client::convert_blob_2_blob;
    b.read_blob = client::CLReadBlob;
    b.blob_size = client::CLBlobSize;
    b.blob_reader = client::get_client_blob_data;
    b.blob_concat = client::blob_add;
    register_client_blob_store(b);
}

// Cursors travel the runtime as their objects (kind 8).
CursorRecord* record_of(void* cursor) {
    // The cast is valid only if the pointer really is a DalObject. Callers must pass the cursor's
    // object, as client_symbol_cursor returns it, and not the CursorRecord inside it.
    return client::cursor_of(static_cast<DalObject*>(cursor));
}

// Gives the object and not its record, since the other cursor services start from the object. No
// reference is added here; a caller that keeps the cursor uses client_reference_cursor.
void* client_symbol_cursor(Symbol* variable) {
    return client::cursor_object_of(variable);
}

// A local variable going with its procedure's return: the cursor it alone holds (not
// one its caller passed or keeps) is released as by DESELECT, at once.
void client_release_local_cursor(Symbol* variable) {
    DalObject* object = client::cursor_object_of(variable);
    CursorRecord* c = client::cursor_of(object);
    // A count of 1 means that the variable is the only holder; with 2 or more the cursor is still
    // in use elsewhere and is left alone. Only the flag is set here, the reference itself is not
    // dropped.
    if (c != nullptr && object->count == 1) c->immediate_release = 1;
}

// The descriptors remain the cursor's property, so the pointer must not be freed or used after the
// cursor is gone. Without a record or descriptors the pointer is null and the count 0.
int32_t client_cursor_columns(void* cursor, const ColumnDescriptor** descriptors) {
    const CursorRecord* c = record_of(cursor);
    *descriptors = c != nullptr ? c->columns : nullptr;
    // Hidden columns are left out of the count only, not out of the array: 6 columns with 1 hidden
    // give 5.
    return c != nullptr && c->columns != nullptr ? c->column_count - c->hidden_count : 0;
}

uint32_t client_cursor_database_id(void* cursor) {
    const CursorRecord* c = record_of(cursor);
    // 0 stands for a cursor without a record.
    return c != nullptr ? c->client_id : 0;
}

// The client function reports just success or failure, so every failure becomes kNoOpenConnection,
// whatever its cause.
int16_t next_page(void* cursor) {
    return client::get_next_page_from_dataserver(nullptr, static_cast<DalObject*>(cursor)) ? kOk
                                                                                          : kNoOpenConnection;
}

// Each reference taken here has to be given back through client_release_cursor. Null is accepted
// by both and does nothing.
void client_reference_cursor(void* cursor) {
    if (cursor != nullptr) reference_object(static_cast<DalObject*>(cursor));
}

void client_release_cursor(void* cursor) {
    // Giving up the last reference may destroy the object, so the caller must not use the pointer
    // afterwards.
    if (cursor != nullptr) dereference_object(static_cast<DalObject*>(cursor));
}

}  // namespace

// Builds the complete service table locally and registers it in one step, then the blob functions
// and the dictionary hooks. A service added to DalClientServices needs its line here, because the
// table starts zeroed and a missing entry stays null.
void install_sql_client() {
    DalClientServices s{};
    s.sync_abort_transactions = client::sync_abort_transactions;
    s.sync_service_deselect_later = client::sync_service_deselect_later;
    s.give_up_time = client::give_up_time;
    s.process_result = client::process_result;
    s.open_connection = client::open_session_connection;
    s.close_connections = client::close_all_connections;
    s.cancel_communications = client::sync_cancel_communications;
    s.current_connection_index = client::current_connection_index;
    s.connection_names = current_connection_names;
    // The short functions written in place give the runtime access to single fields of a
    // connection, so it needs no knowledge of the structure. They read through the pointer without
    // a check, so it must not be null.
    s.own_brand = [](DbmsConnection* c) { return static_cast<int>(c->own_brand); };
    // The function is registered, not the array, so the array is filled when the executors are
    // first asked for and not during installation.
    s.statement_executors = statement_table;
    s.connection_replay_texts = client::connection_replay_texts;
    s.clone_ended = client::clone_ended;
    s.find_connection = client::find_connection;
    s.load_dummy_dbms = load_dummy;
    s.transaction_open = [](DbmsConnection* c) { return static_cast<int>(c->transaction_open); };
    // Any nonzero value is stored as 1; open = 5 sets the same state as open = 1.
    s.set_transaction_open = [](DbmsConnection* c, int open) { c->transaction_open = open ? 1 : 0; };
    s.abort_time_cap = [](DbmsConnection* c) { return c->abort_time_cap; };
    s.send_to_dataserver = client::send_to_dataserver;
    s.determine_result_size = client::determine_result_size;
    s.create_system_cursor_class = client::create_system_cursor_class;
    s.cursor_hook = client::cursor_hook;
    s.deselect_cursors = client::deselect_cursors;
    s.symbol_cursor = client_symbol_cursor;
    s.release_local_cursor = client_release_local_cursor;
    s.cursor_columns = client_cursor_columns;
    s.cursor_database_id = client_cursor_database_id;
    // Registered through the adapter, which supplies the null first argument and turns the outcome
    // into a result code.
    s.get_next_page_from_dataserver = next_page;
    s.reference_cursor = client_reference_cursor;
    s.release_cursor = client_release_cursor;
    s.prepare_cursor = client::prepare_cursor;
    s.set_cursor = client::set_cursor;
    s.cursor_row_data = client::service_row_data;
    s.rp_first_row = client::service_first_row;
    s.rp_next_row = client::service_next_row;
    s.cursor_output_state = client::service_output_state;
    s.current_cursor_column = client::current_cursor_column;
    s.a_describe_zones_stat = client::a_describe_zones_stat;
    s.a_describe_privileges_stat = client::a_describe_privileges_stat;
    s.cursor_column_value = client::cursor_column_value;
    s.store_cursor_column = client::store_cursor_column;
    s.sync_read_blob_part = read_blob_part;
    s.sync_make_server_blob = make_server_blob;
    // These two belong together: the first sets up cache and store, the second takes both down in
    // the opposite order.
    s.init_client_blobs = start_blobs;
    s.exit_client_blobs = end_blobs;
    s.do_stat_command = client::do_stat_command;
    s.generate_insert_stat = client::generate_insert_stat;
    s.insert_after_cursor = client::insert_after_cursor;
    s.update_after_cursor = client::update_after_cursor;
    s.free_trigger_statement = client::free_trigger_statement;
    register_dal_client_services(s);
    install_blob_store();
    // The dictionary links of own-brand connections send over this layer's network
    // and patch their copies with the stored trees of views moved by comms' walker
    // (the data server's start fills the same when it runs in this process).
    install_dictionary_net();
    install_dictionary_conversions();
}

// Unregisters in the reverse order of installation, the blob store before the general services.
// The sessions are dropped only after that, when the runtime can no longer reach them through the
// registered table.
void uninstall_sql_client() {
    unregister_client_blob_store();
    unregister_dal_client_services();
    client::drop_all_client_sessions();
    // Called directly, since the service entry for it has just been unregistered.
    client::clone_ended();
}

}  // namespace qx
