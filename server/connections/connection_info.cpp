/*
 * Gives access to the server's record of a connection, which the network layer stores as an opaque
 * pointer and get_conn_info retrieves. The other functions read or change that record: its session
 * block, the buffer that receives requests, its list of created blobs and a kept answer. Blob
 * nodes and the kept answer belong to the record and must be released before it is freed or
 * reused.
 */
#include "server/connections/connection_info.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "query/process/server_process.h"

namespace qx {

// A null result with error 0 means the connection exists but has no record attached, so callers
// that report errors must handle that case themselves.
ServerConnectionInfo* get_conn_info(int32_t connection, Result32* error) {
    void* info = nullptr;
    const Result32 status = NetGetInfo(connection, &info);
    if (error != nullptr) *error = status;
    return status == 0 ? static_cast<ServerConnectionInfo*>(info) : nullptr;
}

Result32 ComInfo(int32_t connection, ConnectionSessionBlock** session,
                 const ConnectionSessionBlock* block) {
    Result32 error = 0;
    ServerConnectionInfo* info = get_conn_info(connection, &error);
    if (info == nullptr) return error != 0 ? error : make_result(kBadConnectionId);
    // A given block takes precedence and leaves *session unset; with both null the call only
    // checks that the connection has a record.
    if (block != nullptr) {
        std::memcpy(info->session.bytes, block->bytes, sizeof info->session.bytes);
    } else if (session != nullptr) {
        *session = &info->session;
    }
    return kOk;
}

TransactionHandle session_transaction(const ConnectionSessionBlock& session) {
    TransactionHandle handle = 0;
    // Copied bytewise because the block is a plain byte array, which need not be aligned for a
    // handle.
    std::memcpy(&handle, session.bytes + session_block::kTransaction, sizeof handle);
    return handle;
}

void set_session_transaction(ConnectionSessionBlock* session, TransactionHandle handle) {
    std::memcpy(session->bytes + session_block::kTransaction, &handle, sizeof handle);
}

void Update_Connection_Query_Buffer(int32_t connection, ServerProcess* process) {
    ServerConnectionInfo* info = get_conn_info(connection, nullptr);
    if (info == nullptr) return;
    info->statement.process = process;
    info->statement.statement = process != nullptr ? process_request(process) : nullptr;
    info->buffer_size = kStatementBufferSize;
}

// An unknown protocol (null) counts as not local.
bool IsLocal(int32_t connection) {
    const char* protocol = NetProtocol(connection);
    return protocol != nullptr && std::strcmp(protocol, "mem") == 0;
}

int32_t ComZoneName() {
    return 0;
}

// Adds at the head without looking for duplicates; a pair remembered twice takes two nodes, and
// the lookup stops at the first.
Result32 remember_connection_blob(ServerConnectionInfo* info, uint32_t database, uint32_t blob) {
    auto* entry = static_cast<ConnectionBlob*>(sql_calloc(1, sizeof(ConnectionBlob)));
    if (entry == nullptr) return make_result(kServerNoMemory);
    *entry = ConnectionBlob{info->blobs, database, blob};
    info->blobs = entry;
    return kOk;
}

bool connection_created_blob(const ServerConnectionInfo* info, uint32_t database, uint32_t blob) {
    for (const ConnectionBlob* b = info->blobs; b != nullptr; b = b->next) {
        if (b->database == database && b->blob == blob) return true;
    }
    return false;
}

void forget_connection_blobs(ServerConnectionInfo* info) {
    while (ConnectionBlob* b = info->blobs) {
        // The head moves on before the node is freed, as its next pointer is unreadable
        // afterwards.
        info->blobs = b->next;
        sql_free(b);
    }
}

void forget_kept_answer(ServerConnectionInfo* info) {
    sql_free(info->kept_answer);
    // Cleared so that a second call, such as restart followed by freeing the record, does not free
    // the answer twice.
    info->kept_answer = nullptr;
    info->kept_size = 0;
    info->kept_length = 0;
    info->resize_pending = 0;
}

}  // namespace qx
