/*
 * Builds DESELECT and ROLLBACK records on the stack and runs them as blocking exchanges beside the
 * request queue. The callers set the codes and the cursor id; sync_send completes the header,
 * converts the byte order where needed and waits. The exchanges share the session's inline answer
 * buffer, so one has to end before the next begins. Cursor ids collect in a list per connection,
 * filled by send_deselect_later and drained by the service and rollback functions.
 */
#include "client/requests/sync_exchanges.h"

#include <algorithm>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/connections/login_exchange.h"
#include "client/cursors/result_pages.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/connections/net_api.h"
#include "dal/process/dal_process.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

namespace header = statement_header;

constexpr uint8_t kDeselectCode = 60;
constexpr uint8_t kDeselectSubCode = 3;
constexpr uint8_t kRollbackCode = 87;
constexpr size_t kRollbackLength = 51;

// Sends the record (length bytes, 8 reserved) and waits for the completion.
void sync_send(DbmsConnection* connection, uint8_t* record, uint32_t length) {
    DalProcess* p = current.process;
    ClientSession* s = client_session(p);
    // With no session or no network index it returns at once and raises nothing.
    if (s == nullptr || connection->net_index == 0) return;
    store_le32(record + header::kLength, length);
    store_le32(record + header::kAnswerSize, kInlineAnswerSize);
    set_request_header(p, record, connection->abort_time_cap);
    correct_reserve_for_sending(record);
    // The swap follows the header stores, which write little-endian values; a nonzero result drops
    // the send.
    if (connection->byte_swap && byte_swap_statement(record, length, 0, 0) != 0) return;
    // The completion receives the address of this local, so the function must not return after a
    // successful NetSend until done is set.
    SyncWait wait{};
    if (NetSend(connection->net_index, record, length, s->answer, kInlineAnswerSize, sync_complete,
                &wait, 1) != 0)
        return;
    while (!wait.done) give_up_time();  // reloads cc as every wait step of a session
}

}  // namespace

void sync_deselect(DbmsConnection* connection, uint32_t id) {
    uint8_t record[kSmallRecordSize] = {};
    record[header::kStatementCode] = kDeselectCode;
    record[header::kSubCode] = kDeselectSubCode;
    store_le32(record + header::kCursorId, id);
    sync_send(connection, record, kSmallRecordSize);
}

void sync_service_deselect_later(int32_t count) {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    int32_t sent = 0;
    for (DbmsConnection* c = p->connections; c != nullptr; c = c->next) {
        // The fetch has to lower postponed_count or the loop would not end. The limit is tested
        // before the fetch, so no id is taken and left unsent: count 3 over lists of 2 and 4 sends
        // 2, then 1, and leaves 3.
        while (c->postponed_count > 0) {
            if (count != 0 && sent >= count) return;
            sync_deselect(c, fetch_from_deselect_later(c));
            ++sent;
        }
    }
}

void sync_abort_transactions() {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    for (;;) {
        DbmsConnection* c = p->connections;
        while (c != nullptr && !c->transaction_open) c = c->next;
        if (c == nullptr) return;
        // Cleared before the send, so the loop ends even when sync_send returns early. The search
        // restarts at the list head, which keeps no connection pointer across the wait.
        c->transaction_open = 0;
        uint8_t record[kSmallRecordSize] = {};
        record[header::kStatementCode] = kRollbackCode;
        record[header::kSubCode] = 1;
        record[header::kBody] = kUnitRollback;
        record[header::kBody + 1] = kUnitSemicolon;
        record[header::kBody + 2] = kTokenEnd;
        // One postponed cursor id travels with the rollback.
        store_le32(record + header::kCursorId, fetch_from_deselect_later(c));
        sync_send(c, record, kRollbackLength);
    }
}

bool send_deselect_later(DbmsConnection* connection, uint32_t id) {
    if (connection == nullptr || id == 0) return true;
    if (connection->postponed_count == connection->postponed_capacity) {
        const int32_t capacity = connection->postponed_capacity == 0 ? kPostponedDeselects
                                                                     : connection->postponed_capacity * 2;
        auto* grown = static_cast<uint32_t*>(
            realloc_memory(connection->postponed, static_cast<size_t>(capacity) * sizeof(uint32_t)));
        // When growing fails, the old list and its capacity stay in place and the id is not
        // recorded.
        if (grown == nullptr) return false;
        connection->postponed = grown;
        connection->postponed_capacity = capacity;
    }
    connection->postponed[connection->postponed_count++] = id;
    if (ClientSession* s = find_client_session(connection->process)) ++s->postponed;
    return true;
}

}  // namespace qx::client
