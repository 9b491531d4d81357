// The Net* API: the connection layer that the data server, the SQL client and the
// web gateway use. Connections are named by their 1-based index in the connection
// control table (connection_table.h); states are drawn in connection_control.h.
//
// Rules:
// 1. The layer carries requests without reading them: what a request may do before
//    its connection has logged in is decided by the data server's dispatch, which
//    finds its own record of the connection with NetGetInfo in every callback.
// 2. A read or write that cannot start on a server connection never fails the
//    caller: the connection goes to state 0 and NetService reports the code through
//    its callback, once.
// 3. Callbacks that must not run inside a completion (failures, kills, re-listens)
//    are deferred to the work list, which NetService runs.
// 4. Every wait (NetInform, NetReset, a reject, the synchronous NetOpen, GenConnect)
//    runs the service loop and ends at a deadline: server waits after
//    server_wait_limit_ms, client waits after the connect limit (option d-c). A wait
//    that runs out closes the channel before it returns ETIMEDOUT with the family of
//    the protocol.
// 5. Received records are bounded by the bytes received.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "comms/connections/connection_control.h"
#include "comms/hooks/wait_rules.h"

namespace qx {

// Server side.
Result32 NetInit(const char* name, const char* brand);
// Publishes under the server's own brand (my_brand).
Result32 set_published_name(const char* name);
Result32 NetAccept(int32_t external, NetCallback callback, void* user_data);
Result32 NetReceive(int32_t index, void* buffer, uint32_t size, NetCallback callback,
                    void* user_data, int32_t reserve);
Result32 NetReply(int32_t index, void* answer, uint32_t length, NetCallback callback,
                  void* user_data, int32_t reserve);
Result32 NetDrop(int32_t index, Result32 code, NetCallback callback, void* user_data);
Result32 NetCancel(int32_t index, Result32 code);
Result32 NetInform(int32_t index, int32_t kind, int32_t value, const char* text,
                   IdleFunction idle);
Result32 NetGetInfo(int32_t index, void** info);
Result32 NetPutInfo(int32_t index, void* info);
Result32 NetGetUser(int32_t index, void** user_data);

struct NetIterator {
    int32_t next;
};
void NetForEach(NetIterator* iterator);
// 1 and the next server connection (states 0-10) in index order, 0 at the end.
int32_t NetConnection(NetIterator* iterator, int32_t* index, void** user_data, void** info);
void NetExit();

// Client side.
Result32 NetOpen(int32_t* index, const char* protocol, const char* server_name,
                 const char* options, NetCallback callback, void* user_data);
Result32 NetOpenSync(int32_t* index, const char* protocol, const char* server_name,
                     const char* options);
Result32 NetSend(int32_t index, void* request, uint32_t length, void* answer,
                 uint32_t answer_size, NetCallback callback, void* user_data, int32_t reserve);
Result32 NetInterrupt(int32_t index, NetCallback callback, void* user_data);
Result32 NetReset(int32_t index, IdleFunction idle);
Result32 NetClose(int32_t index);

// Common.
int32_t NetService();
// NetService for a caller that waits in the process's wait (go_to_sleep) when it
// returns 0: a pass right after one that found work may leave its poll of the TCP
// sockets to that wait.
int32_t NetServiceBeforeWait();
// NetService for a caller that has just read the clock (`now`, which the TCP pass takes
// instead of reading its own) and, when `wait_follows`, waits as NetServiceBeforeWait's
// caller does.
int32_t NetServiceAt(uint32_t now, bool wait_follows);
const char* NetProtocol(int32_t index);
int32_t NetExternal(int32_t index);

// The limit of the server's waits (default 5000 ms); tests shorten it.
inline constexpr uint32_t kServerWaitLimitMs = 5000;
uint32_t server_wait_limit_ms();
void set_server_wait_limit_ms(uint32_t milliseconds);

}  // namespace qx
