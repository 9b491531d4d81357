// The connection layer as the process layer sees it: replies and their completion,
// receives, queued events, the session's transaction word and names.
#include "server/connections/connection_services.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "comms/connections/net_api.h"
#include "server/answers/answer_sending.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"

namespace qx {
namespace {

namespace sb = session_block;

// Bridge callers use unsigned connection numbers, the network layer signed ones. Null covers both
// an unknown connection and one without a record.
ServerConnectionInfo* info_of(uint32_t connection) {
    return get_conn_info(static_cast<int32_t>(connection), nullptr);
}

// A field of the session copied into one of the record's texts, NUL-terminated.
const char* session_text(ServerConnectionInfo* info, size_t offset, char* text) {
    // The text is copied into the record because a session field need not be terminated. The
    // pointer stays good until the record is freed, but the next call for the same field rewrites
    // its content.
    std::memcpy(text, info->session.bytes + offset, sb::kNameSize);
    text[sb::kNameSize] = 0;
    return text;
}

// Carries the cursor handle, never a process pointer: the process may be gone.
int reply_complete(int32_t connection, void* user_data, Result32 status, void*, uint32_t) {
    // The user data is the 32-bit handle itself, widened to pointer size by reply_to_client and
    // narrowed back here; it must not be dereferenced.
    send_answer_completion(static_cast<uint32_t>(connection),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user_data)),
                           result_primary(status));
    return 0;
}

}  // namespace

// The result only tells whether the send was accepted. How it ended arrives later through
// reply_complete, which passes the handle on so the cursor can be looked up again.
ResultCode reply_to_client(uint32_t connection, uint32_t cursor_handle, uint8_t* answer,
                           uint32_t length) {
    const Result32 status =
        NetReply(static_cast<int32_t>(connection), answer, length, reply_complete,
                 reinterpret_cast<void*>(static_cast<uintptr_t>(cursor_handle)), 1);
    return result_primary(status);
}

// May drop the connection instead of receiving, when ready_to_receive finds the login refusals
// used up.
void receive_next_request(uint32_t connection) {
    ready_to_receive(static_cast<int32_t>(connection));
}

// Any code other than STAT_CANCEL drops the connection, so a new kind of statement needs its own
// branch here.
void queue_connection_statement(uint32_t connection, int code) {
    if (code == kStatCancel) {
        Cancel_Connection(static_cast<int32_t>(connection));
    } else {
        Drop_Connection(static_cast<int32_t>(connection));
    }
}

// The connection's record may be freed by this call, so texts obtained from it must not be used
// afterwards.
void relisten_connection(uint32_t connection) {
    restart_connection(static_cast<int32_t>(connection));
}

void move_query_buffer(uint32_t connection, ServerProcess* process) {
    Update_Connection_Query_Buffer(static_cast<int32_t>(connection), process);
}

// Without a record the answer is the same as for a session outside a user transaction; the caller
// cannot tell the two apart.
uint32_t connection_user_transaction(uint32_t connection) {
    const ServerConnectionInfo* info = info_of(connection);
    return info != nullptr ? session_transaction(info->session) : kNoTransaction;
}

void set_connection_user_transaction(uint32_t connection, uint32_t handle) {
    ServerConnectionInfo* info = info_of(connection);
    if (info != nullptr) set_session_transaction(&info->session, handle);
}

const char* connection_user_name(uint32_t connection) {
    ServerConnectionInfo* info = info_of(connection);
    return info != nullptr ? session_text(info, sb::kUserName, info->user_name) : nullptr;
}

const char* connection_login_name(uint32_t connection) {
    ServerConnectionInfo* info = info_of(connection);
    return info != nullptr ? session_text(info, sb::kLoginName, info->login_name) : nullptr;
}

// The id is stored little-endian in the session; 0 is returned when there is no record.
int32_t connection_user_id(uint32_t connection) {
    const ServerConnectionInfo* info = info_of(connection);
    return info != nullptr ? static_cast<int32_t>(load_le32(info->session.bytes + sb::kUserId)) : 0;
}

// The pointers lead into the record's own texts and share their lifetime. The user member receives
// the login name field, not the one connection_user_name reads. On false the names are left
// untouched.
bool connection_login_names(uint32_t connection, LoginNames* names) {
    ServerConnectionInfo* info = info_of(connection);
    if (info == nullptr) return false;
    names->user = session_text(info, sb::kLoginName, info->login_name);
    names->workstation = session_text(info, sb::kWorkstation, info->workstation);
    names->application = session_text(info, sb::kApplication, info->application);
    return true;
}

void count_connection_dropped() {
    // Stops at 0, so a surplus call cannot take the count below it.
    if (server_global.connection_count > 0) --server_global.connection_count;
}

}  // namespace qx
