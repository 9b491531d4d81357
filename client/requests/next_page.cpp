/*
 * Builds NEXT_PAGE and DESELECT requests and puts them into the session's queue. A request is
 * performed at once only when it is the head; behind another one it waits its turn. A DESELECT
 * that cannot be queued, or whose send fails, is passed to send_deselect_later with its id, while
 * a failed page request is reported as 0.
 */
#include "client/requests/next_page.h"

#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_lookup.h"
#include "client/cursors/cursor_class.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "client/requests/sync_exchanges.h"
#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "values/dal_services.h"

namespace qx::client {

namespace {

namespace header = statement_header;

constexpr uint8_t kDeselectSubCode = 3;

// A 52-byte request of the code with the id at 48 (NEXT_PAGE) or 28 (DESELECT).
Communication* small_request(uint8_t code, DbmsConnection* connection, uint32_t client_id) {
    Communication* c = create_communication(code, kSmallRecordSize);
    if (c == nullptr) return nullptr;
    c->connection = connection;
    c->client_id = client_id;
    return c;
}

// The request takes its own reference to the cursor, so the object lasts until the page arrives.
// add_page in page_answers.cpp gives it back.
void attach_cursor(Communication* c, Symbol* symbol, DalObject* cursor, uint8_t kind) {
    c->cursor = symbol;
    if (cursor != nullptr) reference_object(cursor);
    c->cursor_object = cursor;
    c->cursor_kind = kind;
}

}  // namespace

int get_next_page_from_dataserver(Symbol* symbol, DalObject* object) {
    CursorRecord* cursor = cursor_of(object);
    DalProcess* p = current.process;
    // A DESCRIBE DBMS cursor fed by a lookup: the network runs, the lookup goes on,
    // and the statement runs again in a later slice.
    if (cursor != nullptr && cursor->lookup && cursor->server_id == 0) {
        NetService();
        if (!next_lookup(symbol, object)) return 0;
        vm::yield_process();
        return 1;
    }
    // A cursor can be paged only by the process that owns its connection, and only while it has a
    // server id.
    if (cursor == nullptr || cursor->connection == nullptr || cursor->server_id == 0 ||
        cursor->connection->process != p)
        return 0;
    ClientSession* s = client_session(p);
    Communication* c = s != nullptr ? small_request(kStmtNextPage, cursor->connection, cursor->client_id) : nullptr;
    if (c == nullptr) return 0;
    c->inline_record[header::kSubCode] = kNextPageSubCode;
    store_le32(c->inline_record + header::kBody, cursor->server_id);
    attach_cursor(c, symbol, object, cursor->kind);
    if (!prepare_communication(s, c, cursor->answer_size)) return 0;
    // Another request is ahead, so this one stays queued and counts as accepted.
    if (s->head != c) return 1;
    perform_communication(s);
    // A failed send takes the request off the queue. Only the pointer is compared, since the
    // request itself may be gone.
    return s->head == c ? 1 : 0;
}

int get_next_page_later(Symbol* symbol, DalObject* cursor, DbmsConnection* connection, uint32_t id,
                        uint32_t client_id, uint32_t answer_size) {
    ClientSession* s = client_session(current.process);
    Communication* c = s != nullptr ? small_request(kStmtNextPage, connection, client_id) : nullptr;
    if (c == nullptr) return 0;
    c->inline_record[header::kSubCode] = kNextPageSubCode;
    store_le32(c->inline_record + header::kBody, id);
    // Kind 0 leaves the choice to the answer: activate_network_cursor may then make the cursor
    // scrollable from its description.
    attach_cursor(c, symbol, cursor, 0);
    return prepare_communication(s, c, answer_size);
}

void send_deselect_to_dataserver(DbmsConnection* connection, uint32_t id) {
    if (connection == nullptr || id == 0) return;
    DalProcess* p = current.process;
    // A connection of another process gives no session here, hence no request, and the id is
    // postponed below.
    ClientSession* s = connection->process == p ? client_session(p) : nullptr;
    Communication* c = s != nullptr ? small_request(kStmtDeselect, connection, 0) : nullptr;
    if (c == nullptr) {
        send_deselect_later(connection, id);
        return;
    }
    c->inline_record[header::kSubCode] = kDeselectSubCode;
    store_le32(c->inline_record + header::kCursorId, id);
    if (!prepare_communication(s, c, kInlineAnswerSize)) {
        send_deselect_later(connection, id);
        return;
    }
    // Queued behind another request, which is enough; the id must not be postponed as well.
    if (s->head != c) return;
    perform_communication(s);
    // A failed send removed the request (its error raised): the id waits.
    if (s->head != c) send_deselect_later(connection, id);
}

}  // namespace qx::client
