// The synchronous exchanges of a session that is reset or stopped by an error: a
// record built here, sent with the session's inline answer buffer and waited for with
// give_up_time; the answer is not examined.
#pragma once

#include <cstdint>

namespace qx {
struct DbmsConnection;
}

namespace qx::client {

// A DESELECT (60, sub-code 3) of the server cursor id.
void sync_deselect(DbmsConnection* connection, uint32_t id);
// For each connection in list order, its postponed DESELECTs, latest first; count 0
// sends all, n stops after n.
void sync_service_deselect_later(int32_t count);
// ROLLBACK (87/1, 51 bytes) to every connection with an open transaction.
void sync_abort_transactions();
// Postpones a DESELECT of the connection (the list grows; nothing is dropped).
bool send_deselect_later(DbmsConnection* connection, uint32_t id);

}  // namespace qx::client
