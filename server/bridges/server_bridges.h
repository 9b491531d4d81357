// What connections, dispatch and server processes call of the parts built after them
// (query preparation and execution, the dictionary and its open-table cache,
// byte-order conversion, administrative statements, command programs). One table; each
// entry answers its default (in brackets) until the part that owns it registers, after
// which it is called through here. Tests replace single entries.
//
// The last group is this folder's own connection layer as the process layer sees it,
// filled by `install_server_processes()`; its defaults do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct Selection;
struct QueryTableSet;
struct QueryObject;
struct TableDescription;

// Names a connection's login gave (texts owned by the connection).
struct LoginNames {
    const char* workstation;
    const char* user;
    const char* application;
};

struct ServerBridges {
    // ---- Preparation and execution ----
    // Prepares a request that runs without tables (the statement stays in the
    // process's area). [-12457]
    ResultCode (*prep_any_process)(ServerProcess* process) = nullptr;
    // Prepares the statement of a process in PREP_PROCESS. [-12457]
    ResultCode (*prep_process)(ServerProcess* process) = nullptr;
    // The table a request names (INSERT, UPDATE, DELETE, CREATE_INDEX; DROP_INDEX: the
    // index's table): fills the entry's database, object word and lock modes. [-12457]
    ResultCode (*request_table)(ServerProcess* process, QueryObject* entry) = nullptr;
    // A query's base tables: their count, and up to `capacity` entries filled
    // (database, object word, lock modes, flags); a call without room gives the count
    // only. The query's top Selection. [-12457]
    ResultCode (*query_tables)(ServerProcess* process, QueryObject* entries, int16_t capacity,
                               int16_t* count, Selection** top) = nullptr;
    // The top Selection of a process's query, or null. [null]
    Selection* (*top_selection)(ServerProcess* process) = nullptr;
    // Whether the query gives at most one row. [no]
    bool (*single_row_query)(ServerProcess* process) = nullptr;
    // Next row into `row`: 0, -12892, -12890, -12893 or an error. [query's
    // fetch_selection]
    ResultCode (*fetch_selection)(Selection* selection, uint8_t* row) = nullptr;
    // [query's close_selection]
    ResultCode (*close_selection)(Selection* selection) = nullptr;
    // A dictionary connection for a new connection's process. [none, 0]
    ResultCode (*pro_connect_data_dict)(void** dictionary_connection) = nullptr;

    // ---- Statement steps ----
    // [-12457]
    ResultCode (*pro_insert)(ServerProcess* process) = nullptr;
    ResultCode (*pro_update)(ServerProcess* process) = nullptr;
    ResultCode (*pro_delete)(ServerProcess* process) = nullptr;
    // Sets the answer type it gives. [-12457]
    ResultCode (*pro_create_index)(ServerProcess* process) = nullptr;
    ResultCode (*pro_drop_index)(ServerProcess* process) = nullptr;
    ResultCode (*pro_reorg_table)(ServerProcess* process) = nullptr;
    // [0]
    ResultCode (*pro_stop_create_index)(ServerProcess* process) = nullptr;
    ResultCode (*pro_stop_reorg)(ServerProcess* process) = nullptr;
    ResultCode (*EndDropIndex)(ServerProcess* process) = nullptr;

    // ---- Dictionary ----
    // The dictionary's statement handlers (login, databases, DDL, users, grants) by
    // StatementCode. [-12457]
    ResultCode (*dictionary_statement)(ServerProcess* process, int code) = nullptr;
    // CLOSE_DATABASE's step. [-12457]
    ResultCode (*ds_update_isam)(ServerProcess* process) = nullptr;
    // [0]
    ResultCode (*ds_close_all_dbs)(void* dictionary_connection) = nullptr;
    ResultCode (*dd_close_connection)(void* dictionary_connection) = nullptr;
    // [0]
    uint32_t (*dd_connection_version)(void* dictionary_connection) = nullptr;
    // The description of a table object (kind 1). [-12457]
    ResultCode (*get_table_description)(void* dictionary_connection, int32_t database,
                                        uint32_t object, TableDescription** out) = nullptr;
    // Whether a column of the table has a serial default. [no]
    bool (*needs_serial_default)(const TableDescription* description) = nullptr;
    // The table's row length. [0]
    int32_t (*table_row_length)(const TableDescription* description) = nullptr;
    // The table's number of columns. [0]
    int32_t (*table_column_count)(const TableDescription* description) = nullptr;
    // The table's name, for traces and plans. [""]
    const char* (*table_name)(const TableDescription* description) = nullptr;
    // Whether a database is open on a connection. [no]
    bool (*database_open)(uint32_t connection, int32_t database) = nullptr;

    // ---- Open-table cache ----
    // Opens the table of an entry: sets its table, set id and object set id. [-12457]
    ResultCode (*open_table)(ServerProcess* process, QueryObject* entry) = nullptr;
    // Releases one use; the uses that remain. [nothing, 0]
    int32_t (*close_table)(QueryObject* entry) = nullptr;
    // [nothing]
    void (*forget_table)(QueryObject* entry) = nullptr;
    void (*set_table_altered)(QueryObject* entry, int altered) = nullptr;
    // Reloads the index descriptions of an altered table. [0]
    ResultCode (*reload_indexes)(QueryObject* entry) = nullptr;

    // ---- Other parts ----
    // Converts a request sent in the other byte order. [-12457, answered]
    ResultCode (*byte_swap_statement)(uint8_t* statement, size_t length) = nullptr;
    // OPEN_TABLE, the administrative statements and the virtual tables' requests.
    // [-12457]
    ResultCode (*do_open_table)(ServerProcess* process) = nullptr;
    ResultCode (*admin_statement)(ServerProcess* process, int code) = nullptr;
    // Command programs of a process. [nothing runs]
    void (*cancel_process_program)(ServerProcess* process) = nullptr;
    void (*kill_process_program)(ServerProcess* process) = nullptr;

    // ---- The connection layer (this folder's; filled by install_server_processes) ----
    // Sends an answer; the completion reaches send_answer_completion. [0, no
    // completion]
    ResultCode (*reply_to_client)(uint32_t connection, uint32_t cursor_handle, uint8_t* answer,
                                  uint32_t length) = nullptr;
    // Posts the connection's next receive. [nothing]
    void (*ready_to_receive)(uint32_t connection) = nullptr;
    // Queues an internal statement (STAT_CANCEL, DROP_CONNECTION) for a connection.
    // [nothing]
    void (*queue_connection_statement)(uint32_t connection, int code) = nullptr;
    // Re-listens on a connection's slot after its process is gone. [nothing]
    void (*restart_connection)(uint32_t connection) = nullptr;
    // Receives the connection's next requests into this process's area. [nothing]
    void (*Update_Connection_Query_Buffer)(uint32_t connection, ServerProcess* process) = nullptr;
    // The connection's session transaction word (255: no user transaction). [255]
    uint32_t (*user_transaction)(uint32_t connection) = nullptr;
    // [nothing]
    void (*set_user_transaction)(uint32_t connection, uint32_t handle) = nullptr;
    // The connection's user name, or null without a session block. [null]
    const char* (*user_name)(uint32_t connection) = nullptr;
    // The login's names; false without a connection record. [false]
    bool (*login_names)(uint32_t connection, LoginNames* names) = nullptr;
    // One connection fewer. [nothing]
    void (*count_connection_dropped)() = nullptr;
};

// Registers the entries given (copied); a null member keeps what is there. Unregister
// restores every default.
void register_server_bridges(const ServerBridges& bridges);
void unregister_server_bridges();

// The table with every member set.
const ServerBridges& server_bridges();

}  // namespace qx
