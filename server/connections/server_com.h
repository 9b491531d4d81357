// The data server's side of the network layer: its publications and accepts, one
// ServerConnectionInfo per slot, the completions that queue received requests and a
// connection's events, and the end of a connection's use by a client.
//
// Life of a slot:
//   accept posted (record as user data) -(client)-> accept_complete: record attached,
//   INIT_CONNECTION queued, a spare accept posted in its place -> dispatch: process,
//   first receive -> receive_complete: request queued ... -> Drop_Connection /
//   Cancel_Connection -> processes end -> restart_connection: record detached, slot
//   listening again while its kind lacks spares, else cancelled and freed.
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
//  5. What clients do never stops the server from accepting: each kind keeps its
//     planned number of spare accepts posted while the records (open connections and
//     spare accepts) are fewer than the connection limit, and while the server has not
//     begun dropping its connections for the shut-down.
//  6. A client that has not completed LOGIN within the login time-out (setting
//     "Login Time-out", default 30 s, 0 none) is cancelled with -12990, and its slot
//     freed; clients in this process ("mem") have no time-out.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/connections/connection_info.h"

namespace qx {

// The accept plan: one internal accept (publishes "mem" and "adm") and five external
// ones, kept as spares (invariant 5); "mem" clients borrow external listeners when no
// internal one is left.
inline constexpr int kInternalAccepts = 1;
inline constexpr int kExternalAccepts = 5;
// The records the server holds at most: open connections and spare accepts.
inline constexpr int32_t kConnectionLimit = 1024;
inline constexpr int32_t kDefaultLoginTimeoutSeconds = 30;
// Ticks between two looks for clients past the login time-out.
inline constexpr uint32_t kLoginCheckInterval = 1000;

Result32 InitServerCom();
void DeinitServerCom();
// Posts one accept (external 0 or 1) with a new record; -12596 without memory.
Result32 accept_connection(int32_t external);
// The connection limit until communications close (kConnectionLimit unless set; a
// value below 1 puts it back).
void set_connection_limit(int32_t limit);
// Spare accepts of the kind posted now.
int32_t spare_accepts(int32_t external);
// The record's accept ended: with a client, its kind gets its spares back (invariant 5);
// a failed accept is not replaced.
void accept_ended(const ServerConnectionInfo* info, bool client);
// Whether the slot of a record whose client is gone listens again (invariant 5); it is
// then counted as a spare.
bool relisten_slot(const ServerConnectionInfo* info);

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

// NetService, then the login time-out (invariant 6); the work done. `now` is the tick
// the caller has just read (the pass reads no clock of its own); with `wait_follows`
// the caller waits in the process's wait when the pass reports nothing
// (NetServiceAt).
int32_t ServiceCom(uint32_t now, bool wait_follows = false);
Result32 DropRemoteConnections(int32_t exception);
void DropAllConnections();

// The records of the server that are alive (tests check none is left).
int32_t connection_records();

}  // namespace qx
