// The connection layer as the process layer reaches it: answers to the client and
// their completion, the next receive, the connection's events, its session's
// transaction word and names. Connections are named by their unsigned index, as the
// processes keep them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;

// Names a connection's login gave (texts owned by the connection's record): the
// login name as the user, the workstation and the application.
struct LoginNames {
    const char* workstation;
    const char* user;
    const char* application;
};

// Sends an answer; its completion reaches send_answer_completion with the cursor
// handle (never a process pointer: the process may be gone by then).
ResultCode reply_to_client(uint32_t connection, uint32_t cursor_handle, uint8_t* answer,
                           uint32_t length);
// Posts the connection's next receive.
void receive_next_request(uint32_t connection);
// Queues an internal statement for the connection: STAT_CANCEL as Cancel_Connection,
// any other code as Drop_Connection.
void queue_connection_statement(uint32_t connection, int code);
// Listens again on the connection's slot once its process is gone.
void relisten_connection(uint32_t connection);
// Receives the connection's next requests into this process's area.
void move_query_buffer(uint32_t connection, ServerProcess* process);
// The session's transaction word (kNoTransaction without a record).
uint32_t connection_user_transaction(uint32_t connection);
void set_connection_user_transaction(uint32_t connection, uint32_t handle);
// The session's user name, or null without a record.
const char* connection_user_name(uint32_t connection);
// The login name the session logged in with, or null without a record.
const char* connection_login_name(uint32_t connection);
// The session's user id in the Master (0 unknown or without a record).
int32_t connection_user_id(uint32_t connection);
// The login's names; false without a record.
bool connection_login_names(uint32_t connection, LoginNames* names);
// One connection fewer in the server's count.
void count_connection_dropped();

}  // namespace qx
