/*
 * Connects the process layer with the layers below by filling tables of function pointers and
 * registering them. The transaction system gets functions to find, create and free processes and
 * to read or write their fields by number; the lock code gets a waiter to signal; the query layer
 * gets its server services. Functions called without a process work for
 * server_global.current_process, which do_process and close_server_process set. So the tables can
 * be registered before a process exists, but those functions give meaningful values only during a
 * step or a close.
 */
#include "server/processes/process_install.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "comms/images/statement_unloader.h"
#include "datadic/memory/dictionary_block.h"
#include "isam/hooks/block_context.h"
#include "query/process/query_server_services.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/plans/process_traces.h"
#include "server/plans/statement_names.h"
#include "server/processes/process_closing.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/processes/dml_services.h"
#include "server/processes/table_descriptions.h"
#include "server/programs/command_program.h"
#include "query/prepare/process_prep.h"
#include "server/transactions/server_transactions.h"
#include "server/virtual/virtual_tables.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

// The four bytes are taken as a signed number: FF FF FF FF gives -1 and not 4294967295. The arena
// must already hold a request header.
int64_t header_field(const ServerProcess* process, size_t offset) {
    return static_cast<int32_t>(load_le32(process->arena.area + offset));
}

// Gives the transaction system a process's values without the layout of ServerProcess. Most come
// from the struct, but the two limits and the statement code are read from the request in the
// arena. An unknown field gives 0.
int64_t get_field(const ServerProcess* process, ServerProcessField field) {
    switch (field) {
        case kSpTransaction:
            return process->transaction;
        case kSpOtherTransaction:
            return process->other_transaction;
        case kSpUndoTransaction:
            return process->undo_transaction;
        case kSpLogicalRoot:
            return process->logical_log;
        case kSpSubTransaction:
            return process->sub_transaction;
        case kSpFlags:
            return process->flags;
        case kSpError:
            return static_cast<ResultCode>(process->error);
        case kSpWaitTime:
            return header_field(process, statement_header::kLockWaitLimit);
        case kSpAbortTime:
            return header_field(process, statement_header::kTimeLimit);
        case kSpNumber:
            return process->serial;
        case kSpStatement:
            return process->arena.area[statement_header::kStatementCode];
    }
    return 0;
}

// The counterpart of get_field; each value is narrowed to the width of its field, so the caller
// must keep it in range.
void set_field(ServerProcess* process, ServerProcessField field, int64_t value) {
    switch (field) {
        case kSpTransaction:
            process->transaction = static_cast<uint32_t>(value);
            return;
        case kSpOtherTransaction:
            process->other_transaction = static_cast<uint32_t>(value);
            return;
        case kSpUndoTransaction:
            process->undo_transaction = static_cast<uint32_t>(value);
            return;
        case kSpLogicalRoot:
            process->logical_log = static_cast<uint32_t>(value);
            return;
        case kSpSubTransaction:
            process->sub_transaction = static_cast<int16_t>(value);
            return;
        case kSpFlags:
            process->flags = static_cast<uint8_t>(value);
            return;
        case kSpError:
            // Only the low 16 bits are kept: -12990 is stored as 52546 (65536 - 12990). get_field
            // casts the value to ResultCode again when it reads it.
            process->error = static_cast<uint16_t>(value);
            return;
        case kSpWaitTime:
            // Changes the request itself, so a later get_field, or other code that reads the
            // header, sees the new limit.
            store_le32(process->arena.area + statement_header::kLockWaitLimit,
                       static_cast<uint32_t>(value));
            return;
        case kSpAbortTime:
            store_le32(process->arena.area + statement_header::kTimeLimit,
                       static_cast<uint32_t>(value));
            return;
        // The serial number and the statement code can only be read; writing them does nothing.
        case kSpNumber:
        case kSpStatement:
            return;
    }
}

// The block comes zeroed, and the fields whose "none" has a name of its own are then set
// explicitly. A new field of that kind needs its line here. Returns null when memory runs out.
ServerProcess* alloc_context() {
    auto* context = static_cast<ServerProcess*>(sql_calloc(1, sizeof(ServerProcess)));
    if (context == nullptr) return nullptr;
    context->transaction = kNoTransaction;
    context->other_transaction = kNoTransaction;
    context->undo_transaction = kNoTransaction;
    context->lock_transaction = kNoTransaction;
    context->commit_lsn = kNoCommitLsn;
    init_arena(&context->arena);
    return context;
}

// Accepts null. The arena is closed first because its bookkeeping lies inside the block that is
// freed next.
void free_context(ServerProcess* context) {
    if (context == nullptr) return;
    close_arena(&context->arena);
    sql_free(context);
}

// Tells the lock code whom to wake. It passes the cursor handle in the pointer's place, so handle
// 7 travels as the pointer value 7, and server_process_signal looks it up again. A process that
// ended meanwhile is then not found, where a real pointer would dangle. Without a current process
// both results are null.
void current_waiter(void** data, TransactionSignalFn* fn) {
    ServerProcess* process = server_global.current_process;
    *data = process != nullptr
                ? reinterpret_cast<void*>(static_cast<uintptr_t>(process->cursor_handle))
                : nullptr;
    *fn = process != nullptr ? server_process_signal : nullptr;
}

// Writes the error and then the connection's line, in the order end_pending_undo uses too.
void log_statement(ServerProcess* process, ResultCode code) {
    LogError(process, make_result(code));
    log_connection_line(process);
}

// Count and total size grow together, so their quotient is the average: statements of 100 and 300
// bytes give 2 and 400.
void count_prepared(uint32_t bytes) {
    ++server_global.statements_prepared;
    server_global.statement_bytes += bytes;
}

bool rows_locked() {
    return (server_global.flags & kServerRowLocking) != 0;
}

// The buffer stays untouched when there is no current process or no login name. At most size - 1
// bytes are copied and the last byte is not written, so the caller must pass a zeroed buffer of at
// least one byte.
void current_login_name(char* name, size_t size) {
    const ServerProcess* process = server_global.current_process;
    if (process == nullptr) return;
    const char* login = connection_login_name(process->connection);
    if (login == nullptr) return;
    std::strncpy(name, login, size - 1);
}

// 0 stands for no current process.
int32_t current_user_number() {
    const ServerProcess* process = server_global.current_process;
    return process != nullptr ? connection_user_id(process->connection) : 0;
}

// The same number refresh_object_ptr compares to decide whether table descriptions must be fetched
// again.
uint32_t connection_version(ServerProcess* process) {
    return process_dictionary_version(process->dictionary_connection);
}

Result32 update_dictionary(ServerProcess* process) {
    return ds_update_isam(process);
}

// Fills the table by field name, so the order of the lines does not matter. A service added to
// QueryServerServices needs its line here, or it keeps its initial value.
void register_query_services() {
    QueryServerServices query{};
    query.unload_statement = unload_statement;
    query.pro_deselect = deselect_carried;
    query.log_statement_error = log_statement;
    query.count_statement = count_prepared;
    query.row_locking = rows_locked;
    query.login_name = current_login_name;
    query.user_number = current_user_number;
    query.dictionary_version = connection_version;
    query.definition_stamp = dictionary_definition_stamp;
    query.table_columns = dictionary_table_columns;
    query.session_info = dml_session_info;
    query.close_cached_table = dml_close_cached_table;
    query.table_files = dml_table_files;
    query.drop_connection = dml_drop_connection;
    query.drop_connections = dml_drop_connections;
    query.draw_serial = dml_draw_serial;
    query.blob_created = dml_blob_created;
    query.load_sequence = dml_load_sequence;
    query.default_sequence = dml_default_sequence;
    query.update_dictionary = update_dictionary;
    query.init_virtual_scan = virtab::init_virtual_scan;
    query.return_virtual_row = virtab::return_virtual_row;
    register_query_server_services(query);
    install_query_operators();
}

}  // namespace

// Registers three things: the process services, the lock waiter and the query services.
void install_server_processes() {
    ServerProcessServices processes{};
    processes.cursor_to_process = server_cursor_to_process;
    processes.process_to_cursor = server_process_to_cursor;
    processes.alloc_context = alloc_context;
    processes.free_context = free_context;
    processes.pp_program_to_process = program_to_process;
    processes.statement_name = server_statement_name;
    processes.log_connection = log_connection_line;
    processes.get_field = get_field;
    processes.set_field = set_field;
    // Undo left to a process between statements queues that process, whose next step then runs
    // end_pending_undo.
    processes.undo_pending = wake_for_undo;
    register_server_processes(processes);
    // current_waiter looks up the process when it is called, so one registration serves all
    // processes.
    register_lock_waiter({current_waiter});
    register_query_services();
}

// Takes the three registrations back in the order they were made.
void uninstall_server_processes() {
    unregister_server_processes();
    unregister_lock_waiter();
    unregister_query_server_services();
}

}  // namespace qx
