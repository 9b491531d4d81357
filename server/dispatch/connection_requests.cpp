// INIT_CONNECTION, DROP_CONNECTION and STAT_CANCEL of a connection.
#include "common/log/protocol_log.h"
#include "comms/connections/net_api.h"
#include "server/answers/answer_pages.h"
#include "server/answers/dictionary_connections.h"
#include "server/connections/connection_services.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/dispatch/slot_waits.h"
#include "server/programs/command_program.h"
#include "server/processes/process_table.h"

namespace qx {
namespace {

// Refuses the client with the code; the slot listens again with its record.
void refuse(int32_t connection, ServerConnectionInfo* info, ResultCode code) {
    // The slot lets go of its process and its record before the drop; the record then travels with
    // accept_complete.
    Update_Connection_Query_Buffer(connection, nullptr);
    NetPutInfo(connection, nullptr);
    NetDrop(connection, make_result(code), accept_complete, info);
}

// On success *out is a process ready for use. On failure the caller must not touch *out: after the
// validity check fails it still points at the killed process.
ResultCode make_process(int32_t connection, ServerProcess** out) {
    if (!Check_Server()) return kServerNotInitialized;
    void* dictionary = nullptr;
    ResultCode code = connect_process_dictionary(&dictionary);
    if (code != 0) return code;
    code = create_server_process(out, dictionary, static_cast<uint32_t>(connection));
    if (code != 0) {
        // No process took over the dictionary connection, so it is closed here. Once creation has
        // succeeded, the failure path below goes through kill_server_process instead.
        close_process_dictionary(dictionary);
        return code;
    }
    if (!valid_server_process(*out)) {
        LogNow(kLogWarning);
        LogString(kLogWarning, "Invalid process in do_init_connection()\n");
        kill_server_process(*out);
        return kServerNotInitialized;
    }
    return 0;
}

// Calls fn for every process of the connection (the table may change under it).
template <typename Fn>
void for_each_process(int32_t connection, Fn fn) {
    // Each slot is read afresh and tested for null, so fn may end the process it is given or
    // others further on. A process put into a slot already passed is not visited.
    for (int32_t slot = 0; slot < server_global.process_capacity; ++slot) {
        ServerProcess* process = server_global.process_table[slot];
        if (process != nullptr && process->connection == static_cast<uint32_t>(connection)) {
            fn(process);
        }
    }
}

}  // namespace

void do_init_connection(int32_t connection) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr) return;
    ServerProcess* process = nullptr;
    const ResultCode code = make_process(connection, &process);
    if (code != 0) {
        refuse(connection, info, code);
        return;
    }
    // The process is attached before ready_to_receive, so the first request finds it. The
    // connection is counted only here, and a refused one never is.
    Update_Connection_Query_Buffer(connection, process);
    ++server_global.connection_count;
    ready_to_receive(connection);
}

// Ends no process itself: each one's program is cancelled, then it is marked with its closing
// state and queued. Only the owner, the process of the connection's statement record, gets
// kStateDropConnection; the others just end.
void do_drop_connection(int32_t connection) {
    forget_slot_waiter(connection);
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    // With no record the owner is null and matches no process, so the connection is restarted at
    // the end.
    ServerProcess* owner = info != nullptr ? info->statement.process : nullptr;
    bool owner_found = false;
    for_each_process(connection, [&](ServerProcess* process) {
        cancel_process_program(process);
        if (process == owner) {
            owner_found = true;
            process->state = kStateDropConnection;
            // An owner without a transaction takes over the connection's user transaction, so that
            // it is at hand when the connection is dropped.
            if (process->transaction == kNoTransaction) {
                process->transaction = connection_user_transaction(process->connection);
            }
        } else {
            process->state = kStateKillProcess;
        }
        process->error = static_cast<uint16_t>(kSliceUsedUp);
        // The client is gone, so no process may count as having one waiting for its answer.
        process->flags &= static_cast<uint8_t>(~kProcClientWaits);
        load_queue_entry(process);
    });
    // Without a process (its creation failed) nothing else will end the connection.
    if (!owner_found) restart_connection(connection);
}

void do_cancel_connection(int32_t connection) {
    // A request still waiting for a transaction slot ran nothing: it is answered here.
    if (cancel_slot_waiter(connection)) {
        ServerConnectionInfo* info = get_conn_info(connection, nullptr);
        if (info != nullptr && info->statement.process != nullptr)
            send_no_data_answer(info->statement.process, make_result(kSliceUsedUp));
        return;
    }
    for_each_process(connection, [&](ServerProcess* process) {
        // A held answer stays: its commit stands.
        if (process->answer_held) return;
        // No request is open on this process: its program is killed, but its state and error stay
        // and it is not queued.
        if ((process->flags & kProcClientWaits) == 0) {
            kill_process_program(process);
            return;
        }
        process->error = static_cast<uint16_t>(kSliceUsedUp);
        // A process loading rows keeps its state and learns of the cancel from load_status; any
        // other is moved to kStateDoProcess with the error set. Both are queued to run on.
        if (process->state == kStateLoadRows) {
            process->load_status = kLoadError;
        } else {
            process->state = kStateDoProcess;
        }
        load_queue_entry(process);
    });
}

}  // namespace qx
