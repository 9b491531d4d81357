/*
 * Keeps a list of server requests per session and sends them one at a time. A request gets an
 * answer buffer and joins the tail; if that makes it the head it goes out at once, otherwise
 * process_result sends it after those before it. The network completion just stores status and
 * length in the head and marks the process; process_result then reads the answer, removes the head
 * and sends the next. A request owns its record and answer, except for buffers embedded in the
 * request or session. Much of the code acts on current.process, which must be the process
 * concerned.
 */
#include "client/requests/request_queue.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/connections/login_exchange.h"
#include "client/connections/session_values.h"
#include "client/aliases/database_aliases.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/requests/client_session.h"
#include "client/requests/dictionary_requests.h"
#include "client/requests/page_answers.h"
#include "client/requests/sync_exchanges.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/connections/net_api.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/deferred_frees.h"
#include "dal/process/process_table.h"
#include "dal/scheduler/process_states.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/conversion_control.h"
#include "values/dal_services.h"
#include "values/unicode/conversion_table.h"

namespace qx::client {

namespace {

namespace header = statement_header;
namespace sa = server_answer;

// Offsets of the 16-bit fields in a type-2 answer. The two text fields count from kTextBase: a
// value of 10 points to byte 50.
constexpr size_t kType2Line = 24;
constexpr size_t kType2Primary = 26;
constexpr size_t kType2Secondary = 28;
constexpr size_t kType2Text1 = 34;
constexpr size_t kType2Text2 = 36;
constexpr size_t kTextBase = 40;
constexpr size_t kTextRoom = 256;
constexpr uint16_t kOpenDatabaseMarker = 4;
constexpr uint16_t kCloseDatabaseMarker = 5;
constexpr uint16_t kAddUserCode = 48;
constexpr uint16_t kAlterUserCode = 49;

// Last serial handed out. It is incremented before use, so the first request sent gets 1, while an
// unsent one still has the 0 of its zeroed allocation.
uint32_t next_serial = 0;

// The session of a slot (the clone: -1) whatever its stamp; the serial decides.
ClientSession* session_at(int16_t slot) {
    DalProcess* live = nullptr;
    if (slot == -1) live = proc_clone.process;
    else if (slot >= 0 && slot < maximum_processes && process != nullptr) live = process[slot];
    return live != nullptr ? find_client_session(live) : nullptr;
}

// Rule 3.
int receive_from_dataserver(int32_t, void* user_data, Result32 status, void*, uint32_t length) {
    uint32_t serial = 0;
    ClientSession* s = session_of_key(user_data, &serial);
    // A late completion, whose request has been removed or replaced, finds no session or a head
    // with another serial and is dropped without touching the process state.
    if (s == nullptr || s->head == nullptr || s->head->serial != serial) return 0;
    s->head->result = status;
    s->head->answer_length = length;
    s->process->state = kProcessAnswerReady;
    return 0;
}

// The session has one embedded answer buffer. It is session memory, so it is neither freed with a
// request nor given to a cursor as a page.
bool is_inline_answer(const ClientSession* s, const Communication* c) {
    return c->answer == s->answer;
}

DatabaseAlias* alias_of(DalProcess* p, uint32_t client_id) {
    return find_database_by_client_id(p, client_id);
}

// An inline record is part of the Communication and goes with it, so just the pointer is cleared.
// Other records are freed with p as the current process, which is put back afterwards.
void free_statement(DalProcess* p, Communication* c) {
    if (c->statement == nullptr || c->has_inline_record) {
        c->statement = nullptr;
        return;
    }
    // ADD and ALTER USER carry passwords.
    if (c->code == kAddUserCode || c->code == kAlterUserCode) explicit_bzero(c->statement, c->statement_length);
    const DalProcess* saved = current.process;
    current.process = p;
    vm::free_stat(c->statement);
    current.process = const_cast<DalProcess*>(saved);
    c->statement = nullptr;
}

// Frees the request and what it still owns (its answer only when not in flight).
void free_communication(ClientSession* s, Communication* c) {
    free_statement(s->process, c);
    if (c->answer != nullptr && !is_inline_answer(s, c)) free_memory(c->answer);
    if (c->cursor_object != nullptr) dereference_object(c->cursor_object);
    free_memory(c);
}

// Preset of an answer buffer: -12580 at 16, type 21, class byte 12 = 2.
void preset_answer(uint8_t* answer) {
    std::memset(answer, 0, sa::kHeaderSize);
    store_le32(answer + sa::kError, static_cast<uint32_t>(make_result(kNoServerReply)));
    answer[sa::kType] = sa::kResNoData;
    answer[12] = static_cast<uint8_t>(kErrorClassNetwork);
}

// Tells whether a request may take along a server cursor waiting to be closed: without own_brand
// any statement may, otherwise codes 57, 61, 62 and 63.
bool carries_deselect(const DbmsConnection* c, uint16_t code) {
    if (!c->own_brand) return true;
    return code == 57 || code == 61 || code == 62 || code == 63;
}

int32_t answer_type(const uint8_t* answer) {
    return answer[sa::kType] != 0 ? answer[sa::kType] : answer[sa::kUnused23];
}

// A text of a type-2 answer: at 40 + offset, NUL-terminated inside the bytes.
void answer_text(const uint8_t* answer, uint32_t length, size_t offset_at, char* out) {
    out[0] = '\0';
    const size_t at = kTextBase + load_le16(answer + offset_at);
    // Offset 0 stands for no text. A text without a terminator inside the answer is dropped whole;
    // a terminated one is cut to 255 bytes.
    if (load_le16(answer + offset_at) == 0 || at >= length) return;
    const size_t n = strnlen(reinterpret_cast<const char*>(answer + at), length - at);
    if (at + n >= length) return;  // no terminator inside the answer
    const size_t kept = std::min(n, kTextRoom - 1);
    std::memcpy(out, answer + at, kept);
    out[kept] = '\0';
}

// OPEN DATABASE answered by a data server (type 6).
void opened_database(DalProcess* p, Communication* c, const uint8_t* answer) {
    DatabaseAlias* alias = alias_of(p, c->client_id);
    if (alias == nullptr) {
        network_error(c->line, kErrorClassClient, kUnknownAliasResult, nullptr, nullptr);
        return;
    }
    alias->server_database_id = load_le32(answer + 24);
    set_default_database(alias);
    // The table goes because the alias's character set may be replaced just below.
    if (alias->conversion_table != nullptr) {
        ReleaseConversionTable(alias->conversion_table);
        alias->conversion_table = nullptr;
    }
    alias->resolved = 0;
    if (c->connection->charset[0] != '\0') {
        const size_t n = std::strlen(c->connection->charset) + 1;
        // The new text is allocated before the old one is freed, so when memory runs out the alias
        // keeps its former character set.
        if (char* text = static_cast<char*>(alloc_memory(n))) {
            std::memcpy(text, c->connection->charset, n);
            free_memory(alias->character_set);
            alias->character_set = text;
        }
    }
}

// Steps 2 and 3 of process_result for the head's answer.
void interpret_answer(ClientSession* s, Communication* c) {
    DalProcess* p = s->process;
    if (c->result != 0) {
        network_error(c->line, kErrorClassNetwork, c->result, nullptr, nullptr);
        return;
    }
    uint8_t* answer = c->answer;
    const uint32_t length = c->answer_length;
    const Result32 weird = make_result(kBadServerReply);
    // Checked before the swap and before any field is read, since the length comes from the
    // completion: at least a header, at most the size of the buffer.
    if (length < sa::kHeaderSize || length > c->answer_size) {
        network_error(c->line, kErrorClassServer, weird, nullptr, nullptr);
        return;
    }
    // Swapping must precede the first load, as the fields below are read as little-endian.
    if (c->connection->byte_swap && byte_swap_result(answer, length) != 0) {
        network_error(c->line, kErrorClassServer, weird, nullptr, nullptr);
        return;
    }
    // Handled ahead of the error check, whose return would otherwise leave the connection marked
    // as in a transaction after a rollback.
    if (answer[sa::kRolledBack]) c->connection->transaction_open = 0;
    const Result32 error = static_cast<Result32>(load_le32(answer + sa::kError));
    const int32_t type = answer_type(answer);
    // A server's error is the request's: reported at the line of the statement that
    // sent it, not at the line the session has run on to while the answer came.
    if (error != 0) {
        c->result = error;
        network_error(c->line, kErrorClassServer, error, nullptr, nullptr);
        // A page that describes its cursor still makes it.
        if (type == sa::kResPage && length >= 32 && load_le32(answer + sa::kPageDescription) != 0 &&
            !is_inline_answer(s, c))
            page_answer(s, c);
        return;
    }
    // Guards fields behind the header: needs(28) covers a 4-byte value at offset 24. It reports a
    // short answer itself, so the caller just returns.
    auto needs = [&](uint32_t bytes) {
        if (length >= bytes) return true;
        network_error(c->line, kErrorClassServer, weird, nullptr, nullptr);
        return false;
    };
    switch (type) {
        case sa::kResResult: {
            if (!needs(28)) return;
            const Result32 result = static_cast<Result32>(load_le32(answer + 24));
            // Kept in the request because remove_communication decides by it whether to drop an
            // alias or clear transaction_open.
            c->result = result;
            if (result != 0) network_error(c->line, kErrorClassServer, result, nullptr, nullptr);
            return;
        }
        case sa::kResError: {
            if (!needs(kTextBase)) return;
            const Result32 result = make_result(static_cast<ResultCode>(load_le16(answer + kType2Primary)),
                                                static_cast<ResultCode>(load_le16(answer + kType2Secondary)));
            c->result = result;
            if (result == 0) return;
            char text1[kTextRoom];
            char text2[kTextRoom];
            answer_text(answer, length, kType2Text1, text1);
            answer_text(answer, length, kType2Text2, text2);
            const uint16_t line = load_le16(answer + kType2Line);
            // The server's line wins if it sent one; 0 falls back on the line where the request
            // was made.
            network_error(line != 0 ? line : c->line, kErrorClassServer, result,
                          text1[0] != '\0' ? text1 : nullptr, text2[0] != '\0' ? text2 : nullptr);
            return;
        }
        case sa::kResCount:
            if (!needs(28)) return;
            set_rows_affected(p, load_le32(answer + 24));
            return;
        case sa::kResOpenDb:
            if (!needs(28)) return;
            opened_database(p, c, answer);
            return;
        case sa::kResNoData:
            return;
        case sa::kResPage:
            // A page can pass to a cursor together with its memory. The session's embedded buffer
            // cannot be given away, so a page in it is refused.
            if (is_inline_answer(s, c)) {
                c->result = weird;
                network_error(c->line, kErrorClassServer, weird, nullptr, nullptr);
                return;
            }
            // An INSERT with RETURNING answers with its row instead of a count.
            if (c->code == kStmtInsert && length >= sa::kPageRows)
                set_rows_affected(p, load_le16(answer + sa::kPageRowCount));
            page_answer(s, c);
            return;
        case sa::kResItems:
            items_answer(s, c);
            return;
        default:
            // The unexpected type becomes the secondary code. In the report below, 52957 is 65536
            // - 12579, the low 16 bits of -12579, and the type fills the upper half.
            c->result = make_result(kBadServerReply, static_cast<ResultCode>(type));
            network_error(c->line, kErrorClassServer,
                          static_cast<Result32>((static_cast<uint32_t>(type) << 16) | 52957u), nullptr,
                          nullptr);
            return;
    }
}

int32_t integer_or(Literal** slot, int32_t fallback) {
    int32_t v;
    return system_integer(slot, &v) ? v : fallback;
}

}  // namespace

// Packs slot + 1 into the upper 32 bits and the serial into the lower: slot 2 with serial 7 gives
// 0x300000007. Adding 1 turns the clone's slot -1 into 0. Pointers must have 64 bits.
void* completion_key(const DalProcess* p, uint32_t serial) {
    return reinterpret_cast<void*>((static_cast<uintptr_t>(static_cast<uint32_t>(p->slot + 1)) << 32) | serial);
}

// Reverses completion_key: 0x300000007 gives serial 7 and slot 3 - 1 = 2. The serial is set even
// when null is returned; comparing it with the head's is left to the caller.
ClientSession* session_of_key(void* key, uint32_t* serial) {
    const auto bits = reinterpret_cast<uintptr_t>(key);
    *serial = static_cast<uint32_t>(bits);
    return session_at(static_cast<int16_t>(static_cast<int32_t>(bits >> 32) - 1));
}

uint32_t new_serial() {
    return ++next_serial;
}

// Unlinks the head and frees what it owns.
void remove_communication(ClientSession* s) {
    Communication* c = s->head;
    if (c == nullptr) return;
    // Unlinked first, so the calls below already see the next request as the head; c stays valid
    // until free_communication.
    s->head = c->next;
    if (s->head == nullptr) s->tail = nullptr;
    DalProcess* p = s->process;
    if (c->connection != nullptr) {
        // A failed BEGIN must not leave the connection marked as in a transaction.
        if (c->code == kStatementBegin && c->result != 0) c->connection->transaction_open = 0;
    }
    // A cursor still waiting for this answer gets none.
    if (CursorRecord* cursor = cursor_of(c->cursor_object)) set_eod_cursor(cursor);
    // The alias goes after a successful CLOSE or a failed OPEN; in the two opposite cases it
    // stays.
    if ((c->marker == kCloseDatabaseMarker && c->result == 0) ||
        (c->marker == kOpenDatabaseMarker && c->result != 0)) {
        if (DatabaseAlias* alias = alias_of(p, c->client_id)) drop_database_alias(p, alias);
    }
    free_communication(s, c);
}

// The request layer's error report: the primary 0 becomes -1, a positive one is negated.
void network_error(uint16_t line, int16_t error_class, Result32 code, const char* text1,
                   const char* text2) {
    ResultCode primary = result_primary(code);
    // A code widened from 16 bits carries no secondary: its high half is the sign.
    const bool widened = code == static_cast<Result32>(primary);
    // 913 with 5 in the upper half is reported as -913, secondary 5. A plain -12579 has just sign
    // bits there, so its secondary is 0.
    if (primary == 0) primary = -1;
    else if (primary > 0) primary = static_cast<ResultCode>(-primary);
    vm::i_on_runtime_error(primary, widened ? 0 : result_secondary(code),
                           line != 0 ? line : vm::i_determine_line_nr(), error_class, text1, text2, nullptr);
}

// Sends the head (rule 1); on failure the error is raised and the request removed.
void perform_communication(ClientSession* s) {
    Communication* c = s->head;
    DalProcess* p = s->process;
    // Saved before pausing, so that a failed send can put the state back.
    c->state_before = p->state;
    vm::pause_process();
    uint8_t* record = c->statement;
    DbmsConnection* connection = c->connection;
    // The pending default database travels with one request and is then cleared, so later requests
    // do not repeat it.
    store_le32(record + header::kSpare40, connection->pending_default_database);
    connection->pending_default_database = 0;
    // An unused cursor field carries a server cursor that waits to be closed, saving a request of
    // its own. A field already in use is left alone.
    if (load_le32(record + header::kCursorId) == 0 && carries_deselect(connection, c->code))
        store_le32(record + header::kCursorId, fetch_from_deselect_later(connection));
    correct_reserve_for_sending(record);
    Result32 status = 0;
    // Swapping comes last, because the header fields above are stored as little-endian.
    if (connection->byte_swap) status = byte_swap_statement(record, c->statement_length, 0, 0);
    preset_answer(c->answer);
    // The serial must be in the head before NetSend, since receive_from_dataserver compares it
    // with the one in the key.
    c->serial = new_serial();
    s->serial = c->serial;
    if (status == 0)
        status = NetSend(connection->net_index, record, c->statement_length, c->answer, c->answer_size,
                         receive_from_dataserver, completion_key(p, c->serial), 1);
    if (status == 0) return;
    // The record was corrected for sending; the request goes with it.
    c->result = status;
    // Copied out because remove_communication frees c.
    const int16_t before = c->state_before;
    network_error(c->line, kErrorClassNetwork, status, nullptr, nullptr);
    remove_communication(s);
    if (p->state == kProcessWaiting) p->state = before;
}

// A time limit already in the record goes before the process's aborttime. A nonzero cap then
// lowers it or stands in for a missing one: limit 100 with cap 60 gives 60, and so does no limit.
// With neither, kDefaultAbortTime applies.
void set_request_header(DalProcess* p, uint8_t* record, uint32_t cap) {
    store_le32(record + header::kLockWaitLimit, static_cast<uint32_t>(integer_or(p->system.locktimeout, -1)));
    uint32_t abort = load_le32(record + header::kTimeLimit);
    if (abort == 0) abort = static_cast<uint32_t>(std::max(0, integer_or(p->system.aborttime, 0)));
    if (cap != 0 && (abort == 0 || abort > cap)) abort = cap;
    if (abort == 0) abort = kDefaultAbortTime;
    store_le32(record + header::kTimeLimit, abort);
    record[header::kRowLocking] = integer_or(p->system.rowlocking, 0) == 1 ? 1 : 0;
}

// Returns a zeroed request, or null when memory is short. With inline_size 0 the caller must set
// statement and its length; otherwise the embedded record is used, cut to kSmallRecordSize.
Communication* create_communication(uint8_t code, size_t inline_size) {
    auto* c = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
    if (c == nullptr) return nullptr;
    c->line = vm::i_determine_line_nr();
    c->code = code;
    if (inline_size > 0) {
        c->has_inline_record = 1;
        c->statement = c->inline_record;
        c->statement_length = static_cast<uint32_t>(std::min(inline_size, kSmallRecordSize));
        store_le32(c->inline_record + header::kLength, c->statement_length);
        c->inline_record[header::kStatementCode] = code;
    }
    return c;
}

// Head and tail are null together, so with no tail c becomes the head as well.
void queue_communication(ClientSession* s, Communication* c) {
    c->next = nullptr;
    if (s->tail != nullptr) s->tail->next = c;
    else s->head = c;
    s->tail = c;
}

// Takes c over: on failure it is freed with its record and 0 is returned, so the caller must not
// touch it again.
int prepare_communication(ClientSession* s, Communication* c, uint32_t answer_size) {
    if (c->connection == nullptr || c->statement == nullptr) {
        free_communication(s, c);
        return 0;
    }
    uint8_t* record = c->statement;
    if (answer_size == 0) answer_size = determine_result_size(static_cast<uint8_t>(c->code), 0);
    c->answer_size = answer_size;
    bool inline_taken = false;
    // Queued requests hold on to their buffers, so the embedded one serves a single request at a
    // time; a second small one gets its own memory.
    for (const Communication* q = s->head; q != nullptr; q = q->next) inline_taken = inline_taken || is_inline_answer(s, q);
    if (answer_size <= kInlineAnswerSize && !inline_taken) {
        c->answer = s->answer;
    } else {
        // At least a header is allocated, since preset_answer writes that much whatever size was
        // asked for.
        c->answer = static_cast<uint8_t*>(alloc_memory(std::max<size_t>(answer_size, sa::kHeaderSize)));
        if (c->answer == nullptr) {
            free_communication(s, c);
            return 0;
        }
    }
    store_le32(record + header::kAnswerSize, answer_size);
    set_request_header(s->process, record, c->connection->abort_time_cap);
    if (CursorRecord* cursor = cursor_of(c->cursor_object)) cursor->answer_size = answer_size;
    queue_communication(s, c);
    return 1;
}

// Takes ownership of the record on every path. Returns 1 when the request was sent or waits behind
// others, 0 when it was dropped.
int int_send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                           Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind,
                           uint8_t marker, uint32_t client_id) {
    DalProcess* p = current.process;
    ClientSession* s = client_session(p);
    Communication* c = s != nullptr && connection != nullptr ? create_communication(record[header::kStatementCode], 0)
                                                             : nullptr;
    if (c == nullptr) {
        // Allocation failures drop the request silently.
        vm::free_stat(record);
        return 0;
    }
    // Just the two markers that remove_communication acts on are kept.
    c->marker = (marker == kOpenDatabaseMarker || marker == kCloseDatabaseMarker) ? marker : 0;
    c->statement = record;
    c->statement_length = load_le32(record + header::kLength);
    c->client_id = client_id;
    c->connection = connection;
    c->cursor = cursor;
    // This reference is given back by free_communication.
    if (cursor_object != nullptr) reference_object(cursor_object);
    c->cursor_object = cursor_object;
    c->cursor_kind = cursor_kind;
    if (!prepare_communication(s, c, answer_size)) return 0;
    if (s->head != c) return 1;
    perform_communication(s);
    // perform_communication returns nothing; a failed send shows by c no longer being the head.
    return s->head == c ? 1 : 0;
}

int send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                       Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind, uint8_t marker) {
    DalProcess* p = current.process;
    // The query's own database goes before the default alias; with neither, the client id is 0.
    DatabaseAlias* alias = current.query_database != nullptr ? current.query_database : p->default_alias;
    return int_send_to_dataserver(connection, record, answer_size, cursor, cursor_object, cursor_kind,
                                  marker, alias != nullptr ? alias->client_id : 0);
}

// Flag 0 goes on with the queue; finish_requests_of passes 1 to have an answer handled without
// sending anything more.
int process_result(int flag) {
    DalProcess* p = current.process;
    if (p == nullptr) return 0;
    vm::service_free_later(p);
    ClientSession* s = find_client_session(p);
    if (s != nullptr && s->head != nullptr && s->head->answer != nullptr && s->head->statement != nullptr) {
        interpret_answer(s, s->head);
        remove_communication(s);
    }
    // Reset before the next send, because perform_communication saves this state as the one to
    // restore on failure.
    if (p->state == kProcessAnswerReady) p->state = kProcessRunning;
    if (flag == 0 && s != nullptr) {
        // Postponed closes get a request of their own only when the queue is empty, as a queued
        // request may carry one along.
        if (s->head != nullptr) perform_communication(s);
        else if (s->postponed > 0) sync_service_deselect_later(1);
    }
    if (p->state == kProcessIdle) vm::abort_process();
    return 1;
}

int give_up_time() {
    DalProcess* p = current.process;
    wait_step();
    // The global cc is set again after the wait, so work continues with this process's formats.
    if (p != nullptr) cc = p->formats;
    return 1;
}

void sync_cancel_communications() {
    DalProcess* p = current.process;
    ClientSession* s = find_client_session(p);
    if (s == nullptr) return;
    // Rule 2: an answer still on its way is waited for first.
    while (p->state == kProcessWaiting && s->head != nullptr) give_up_time();
    while (Communication* c = s->head) {
        if (c->code == kStmtNextPage && c->connection != nullptr && c->statement != nullptr) {
            // The page will not be read: its server cursor and the one it carries go.
            const uint32_t own = load_le32(c->statement + header::kBody);
            const uint32_t carried = load_le32(c->statement + header::kCursorId);
            if (CursorRecord* cursor = cursor_of(c->cursor_object)) set_cursor_server(cursor, 0, nullptr);
            if (own != 0) sync_deselect(c->connection, own);
            if (carried != 0) sync_deselect(c->connection, carried);
        }
        remove_communication(s);
    }
}

int32_t current_connection_index() {
    ClientSession* s = find_client_session(current.process);
    if (s == nullptr || s->head == nullptr || s->head->connection == nullptr) return -1;
    return s->head->connection->net_index;
}

// Clears what p still has on this connection. p need not be the current process: it is made
// current for the calls below, and the former one is restored at the end.
void finish_requests_of(DalProcess* p, DbmsConnection* connection) {
    ClientSession* s = find_client_session(p);
    if (s == nullptr) return;
    DalProcess* saved = current.process;
    current.process = p;
    if (s->head != nullptr && s->head->connection == connection && p->state == kProcessWaiting) {
        // The network connection is closed: no completion comes any more (rule 2).
        cancel_callback();
    }
    // An answer that has already arrived is still processed, but flag 1 keeps the next request
    // from going out during the clean-up.
    if (p->state == kProcessAnswerReady && s->head != nullptr && s->head->connection == connection)
        process_result(1);
    // Requests still queued for the connection cannot travel any more.
    Communication** at = &s->head;
    // Here at is the link leading to c, so the head and inner entries are unlinked alike: removing
    // B from A, B, C makes A's next C. A head still being waited for is skipped.
    while (*at != nullptr) {
        Communication* c = *at;
        if (c->connection != connection || (c == s->head && p->state == kProcessWaiting)) {
            at = &c->next;
            continue;
        }
        *at = c->next;
        // The list has no back links, so a new tail is found by walking from the head; an emptied
        // list leaves it null.
        if (s->tail == c) {
            s->tail = nullptr;
            for (Communication* t = s->head; t != nullptr; t = t->next) s->tail = t;
        }
        c->next = nullptr;
        free_communication(s, c);
    }
    current.process = saved;
}

void drop_aliases_of(DalProcess* p, DbmsConnection* connection) {
    drop_all_database_aliases(p, connection);
}

// Gives the answer size for a statement code and a row size r, where r = 0 selects a default.
uint32_t determine_result_size(uint8_t code, uint32_t r) {
    DalProcess* p = current.process;
    // Bound for a compressed row, rounded down to a multiple of 4: 200 gives 12 + 200 + 47 = 259,
    // hence 256.
    auto compressed_bound = [](uint32_t row) { return (row / 16 + row + 47) / 4 * 4; };
    switch (code) {
        case 57: {
            if (r == 0) return kDefaultPageAnswerSize;
            if (r > 100) r = compressed_bound(r);
            int32_t rows = 120;
            int32_t v;
            // rowsperpage replaces the 120, and maxrows can only lower the result: 500 and 20 give
            // 20 rows. Values below 1 are ignored.
            if (p != nullptr && system_integer(p->system.rowsperpage, &v) && v > 0) rows = v;
            if (p != nullptr && system_integer(p->system.maxrows, &v) && v > 0 && v < rows) rows = v;
            uint64_t f = static_cast<uint64_t>(r) + 40;
            // A page of several rows is capped at 87800, but a single row beyond that keeps its
            // full size, so one row still fits.
            if (f <= 87799) f = std::min<uint64_t>(static_cast<uint64_t>(r) * static_cast<uint64_t>(rows) + 40, 87800);
            if (f < 22300) f = 22300;
            // With r = 50 and 120 rows, 6040 is raised to 22300; adding 10463 gives 32763, rounded
            // down to 32640, and the result is 32632.
            return static_cast<uint32_t>(((f + 10463) / 128 * 128) - 8);
        }
        case 61:
        case 62:
            return kDefaultAnswerSize;
        case 63: {
            if (r == 0) return kDefaultAnswerSize;
            // Room for one row plus 440 bytes, used only above 18423: r = 20000 gives 21296 + 440
            // = 21736, while r = 100 gets the default.
            const uint64_t size = static_cast<uint64_t>(r > 100 ? compressed_bound(r) : r) + 440;
            return size > 18423 ? static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)) : kDefaultAnswerSize;
        }
        default:
            return kDefaultAnswerSize;
    }
}

}  // namespace qx::client
