/*
 * Keeps one process-wide table of function pointers through which server code calls parts that
 * live elsewhere. The table starts out filled with small default functions that fail, do nothing
 * or give an empty answer, so a call through an entry is possible before its owner has registered.
 * Registration overlays the non-null members of a given table on the current one, and
 * unregistering puts the defaults back. Nothing here locks the table, so registration has to be
 * finished before other threads call through it.
 */
#include "server/bridges/server_bridges.h"

#include "query/select/selection_run.h"

namespace qx {
namespace {

// Serves the entries that take just a process. It never touches the process, so the caller gets an
// ordinary error code from the step instead of a call through null.
ResultCode not_implemented_p(ServerProcess*) {
    return kServerNotImplemented;
}
ResultCode not_implemented_code(ServerProcess*, int) {
    return kServerNotImplemented;
}
// Success, unlike the other step defaults: with no index or reorganisation step registered there
// is nothing running, so a stop is already complete.
ResultCode nothing_to_stop(ServerProcess*) {
    return 0;
}
ResultCode no_request_table(ServerProcess*, QueryObject*) {
    return kServerNotImplemented;
}
// Writes both outputs before it fails, so a caller that looks at them in spite of the error finds
// 0 tables and a null Selection. Both pointers must therefore be valid even for a call that only
// wants the count.
ResultCode no_query_tables(ServerProcess*, QueryObject*, int16_t, int16_t* count,
                           Selection** top) {
    *count = 0;
    *top = nullptr;
    return kServerNotImplemented;
}
Selection* no_selection(ServerProcess*) {
    return nullptr;
}
bool not_single_row(ServerProcess*) {
    return false;
}
// Succeeds with a null connection. The defaults that later receive that connection (nothing_open,
// version_0, no_description) ignore the argument, so the null does no harm while no dictionary is
// registered.
ResultCode no_dictionary_connection(void** connection) {
    *connection = nullptr;
    return 0;
}
ResultCode nothing_open(void*) {
    return 0;
}
uint32_t version_0(void*) {
    return 0;
}
ResultCode no_description(void*, int32_t, uint32_t, TableDescription** out) {
    *out = nullptr;
    return kServerNotImplemented;
}
bool no_serial_default(const TableDescription*) {
    return false;
}
// Fills two entries, table_row_length and table_column_count, which share a signature. The
// description is not read, so the null that no_description hands out is acceptable here.
int32_t no_row_length(const TableDescription*) {
    return 0;
}
// An empty literal and not null, so traces and plans can print the name without a check; its
// storage is static and nobody frees it.
const char* no_name(const TableDescription*) {
    return "";
}
bool database_not_open(uint32_t, int32_t) {
    return false;
}
ResultCode table_not_opened(ServerProcess*, QueryObject*) {
    return kServerNotImplemented;
}
int32_t no_uses_left(QueryObject*) {
    return 0;
}
void nothing_for_table(QueryObject*) {}
void not_marked(QueryObject*, int) {}
ResultCode no_indexes(QueryObject*) {
    return 0;
}
ResultCode not_converted(uint8_t*, size_t) {
    return kServerNotImplemented;
}
void no_program(ServerProcess*) {}
ResultCode not_sent(uint32_t, uint32_t, uint8_t*, uint32_t) {
    return 0;
}
void nothing_for_connection(uint32_t) {}
void nothing_queued(uint32_t, int) {}
void buffer_unchanged(uint32_t, ServerProcess*) {}
// 255 is the word for no user transaction; 0 would not tell a caller that.
uint32_t no_user_transaction(uint32_t) {
    return 255;
}
void transaction_not_kept(uint32_t, uint32_t) {}
const char* no_session(uint32_t) {
    return nullptr;
}
// Leaves the names unwritten, so the caller must test the result before reading them.
bool no_login(uint32_t, LoginNames*) {
    return false;
}
void not_counted() {}

// The initialisers have to follow the member order of ServerBridges. A member left out would
// silently take the null from its declaration, and a call through it would crash until some part
// registered it.
constexpr ServerBridges kDefaults = {
    .prep_any_process = not_implemented_p,
    .prep_process = not_implemented_p,
    .request_table = no_request_table,
    .query_tables = no_query_tables,
    .top_selection = no_selection,
    .single_row_query = not_single_row,
    .fetch_selection = fetch_selection,
    .close_selection = close_selection,
    .pro_connect_data_dict = no_dictionary_connection,
    .pro_insert = not_implemented_p,
    .pro_update = not_implemented_p,
    .pro_delete = not_implemented_p,
    .pro_create_index = not_implemented_p,
    .pro_drop_index = not_implemented_p,
    .pro_reorg_table = not_implemented_p,
    .pro_stop_create_index = nothing_to_stop,
    .pro_stop_reorg = nothing_to_stop,
    .EndDropIndex = nothing_to_stop,
    .dictionary_statement = not_implemented_code,
    .ds_update_isam = not_implemented_p,
    .ds_close_all_dbs = nothing_open,
    .dd_close_connection = nothing_open,
    .dd_connection_version = version_0,
    .get_table_description = no_description,
    .needs_serial_default = no_serial_default,
    .table_row_length = no_row_length,
    .table_column_count = no_row_length,
    .table_name = no_name,
    .database_open = database_not_open,
    .open_table = table_not_opened,
    .close_table = no_uses_left,
    .forget_table = nothing_for_table,
    .set_table_altered = not_marked,
    .reload_indexes = no_indexes,
    .byte_swap_statement = not_converted,
    .do_open_table = not_implemented_p,
    .admin_statement = not_implemented_code,
    .cancel_process_program = no_program,
    .kill_process_program = no_program,
    .reply_to_client = not_sent,
    .ready_to_receive = nothing_for_connection,
    .queue_connection_statement = nothing_queued,
    .restart_connection = nothing_for_connection,
    .Update_Connection_Query_Buffer = buffer_unchanged,
    .user_transaction = no_user_transaction,
    .set_user_transaction = transaction_not_kept,
    .user_name = no_session,
    .login_names = no_login,
    .count_connection_dropped = not_counted,
};

// Constant-initialised from kDefaults, so the table is usable even from constructors of static
// objects in other units.
ServerBridges current = kDefaults;

// Both arguments must have the same pointer type, so pairing members of different signatures does
// not compile. Members that share a signature, such as pro_insert and pro_update, can still be
// crossed unnoticed.
template <typename F>
void take(F& into, F given) {
    if (given != nullptr) into = given;
}

}  // namespace

// Calls accumulate: if one part registers only pro_insert and a later one only open_table, both
// stay in place, and for the same member the later call wins. A new member of ServerBridges needs
// a line here as well as in kDefaults, otherwise its registration is ignored.
void register_server_bridges(const ServerBridges& b) {
    take(current.prep_any_process, b.prep_any_process);
    take(current.prep_process, b.prep_process);
    take(current.request_table, b.request_table);
    take(current.query_tables, b.query_tables);
    take(current.top_selection, b.top_selection);
    take(current.single_row_query, b.single_row_query);
    take(current.fetch_selection, b.fetch_selection);
    take(current.close_selection, b.close_selection);
    take(current.pro_connect_data_dict, b.pro_connect_data_dict);
    take(current.pro_insert, b.pro_insert);
    take(current.pro_update, b.pro_update);
    take(current.pro_delete, b.pro_delete);
    take(current.pro_create_index, b.pro_create_index);
    take(current.pro_drop_index, b.pro_drop_index);
    take(current.pro_reorg_table, b.pro_reorg_table);
    take(current.pro_stop_create_index, b.pro_stop_create_index);
    take(current.pro_stop_reorg, b.pro_stop_reorg);
    take(current.EndDropIndex, b.EndDropIndex);
    take(current.dictionary_statement, b.dictionary_statement);
    take(current.ds_update_isam, b.ds_update_isam);
    take(current.ds_close_all_dbs, b.ds_close_all_dbs);
    take(current.dd_close_connection, b.dd_close_connection);
    take(current.dd_connection_version, b.dd_connection_version);
    take(current.get_table_description, b.get_table_description);
    take(current.needs_serial_default, b.needs_serial_default);
    take(current.table_row_length, b.table_row_length);
    take(current.table_column_count, b.table_column_count);
    take(current.table_name, b.table_name);
    take(current.database_open, b.database_open);
    take(current.open_table, b.open_table);
    take(current.close_table, b.close_table);
    take(current.forget_table, b.forget_table);
    take(current.set_table_altered, b.set_table_altered);
    take(current.reload_indexes, b.reload_indexes);
    take(current.byte_swap_statement, b.byte_swap_statement);
    take(current.do_open_table, b.do_open_table);
    take(current.admin_statement, b.admin_statement);
    take(current.cancel_process_program, b.cancel_process_program);
    take(current.kill_process_program, b.kill_process_program);
    take(current.reply_to_client, b.reply_to_client);
    take(current.ready_to_receive, b.ready_to_receive);
    take(current.queue_connection_statement, b.queue_connection_statement);
    take(current.restart_connection, b.restart_connection);
    take(current.Update_Connection_Query_Buffer, b.Update_Connection_Query_Buffer);
    take(current.user_transaction, b.user_transaction);
    take(current.set_user_transaction, b.set_user_transaction);
    take(current.user_name, b.user_name);
    take(current.login_names, b.login_names);
    take(current.count_connection_dropped, b.count_connection_dropped);
}

// Removes the entries of every part at once, not just those of the caller, so parts still needed
// must register again.
void unregister_server_bridges() {
    current = kDefaults;
}

// Refers to the live table: a kept reference sees later registrations, a function pointer copied
// out of it does not.
const ServerBridges& server_bridges() {
    return current;
}

}  // namespace qx
