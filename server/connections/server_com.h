// The data server's side of the network layer: its publications and accepts, one
// ServerConnectionInfo per slot, the completions that queue received requests and a
// connection's events, and the end of a connection's use by a client.
//
// Life of a slot:
//   accept posted (record as user data) -(client)-> accept_complete: record attached,
//   INIT_CONNECTION queued -> dispatch: process, first receive -> receive_complete:
//   request queued ... -> Drop_Connection / Cancel_Connection -> processes end ->
//   restart_connection: record detached, slot listening again (or cancelled).
//
// Invariants:
//  1. Every record the server made is on the record list until it is freed; a record
//     is attached to at most one slot, or is the user data of that slot's accept.
//  2. A connection's internal entry and its statement are each queued at most once;
//     Drop_Connection turns a queued one into DROP_CONNECTION instead of queueing.
//  3. Kinds 80-82 are dispatched only from entries the server made or converted
//     (`StatementEntry::server_made`); a received request clears the mark.
//  4. The logged-in mark is cleared whenever a slot gets a new client and by a failed
//     LOGIN; only a successful LOGIN sets it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/connections/connection_info.h"

namespace qx {

// The accept plan: one internal accept (publishes "mem" and "adm") and five external
// ones; further "mem" clients borrow external listeners.
inline constexpr int kInternalAccepts = 1;
inline constexpr int kExternalAccepts = 5;

Result32 InitServerCom();
void DeinitServerCom();
// Posts one accept (external 0 or 1) with a new record; -12596 without memory.
Result32 accept_connection(int32_t external);

// Net completions.
int accept_complete(int32_t connection, void* info, Result32 status, void* buffer, uint32_t length);
int receive_complete(int32_t connection, void* user_data, Result32 status, void* buffer,
                     uint32_t length);
// Posts the next receive into the connection's statement area unless it is dropped.
Result32 ready_to_receive(int32_t connection);

void restart_connection(int32_t connection);
void Cancel_Connection(int32_t connection);
void Drop_Connection(int32_t connection);
void set_cancel_code(int32_t connection, int32_t code);

int32_t ServiceCom();
Result32 DropRemoteConnections(int32_t exception);
void DropAllConnections();

// The records of the server that are alive (tests check none is left).
int32_t connection_records();

}  // namespace qx
