// The data server's record of one client connection slot (ServerConnectionInfo), with
// the login block of the connection (ConnectionSessionBlock, common/base/session_block.h).
// It lives only in memory (server heap, native pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/session_block.h"
#include "common/base/statement_header.h"
#include "server/statements/statement_queue.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// The statement kinds the server queues for a connection (bytes 46 of the entry).
inline constexpr uint8_t kInitConnection = 80;
inline constexpr uint8_t kDropConnection = 81;
inline constexpr uint8_t kStatCancel = 82;
inline constexpr uint32_t kInternalTimeLimit = 1800;  // seconds

inline constexpr uint32_t kStatementBufferSize = 66436;
// Refused logins after which a connection ends (its last refusal answered).
inline constexpr int32_t kMaxLoginRefusals = 3;
inline constexpr size_t kInternalEntryRoom = 240;

// A blob this connection created: only those may be written through it.
struct ConnectionBlob {
    ConnectionBlob* next;
    uint32_t database;
    uint32_t blob;
};

struct ServerConnectionInfo {
    StatementEntry statement;   // the statement area of the connection's ServerProcess;
                                // its image null before the connection has a process
    int32_t dropped;            // the connection was lost: received statements are not queued
    uint32_t buffer_size;       // of the statement area
    StatementEntry internal_entry;  // INIT_CONNECTION, DROP_CONNECTION, STAT_CANCEL
    alignas(8) uint8_t internal_image[statement_header::kHeaderSize + kInternalEntryRoom];
    int32_t cancel_code;        // not 0: the connection is cancelled instead of reused
    ConnectionSessionBlock session;
    int32_t logged_in;          // set by a successful LOGIN only
    int32_t refusals;           // refused LOGINs (and OPEN DATABASEs) of this client
    int32_t resize_pending;     // an open-database answer waits for RESIZE_RESULT
    uint8_t* kept_answer;       // that answer (server heap), its size and length
    size_t kept_size;
    uint32_t kept_length;
    char user_name[session_block::kUserNameSize + 1];  // texts handed out of the session
    char login_name[session_block::kNameSize + 1];
    char workstation[session_block::kUserNameSize + 1];
    char application[session_block::kUserNameSize + 1];
    ConnectionBlob* blobs;      // blobs created through this connection
    int32_t external;           // the kind of accept the record listens with (0 internal)
    uint32_t accepted_at;       // ticks when the slot's client was accepted
    ServerConnectionInfo* next_record;  // all records of the server (DeinitServerCom)
    ServerConnectionInfo* previous_record;
};

// The record of a connection, or null with the network layer's error.
ServerConnectionInfo* get_conn_info(int32_t connection, Result32* error);
// With block null: *session is the connection's session block; else copies the block
// over it. 0 or the network layer's error.
Result32 ComInfo(int32_t connection, ConnectionSessionBlock** session,
                 const ConnectionSessionBlock* block);
// The user transaction of a session block (255 none) and its setter.
TransactionHandle session_transaction(const ConnectionSessionBlock& session);
void set_session_transaction(ConnectionSessionBlock* session, TransactionHandle handle);

// Receives the connection's next requests into the process's statement area (null:
// none).
void Update_Connection_Query_Buffer(int32_t connection, ServerProcess* process);
// Whether the connection runs over "mem" (a client in this process).
bool IsLocal(int32_t connection);
int32_t ComZoneName();

// The blob list: remembers a blob the connection created (-12596 without memory),
// whether it did, and forgets them all.
Result32 remember_connection_blob(ServerConnectionInfo* info, uint32_t database, uint32_t blob);
bool connection_created_blob(const ServerConnectionInfo* info, uint32_t database, uint32_t blob);
void forget_connection_blobs(ServerConnectionInfo* info);

// Frees a kept open-database answer and clears the pending resize.
void forget_kept_answer(ServerConnectionInfo* info);

}  // namespace qx
