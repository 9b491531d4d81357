// What the DAL runtime asks of the SQL client (a higher layer), reached through
// registration in the house shape. The client registers at start-up; tests register
// fakes.
//
// Defaults until registered: current_cursor_column finds no column (null); a stopped
// process has no cursors, transactions or postponed DESELECTs (the three do nothing);
// set_cursor makes no cursor (the page and the descriptors are freed, null);
// give_up_time and process_result are absent, so a bridge that meets a process
// waiting for a data server or holding an answer aborts it; open_connection has no
// connection to offer (-12152); closing connections and cancelling communications do
// nothing and there is no current communication (-1); every connection is of the own
// brand; no cursor exists (null, so a
// named cursor is an unknown symbol); a server blob cannot be read (-10114); the
// client's statement executors are none, so their slots of `command` keep their
// defaults (vm/statement_executors.h). Statements: no connection has a name (null) and
// the default DBMS name is empty; a connection has no open transaction and no
// abort-time cap (0; setting the flag does nothing); sending a statement raises
// -12152, frees the record and gives 0; the answer size is 0 (the sender's own rule);
// no cursor can be prepared (-12152); no blob becomes a server blob (-12152); the
// DESCRIBE routines of privileges and zones raise -12152.
//
// Processes reach states 2 (waiting) and 3 (answer ready) only through this layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/vm/statement_executors.h"
#include "values/row_layout.h"
#include "values/literal.h"

namespace qx {

struct CallFrame;
struct DalObject;
struct DalProcess;
struct DatabaseAlias;
struct DbmsConnection;
struct Symbol;

// What a cursor's output position says (kind-2 output items).
inline constexpr int kCursorRowReady = 0;    // a current row or a next row in hand
inline constexpr int kCursorAwaitsPage = 1;  // the data server is asked for a page
inline constexpr int kCursorEnded = 2;

struct DalClientServices {
    // The value of the named column of the running process's $cursor cursor (count 0,
    // the caller's), or null when there is no such column or cursor.
    Literal* (*current_cursor_column)(const char* name) = nullptr;
    // A stopping error: every cursor of the process is deselected, the open
    // transactions of its connections are rolled back, postponed DESELECTs are sent
    // (count 0: all of them).
    void (*deselect_cursors)() = nullptr;
    void (*sync_abort_transactions)() = nullptr;
    void (*sync_service_deselect_later)(int32_t count) = nullptr;
    // Makes the variable (of the frame, null for a global) a cursor over the page of
    // rows laid out by the descriptors; page (null: no rows) and descriptors are handed
    // over on every path. The cursor record, or null.
    void* (*set_cursor)(Symbol* variable, CallFrame* frame, int32_t column_count,
                        uint32_t row_length, ColumnDescriptor* descriptors, int rows_present,
                        uint8_t* page, uint32_t answer_size) = nullptr;
    // One wait step for a process in state 2; the answer of a process in state 3
    // (flag 1: discard, start nothing new).
    void (*give_up_time)() = nullptr;
    void (*process_result)(int flag) = nullptr;

    // Connections of the running process. open_connection opens the session's
    // connection (the error class 2 or 3 when the network or the server failed);
    // 0 or the code.
    int16_t (*open_connection)(const char* user, const char* password, const char* server,
                               const char* options, int16_t* error_class) = nullptr;
    void (*close_connections)() = nullptr;
    // Queued communications of the process are dropped (a reset).
    void (*cancel_communications)() = nullptr;
    // The connection index of the current communication (for NetReset); -1 none.
    int32_t (*current_connection_index)() = nullptr;
    // The user and DBMS names of the process's current connection; untouched without.
    void (*connection_names)(const DalProcess* process, char* user, size_t user_size, char* host,
                             size_t host_size) = nullptr;

    // Whether a connection leads to a server of the own brand (EXECUTE then runs the
    // text here).
    int (*own_brand)(DbmsConnection* connection) = nullptr;

    // Cursors (opaque records of the client): the cursor a variable holds, or null.
    void* (*symbol_cursor)(Symbol* variable) = nullptr;
    // The current row: 0, or -10021 (no fetch yet) / -10022 (past the last row).
    int16_t (*cursor_row_data)(void* cursor, const uint8_t** row) = nullptr;
    // The column count and descriptors (the cursor's).
    int32_t (*cursor_columns)(void* cursor, const ColumnDescriptor** descriptors) = nullptr;
    uint32_t (*cursor_database_id)(void* cursor) = nullptr;
    // Positions on the first row: 0, 100 for an empty cursor, -12890 when its first
    // page must be requested.
    int16_t (*rp_first_row)(void* cursor) = nullptr;
    // Asks the data server for the cursor's next page; 0 or the code.
    int16_t (*get_next_page_from_dataserver)(void* cursor) = nullptr;
    // The next row: 0 in hand, -12894 its page is awaited, -12893 the end.
    int16_t (*rp_next_row)(void* cursor) = nullptr;
    int (*cursor_output_state)(void* cursor) = nullptr;  // kCursor*
    void (*reference_cursor)(void* cursor) = nullptr;
    void (*release_cursor)(void* cursor) = nullptr;

    // A part of a server blob: `*length` bytes wanted from the offset, the bytes read
    // on return. 0, or the code with its class in *error_class.
    int16_t (*sync_read_blob_part)(const uint8_t* reference, uint32_t offset, uint8_t* buffer,
                                   uint32_t* length, int16_t* error_class) = nullptr;

    // The client's statement executors by StatementCode (kStatementCodes entries, a
    // null entry keeps the slot's default; the slots without executor refuse one);
    // null: none.
    const vm::StatementExecutor* statement_executors = nullptr;

    // Connections by name (objname_cmp), and the built-in default DBMS name.
    DbmsConnection* (*find_connection)(DalProcess* process, const char* name) = nullptr;
    void (*load_dummy_dbms)(char* buffer, size_t size) = nullptr;
    // The open-transaction flag and the abort-time cap of a connection.
    int (*transaction_open)(DbmsConnection* connection) = nullptr;
    void (*set_transaction_open)(DbmsConnection* connection, int open) = nullptr;
    uint32_t (*abort_time_cap)(DbmsConnection* connection) = nullptr;
    // Queues the statement record for the connection and sends it; the record is the
    // request layer's on every path (freed with free_stat). Answer size 0 follows the
    // sender's own rule. 1 sent (the process then waits), 0 after the error was raised.
    int (*send_to_dataserver)(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                              Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind,
                              uint8_t marker) = nullptr;
    uint32_t (*determine_result_size)(uint8_t code, uint32_t row_length) = nullptr;
    // Finds or declares the cursor variable ($cursor for an empty name) and makes it
    // ready for a new result. 1, or 0 after the error was raised.
    int (*prepare_cursor)(const char* name, Symbol** cursor, DalObject** object) = nullptr;
    // Makes the blob value whose reference the bytes hold a server blob of the alias's
    // database (the reference is rewritten in place). 0, or the code with its class.
    int16_t (*sync_make_server_blob)(DatabaseAlias* alias, uint8_t* reference,
                                     int16_t* error_class) = nullptr;
    // DESCRIBE PRIVILEGES and DESCRIBE ZONES run through the extended DESCRIBE.
    vm::StatementExecutor a_describe_privileges_stat = nullptr;
    vm::StatementExecutor a_describe_zones_stat = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_client_services(const DalClientServices& services);
void unregister_dal_client_services();

Literal* current_cursor_column(const char* name);

}  // namespace qx

namespace qx::vm {

void deselect_cursors();
void sync_abort_transactions();
void sync_service_deselect_later(int32_t count);
void* set_cursor(Symbol* variable, CallFrame* frame, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page,
                 uint32_t answer_size);
// 1 after one wait step, 0 when no SQL client is there to take it.
int give_up_time();
// 1 after the answer was processed, 0 when no SQL client is there to do it.
int process_result(int flag);

int16_t open_connection(const char* user, const char* password, const char* server,
                        const char* options, int16_t* error_class);
void close_connections();
void cancel_communications();
int32_t current_connection_index();
void connection_names(const DalProcess* process, char* user, size_t user_size, char* host,
                      size_t host_size);
int own_brand(DbmsConnection* connection);
void* symbol_cursor(Symbol* variable);
int16_t cursor_row_data(void* cursor, const uint8_t** row);
int32_t cursor_columns(void* cursor, const ColumnDescriptor** descriptors);
uint32_t cursor_database_id(void* cursor);
int16_t rp_first_row(void* cursor);
int16_t get_next_page_from_dataserver(void* cursor);
int16_t rp_next_row(void* cursor);
int cursor_output_state(void* cursor);
void reference_cursor(void* cursor);
void release_cursor(void* cursor);
int16_t sync_read_blob_part(const uint8_t* reference, uint32_t offset, uint8_t* buffer,
                            uint32_t* length, int16_t* error_class);
// The registered executors (kStatementCodes entries), or null.
const StatementExecutor* client_statement_executors();

DbmsConnection* find_connection(DalProcess* process, const char* name);
void load_dummy_dbms(char* buffer, size_t size);
int transaction_open(DbmsConnection* connection);
void set_transaction_open(DbmsConnection* connection, int open);
uint32_t abort_time_cap(DbmsConnection* connection);
int send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                       Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind,
                       uint8_t marker);
uint32_t determine_result_size(uint8_t code, uint32_t row_length);
int prepare_cursor(const char* name, Symbol** cursor, DalObject** object);
int16_t sync_make_server_blob(DatabaseAlias* alias, uint8_t* reference, int16_t* error_class);
intptr_t a_describe_privileges_stat();
intptr_t a_describe_zones_stat();

}  // namespace qx::vm
