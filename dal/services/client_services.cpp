#include "dal/services/client_services.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "dal/statements/statement_records.h"

namespace qx {

namespace {

Literal* no_column(const char*) {
    return nullptr;
}

// Serves four members that take no argument: deselecting cursors, aborting transactions, closing
// connections and cancelling communications.
void nothing_open() {}

void no_postponed(int32_t) {}

// The caller has handed over the page and the descriptors, so they are freed here although no
// cursor is made; otherwise each call would leak both.
void* no_cursor(Symbol*, CallFrame*, int32_t, uint32_t, ColumnDescriptor* descriptors, int,
                uint8_t* page, uint32_t) {
    free_memory(page);
    free_memory(descriptors);
    return nullptr;
}

// Leaves the error class alone, because neither the network nor a server has failed.
int16_t no_connection(const char*, const char*, const char*, const char*, int16_t*) {
    return kNoOpenConnection;
}

int32_t no_communication() {
    return -1;
}

// Writes to neither buffer, so a caller must fill them beforehand if it reads them afterwards.
void no_names(const DalProcess*, char*, size_t, char*, size_t) {}

// Answering 1 lets EXECUTE run its text in this runtime instead of needing a server.
int own_brand_only(DbmsConnection*) {
    return 1;
}

void* no_symbol_cursor(Symbol*) {
    return nullptr;
}

// Clears the row pointer as well as returning a code, so a caller does not go on with a pointer
// from an earlier row.
int16_t no_row(void*, const uint8_t** row) {
    *row = nullptr;
    return kNoFetchYet;
}

int32_t no_columns(void*, const ColumnDescriptor** descriptors) {
    *descriptors = nullptr;
    return 0;
}

uint32_t no_database(void*) {
    return 0;
}

// Reports an empty cursor rather than a page to be requested, so a caller has no reason to go on
// to the next-page call.
int16_t no_first_row(void*) {
    return kEndOfRowset;
}

int16_t no_page(void*) {
    return kNoOpenConnection;
}

int16_t no_next_row(void*) {
    return kEndOfData;
}

// Ended, not awaiting a page: an output item would otherwise wait for a data server that nobody
// asks.
int ended(void*) {
    return kCursorEnded;
}

// Used for both taking and releasing a reference; as neither counts, the two stay in balance.
void no_count(void*) {}

// The length is the wanted count on entry and the count read on return, so it must become 0: left
// at 4096, it would claim 4096 bytes in the buffer. The length pointer is required, the error
// class pointer may be null.
int16_t no_blob_read(const uint8_t*, uint32_t, uint8_t*, uint32_t* length, int16_t* error_class) {
    *length = 0;
    if (error_class != nullptr) *error_class = kErrorClassClient;
    return kFunctionNotImplemented;
}

DbmsConnection* no_named_connection(DalProcess*, const char*) {
    return nullptr;
}

// Writes just the closing NUL; with size 0 there is no room even for that, and the buffer is left
// alone.
void no_default_dbms(char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
}

int no_transaction(DbmsConnection*) {
    return 0;
}

// The flag is not remembered: no_transaction goes on answering 0 after it was set.
void no_flag(DbmsConnection*, int) {}

uint32_t no_cap(DbmsConnection*) {
    return 0;
}

// The record belongs to this layer on failure too, so it is freed before the error is raised. The
// 0 tells the caller that the error is already raised and that no answer will come to wait for.
int not_sent_to_dataserver(DbmsConnection*, uint8_t* record, uint32_t, Symbol*, DalObject*,
                           uint8_t, uint8_t) {
    vm::free_stat(record);
    vm::i_error(kNoOpenConnection);
    return 0;
}

// Passed on as an answer size, 0 makes send_to_dataserver choose by its own rule.
uint32_t senders_rule(uint8_t, uint32_t) {
    return 0;
}

// Both results are cleared before the error is raised, so a caller that ignores the return value
// finds null and not an unset pointer.
int no_prepared_cursor(const char*, Symbol** cursor, DalObject** object) {
    *cursor = nullptr;
    *object = nullptr;
    vm::i_error(kNoOpenConnection);
    return 0;
}

int16_t no_server_blob(DatabaseAlias*, uint8_t*, int16_t* error_class) {
    if (error_class != nullptr) *error_class = kErrorClassClient;
    return kNoOpenConnection;
}

// Shared by the privileges and zones routines; the error is raised here, and the argument is not
// looked at.
intptr_t no_describe(const char*) {
    vm::i_error(kNoOpenConnection);
    return 0;
}

// Members not set here keep the null of their declaration, which give_up_time, process_result and
// client_statement_executors report to their callers.
DalClientServices defaults() {
    DalClientServices d;
    d.current_cursor_column = no_column;
    d.deselect_cursors = nothing_open;
    d.sync_abort_transactions = nothing_open;
    d.sync_service_deselect_later = no_postponed;
    d.set_cursor = no_cursor;
    d.open_connection = no_connection;
    d.close_connections = nothing_open;
    d.cancel_communications = nothing_open;
    d.current_connection_index = no_communication;
    d.connection_names = no_names;
    d.own_brand = own_brand_only;
    d.symbol_cursor = no_symbol_cursor;
    d.cursor_row_data = no_row;
    d.cursor_columns = no_columns;
    d.cursor_database_id = no_database;
    d.rp_first_row = no_first_row;
    d.get_next_page_from_dataserver = no_page;
    d.rp_next_row = no_next_row;
    d.cursor_output_state = ended;
    d.reference_cursor = no_count;
    d.release_cursor = no_count;
    d.sync_read_blob_part = no_blob_read;
    d.find_connection = no_named_connection;
    d.load_dummy_dbms = no_default_dbms;
    d.transaction_open = no_transaction;
    d.set_transaction_open = no_flag;
    d.abort_time_cap = no_cap;
    d.send_to_dataserver = not_sent_to_dataserver;
    d.determine_result_size = senders_rule;
    d.prepare_cursor = no_prepared_cursor;
    d.sync_make_server_blob = no_server_blob;
    d.a_describe_privileges_stat = no_describe;
    d.a_describe_zones_stat = no_describe;
    return d;
}

const DalClientServices kDefaults = defaults();

// Has to stand below kDefaults: objects at namespace scope in one source file are initialised in
// the order of their definitions, and this one copies the other.
DalClientServices services = kDefaults;

// The member and its fallback must have exactly the same type F, so pairing members of different
// signatures does not compile.
template <class F>
void keep_default(F* member, F fallback) {
    if (*member == nullptr) *member = fallback;
}

}  // namespace

// Replaces the whole table, so nothing of an earlier registration remains: a member that is null
// now gets the default, not the previous client's function. The argument is copied and need not
// outlive the call, but the statement_executors array is kept by pointer and must.
void register_dal_client_services(const DalClientServices& registered) {
    services = registered;
    const DalClientServices& d = kDefaults;
    keep_default(&services.current_cursor_column, d.current_cursor_column);
    keep_default(&services.deselect_cursors, d.deselect_cursors);
    keep_default(&services.sync_abort_transactions, d.sync_abort_transactions);
    keep_default(&services.sync_service_deselect_later, d.sync_service_deselect_later);
    keep_default(&services.set_cursor, d.set_cursor);
    keep_default(&services.open_connection, d.open_connection);
    keep_default(&services.close_connections, d.close_connections);
    keep_default(&services.cancel_communications, d.cancel_communications);
    keep_default(&services.current_connection_index, d.current_connection_index);
    keep_default(&services.connection_names, d.connection_names);
    keep_default(&services.own_brand, d.own_brand);
    keep_default(&services.symbol_cursor, d.symbol_cursor);
    keep_default(&services.cursor_row_data, d.cursor_row_data);
    keep_default(&services.cursor_columns, d.cursor_columns);
    keep_default(&services.cursor_database_id, d.cursor_database_id);
    keep_default(&services.rp_first_row, d.rp_first_row);
    keep_default(&services.get_next_page_from_dataserver, d.get_next_page_from_dataserver);
    keep_default(&services.rp_next_row, d.rp_next_row);
    keep_default(&services.cursor_output_state, d.cursor_output_state);
    keep_default(&services.reference_cursor, d.reference_cursor);
    keep_default(&services.release_cursor, d.release_cursor);
    keep_default(&services.sync_read_blob_part, d.sync_read_blob_part);
    keep_default(&services.find_connection, d.find_connection);
    keep_default(&services.load_dummy_dbms, d.load_dummy_dbms);
    keep_default(&services.transaction_open, d.transaction_open);
    keep_default(&services.set_transaction_open, d.set_transaction_open);
    keep_default(&services.abort_time_cap, d.abort_time_cap);
    keep_default(&services.send_to_dataserver, d.send_to_dataserver);
    keep_default(&services.determine_result_size, d.determine_result_size);
    keep_default(&services.prepare_cursor, d.prepare_cursor);
    keep_default(&services.sync_make_server_blob, d.sync_make_server_blob);
    keep_default(&services.a_describe_privileges_stat, d.a_describe_privileges_stat);
    keep_default(&services.a_describe_zones_stat, d.a_describe_zones_stat);
    // Comes last, when the table is complete, because client_statement_executors already hands out
    // the new client's array from here on.
    vm::init_statement_executors();
}

// Also sets give_up_time and process_result back to null, so execute_process aborts a process that
// is still waiting or holds an answer.
void unregister_dal_client_services() {
    services = kDefaults;
    vm::init_statement_executors();
}

Literal* current_cursor_column(const char* name) {
    return services.current_cursor_column(name);
}

}  // namespace qx

namespace qx::vm {

void deselect_cursors() {
    services.deselect_cursors();
}

void sync_abort_transactions() {
    services.sync_abort_transactions();
}

void sync_service_deselect_later(int32_t count) {
    services.sync_service_deselect_later(count);
}

// Whatever the result, the caller must not use or free the page and the descriptors afterwards.
void* set_cursor(Symbol* variable, CallFrame* frame, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page,
                 uint32_t answer_size) {
    return services.set_cursor(variable, frame, column_count, row_length, descriptors, rows_present,
                               page, answer_size);
}

// The member has no default, so null is tested here. The 0 is what makes execute_process abort a
// waiting process instead of looping for an answer; a 1 says only that a step was taken, not that
// the answer has come.
int give_up_time() {
    if (services.give_up_time == nullptr) return 0;
    services.give_up_time();
    return 1;
}

// As with give_up_time, 0 means that no client took the call. A client's own failure does not show
// here, since the member returns nothing; the caller looks at the process state.
int process_result(int flag) {
    if (services.process_result == nullptr) return 0;
    services.process_result(flag);
    return 1;
}

int16_t open_connection(const char* user, const char* password, const char* server,
                        const char* options, int16_t* error_class) {
    return services.open_connection(user, password, server, options, error_class);
}

void close_connections() {
    services.close_connections();
}

void cancel_communications() {
    services.cancel_communications();
}

int32_t current_connection_index() {
    return services.current_connection_index();
}

void connection_names(const DalProcess* process, char* user, size_t user_size, char* host,
                      size_t host_size) {
    services.connection_names(process, user, user_size, host, host_size);
}

int own_brand(DbmsConnection* connection) {
    return services.own_brand(connection);
}

void* symbol_cursor(Symbol* variable) {
    return services.symbol_cursor(variable);
}

int16_t cursor_row_data(void* cursor, const uint8_t** row) {
    return services.cursor_row_data(cursor, row);
}

int32_t cursor_columns(void* cursor, const ColumnDescriptor** descriptors) {
    return services.cursor_columns(cursor, descriptors);
}

uint32_t cursor_database_id(void* cursor) {
    return services.cursor_database_id(cursor);
}

int16_t rp_first_row(void* cursor) {
    return services.rp_first_row(cursor);
}

int16_t get_next_page_from_dataserver(void* cursor) {
    return services.get_next_page_from_dataserver(cursor);
}

int16_t rp_next_row(void* cursor) {
    return services.rp_next_row(cursor);
}

int cursor_output_state(void* cursor) {
    return services.cursor_output_state(cursor);
}

void reference_cursor(void* cursor) {
    services.reference_cursor(cursor);
}

void release_cursor(void* cursor) {
    services.release_cursor(cursor);
}

int16_t sync_read_blob_part(const uint8_t* reference, uint32_t offset, uint8_t* buffer,
                            uint32_t* length, int16_t* error_class) {
    return services.sync_read_blob_part(reference, offset, buffer, length, error_class);
}

// Null while no client is registered or the client brought no executors, so the result must be
// tested before it is indexed.
const StatementExecutor* client_statement_executors() {
    return services.statement_executors;
}

DbmsConnection* find_connection(DalProcess* process, const char* name) {
    return services.find_connection(process, name);
}

void load_dummy_dbms(char* buffer, size_t size) {
    services.load_dummy_dbms(buffer, size);
}

int transaction_open(DbmsConnection* connection) {
    return services.transaction_open(connection);
}

void set_transaction_open(DbmsConnection* connection, int open) {
    services.set_transaction_open(connection, open);
}

uint32_t abort_time_cap(DbmsConnection* connection) {
    return services.abort_time_cap(connection);
}

// The record is gone after the call whether it gives 1 or 0; the caller must neither free it nor
// read from it.
int send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                       Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind,
                       uint8_t marker) {
    return services.send_to_dataserver(connection, record, answer_size, cursor, cursor_object,
                                       cursor_kind, marker);
}

uint32_t determine_result_size(uint8_t code, uint32_t row_length) {
    return services.determine_result_size(code, row_length);
}

int prepare_cursor(const char* name, Symbol** cursor, DalObject** object) {
    return services.prepare_cursor(name, cursor, object);
}

int16_t sync_make_server_blob(DatabaseAlias* alias, uint8_t* reference, int16_t* error_class) {
    return services.sync_make_server_blob(alias, reference, error_class);
}

// A statement executor takes one pointer argument; this call has no statement text to give, so the
// routine behind it must accept null. The same holds for the zones call below.
intptr_t a_describe_privileges_stat() {
    return services.a_describe_privileges_stat(nullptr);
}

intptr_t a_describe_zones_stat() {
    return services.a_describe_zones_stat(nullptr);
}

}  // namespace qx::vm
