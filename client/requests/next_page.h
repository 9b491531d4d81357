// NEXT_PAGE and DESELECT requests for cursors (52-byte records built here).
#pragma once

#include <cstdint>

namespace qx {
struct DalObject;
struct DbmsConnection;
struct Symbol;
}

namespace qx::client {

inline constexpr uint8_t kNextPageSubCode = 2;

// Asks for the cursor's next page over its connection (its database, answer size and
// kind). 1 when the request was sent, else 0 (no server cursor, or the send failed).
// A DESCRIBE DBMS lookup cursor continues its lookup instead: 1 (the slice ends) while
// it goes on, 0 when it has ended.
int get_next_page_from_dataserver(Symbol* symbol, DalObject* cursor);
// Queues a NEXT_PAGE for the server id without sending it (the head goes first). 1
// queued, 0 without memory.
int get_next_page_later(Symbol* symbol, DalObject* cursor, DbmsConnection* connection, uint32_t id,
                        uint32_t client_id, uint32_t answer_size);
// Queues and sends a DESELECT of the server cursor; when that cannot be done (another
// session's connection, a failed send) the id is postponed.
void send_deselect_to_dataserver(DbmsConnection* connection, uint32_t id);

}  // namespace qx::client
