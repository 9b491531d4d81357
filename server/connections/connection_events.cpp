// The completions of a connection and its events: accepted, request received, cancel,
// drop, and the end of its use by a client.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/option_strings.h"
#include "comms/connections/net_api.h"
#include "query/process/server_process.h"
#include "server/connections/connection_records.h"
#include "server/connections/server_com.h"
#include "server/core/server_settings.h"
#include "server/core/service_report.h"

namespace qx {
namespace {

namespace sh = statement_header;

// Makes the internal entry a statement of the given kind (invariant 3).
void make_internal(ServerConnectionInfo* info, uint8_t kind) {
    uint8_t* image = info->internal_image;
    // The one image serves each internal statement of the connection in turn, so the header is
    // cleared to leave nothing of the previous one in fields not set below.
    std::memset(image, 0, sh::kHeaderSize);
    // The length equals the header size because an internal statement has no body.
    store_le32(image + sh::kLength, sh::kHeaderSize);
    store_le32(image + sh::kTimeLimit, kInternalTimeLimit);
    image[sh::kStatementCode] = kind;
    info->internal_entry.server_made = 1;
}

// The record has a single internal entry and image, so this must not run while that entry is still
// queued; it would overwrite a waiting statement. Cancel_Connection and Drop_Connection check for
// that first.
void queue_internal(int32_t connection, ServerConnectionInfo* info, uint8_t kind) {
    make_internal(info, kind);
    load_statement_queue(connection, &info->internal_entry);
}

// The connection's queued entry, the internal one first, or null.
StatementEntry* queued_entry(ServerConnectionInfo* info) {
    // A STAT_CANCEL and a client request can wait together; Drop_Connection then rewrites the
    // internal one.
    if (find_statement_queue_entry(&info->internal_entry) != nullptr) return &info->internal_entry;
    if (info->statement.statement != nullptr && find_statement_queue_entry(&info->statement) != nullptr) {
        return &info->statement;
    }
    return nullptr;
}

// The name buffer needs kUserNameSize + 1 bytes, as the terminator is added behind the copied
// field.
void user_name(const ServerConnectionInfo* info, char* name) {
    std::memcpy(name, info->session.bytes + session_block::kUserName, session_block::kUserNameSize);
    name[session_block::kUserNameSize] = 0;
}

}  // namespace

// Runs for a slot's first accept and again for each reuse, when restart_connection passes it to
// NetDrop with the same record. All state of the previous client is reset before INIT_CONNECTION
// is queued.
int accept_complete(int32_t connection, void* user_data, Result32 status, void*, uint32_t) {
    auto* info = static_cast<ServerConnectionInfo*>(user_data);
    if (status != 0) {
        // The record is attached to the connection only by a successful accept and detached by
        // restart_connection, so finding it here means a client was connected, while not finding
        // it means the accept never succeeded.
        if (get_conn_info(connection, nullptr) == info) {
            Drop_Connection(connection);  // lost before its first request
        } else {
            accept_ended(info, false);
            NetCancel(connection, 0);  // the accept itself failed: not retried
            free_connection_record(info);
        }
        return 0;
    }
    // Has to precede the queueing below: receives, cancels and drops find the record only through
    // the connection.
    NetPutInfo(connection, info);
    set_session_transaction(&info->session, kNoTransaction);
    info->logged_in = 0;  // invariant 4
    info->refusals = 0;
    info->dropped = 0;
    info->cancel_code = 0;
    info->accepted_at = get_ticks();
    queue_internal(connection, info, kInitConnection);
    accept_ended(info, true);  // invariant 5: a spare takes its place
    return 0;
}

int receive_complete(int32_t connection, void*, Result32 status, void*, uint32_t length) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr) return 0;
    if (status != 0) {
        // A cancel by the user keeps the connection and queues STAT_CANCEL; any other failure
        // counts as a lost connection.
        if (result_primary(status) == kCancelledByUser) {
            Cancel_Connection(connection);
        } else {
            Drop_Connection(connection);
        }
        return 0;
    }
    StatementEntry* entry = &info->statement;
    if (entry->statement == nullptr) return 0;
    entry->received = length;
    entry->server_made = 0;  // invariant 3
    if (entry->process != nullptr) mark_received(&entry->process->arena, length);
    // A request that completes after the drop stays out of the queue; only the connection number
    // is written into its header.
    if (info->dropped) {
        store_le32(entry->statement + sh::kConnection, static_cast<uint32_t>(connection));
    } else {
        load_statement_queue(connection, entry);
    }
    return 0;
}

Result32 ready_to_receive(int32_t connection) {
    Result32 error = 0;
    ServerConnectionInfo* info = get_conn_info(connection, &error);
    // The lookup can succeed with no record attached. The status is then 0, so an explicit error
    // is made to keep the caller from reading success.
    if (info == nullptr) return error != 0 ? error : make_result(kBadConnectionId);
    if (info->dropped || info->statement.statement == nullptr) return kOk;
    // With a limit of 3, a receive is still posted after the first and second refusal; after the
    // third the connection is dropped instead.
    if (info->refusals >= kMaxLoginRefusals) {
        // The last refusal is answered: the client goes.
        Drop_Connection(connection);
        return kOk;
    }
    return NetReceive(connection, info->statement.statement, info->buffer_size, receive_complete,
                      nullptr, 1);
}

// Returns a slot to its unused state once its process is gone, then either listens on it again or
// frees it. The name is copied first because the session is zeroed further down.
void restart_connection(int32_t connection) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr) return;
    char name[session_block::kUserNameSize + 1];
    user_name(info, name);
    if (!ds_confirm(name)) set_server_flags(kServerFlagUsersChanged);
    // The queue links entries that lie inside this record, so both are unlinked before their
    // fields are cleared or the record is freed.
    if (info->internal_entry.on_list != nullptr) remove_statement_queue_entry(&info->internal_entry);
    if (info->statement.on_list != nullptr) remove_statement_queue_entry(&info->statement);
    // The statement area belonged to the process; with null here ready_to_receive posts nothing
    // and queued_entry skips the entry.
    info->statement.statement = nullptr;
    info->statement.process = nullptr;
    info->dropped = 0;
    info->logged_in = 0;  // invariant 4
    info->refusals = 0;
    forget_connection_blobs(info);
    forget_kept_answer(info);
    std::memset(info->session.bytes, 0, sizeof info->session.bytes);
    set_session_transaction(&info->session, kNoTransaction);
    // From here until the next accept, lookups by connection find no record, so late completions
    // return without effect.
    NetPutInfo(connection, nullptr);
    if (!relisten_slot(info)) {
        // Cancelled, or its kind has its spares (invariant 5): the slot is freed.
        NetCancel(connection, info->cancel_code);
        free_connection_record(info);
        return;
    }
    NetDrop(connection, 0, accept_complete, info);
}

// An internal statement already waiting takes precedence, so a cancel arriving behind
// INIT_CONNECTION, DROP_CONNECTION or another STAT_CANCEL is discarded.
void Cancel_Connection(int32_t connection) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr || info->internal_entry.on_list != nullptr) return;
    queue_internal(connection, info, kStatCancel);
}

void Drop_Connection(int32_t connection) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr) return;
    // Set before the queue is examined, so receives completing from now on are no longer queued.
    info->dropped = 1;
    StatementEntry* queued = queued_entry(info);
    if (queued == nullptr) {
        queue_internal(connection, info, kDropConnection);
    } else if (queued == &info->internal_entry &&
               info->internal_image[sh::kStatementCode] == kInitConnection) {
        restart_connection(connection);  // no process was made yet
    } else {
        // Turns the waiting entry into the drop where it stands, for example STAT_CANCEL 82 into
        // 81, so no second entry is needed. It is marked server-made because the kind no longer
        // comes from the client.
        queued->statement[sh::kStatementCode] = kDropConnection;
        queued->server_made = 1;
    }
}

// Has no immediate effect: the code is used when restart_connection gives up the slot, and a new
// accept resets it to 0.
void set_cancel_code(int32_t connection, int32_t code) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info != nullptr) info->cancel_code = code;
}

}  // namespace qx
