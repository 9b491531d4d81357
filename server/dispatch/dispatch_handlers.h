// The handlers of statement dispatch: connection events, requests served within the
// dispatch (login, databases, variables, dictionary statements, cursors, blobs) and
// the dictionary statements' transaction bracket.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/server_process.h"
#include "server/answers/error_answers.h"

namespace qx {

struct ServerConnectionInfo;

// Connection events (kinds 80-82).
void do_init_connection(int32_t connection);
void do_drop_connection(int32_t connection);
void do_cancel_connection(int32_t connection);

// Error = the result's primary code, a no-data answer with the result, RESET_PROCESS,
// sent.
void send_no_data_answer(ServerProcess* process, Result32 result);
template <NotResult32 T>
void send_no_data_answer(ServerProcess*, T) = delete;

// The bracket of a dictionary statement: the lock-wait limit cleared, the transaction
// joined or begun; inside a user transaction -12316 and no transaction kept. A
// negative error is prepared as the answer. 0 or the error.
ResultCode auto_begin_dd(ServerProcess* process);
// Own transaction: rolled back on error, else committed (its result the error, its
// commit kept for the durable answer). The user's: rolled back and forgotten, with
// the rolled-back mark, for the codes of user_transaction_lost. State RESET_PROCESS.
void auto_commit(ServerProcess* process);
// Whether an error ends the connection's user transaction.
bool user_transaction_lost(int32_t code);

void do_login(ServerProcess* process, ServerConnectionInfo* info);
// LOGIN (login_request.cpp): the session block, the level, the ConnectReply as the
// process's answer. 0, -12208 for an administrator login below level 1, or a SysUsers
// read error with -12550 high.
Result32 ds_login_stat(ServerProcess* process);
// The 32-byte password field of a LOGIN of `length` bytes, or null when the option
// string's NUL or the field does not lie inside the image.
uint8_t* long_password_field(uint8_t* packet, uint32_t length);
// Zeroes both password fields of a LOGIN (those inside `length` bytes).
void wipe_login_passwords(uint8_t* packet, uint32_t length);
void do_describe_databases(ServerProcess* process);
void do_set_variable(ServerProcess* process);
void do_open_database(ServerProcess* process, ServerConnectionInfo* info);
void do_resize_result(ServerProcess* process, ServerConnectionInfo* info);
void do_dictionary_statement(ServerProcess* process, int code);

void do_next_page(ServerProcess* process);
// Processes of the same connection that use the database named at bytes 48-51 go to
// KILL_PROCESS with -12892, without answers, queued.
void prep_kill_depended_sp(ServerProcess* process);
bool is_sp_depended(const ServerProcess* process, int32_t database);

void do_blob(ServerProcess* process, ServerConnectionInfo* info);

}  // namespace qx
