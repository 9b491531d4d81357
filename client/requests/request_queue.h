// The session's request queue: every statement sent to a data server is a
// Communication, queued first-in first-out with one request in flight (the head).
//
// States of the session (dal/process/dal_process.h):
//
//   1 running --perform_communication--> 2 waiting --receive_from_dataserver--> 3 ready
//       ^                                                                          |
//       +------------------------- process_result ---------------------------------+
//
// Rules:
// 1. Only the head is ever in flight; the next is sent when the previous answer has
//    been processed with flag 0.
// 2. The answer buffer of a request in flight is never freed: a request is removed
//    only after its completion, or after its network connection was closed (NetClose
//    ends every completion of it).
// 3. A completion carries the session's slot, creation stamp and the request's
//    serial; one for a gone session or for a request that is no longer the head is
//    ignored.
// 4. An answer is outside input: its reported length lies within the buffer, and
//    every field is read inside the bytes received (else -12579, class 3).
// 5. Records carry 0 at word 12 unless they hold references (then comms' image
//    base); no host address travels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ClientSession;
struct DalObject;
struct DalProcess;
struct DbmsConnection;
struct Symbol;

inline constexpr uint32_t kDefaultAnswerSize = 18424;
inline constexpr uint32_t kDefaultPageAnswerSize = 45560;
inline constexpr uint32_t kDefaultAbortTime = 1800;
inline constexpr size_t kSmallRecordSize = 52;
inline constexpr size_t kRefusalItemSize = 128;  // database!creator.name

// One queued request; zero-filled at creation, freed by remove_communication.
struct Communication {
    Communication* next;
    uint16_t dictionary;  // 1: over the dictionary link
    uint16_t line;        // source line of the statement
    uint16_t code;        // StatementCode
    uint16_t marker;      // 4 OPEN DATABASE, 5 CLOSE DATABASE, else 0
    int32_t result;       // set by the completion; 0 until an error is known
    uint32_t answer_length;
    uint8_t* statement;
    uint32_t statement_length;  // bytes handed to the transport
    uint8_t* answer;            // the session's inline buffer or an allocated one
    uint32_t answer_size;
    uint32_t client_id;  // of the alias the statement addresses, 0 none
    DbmsConnection* connection;
    Symbol* cursor;
    DalObject* cursor_object;
    uint8_t cursor_kind;               // the cursor object is counted by the request
    uint8_t has_inline_record;
    int16_t state_before;
    uint32_t serial;
    uint8_t inline_record[kSmallRecordSize];
    // A dictionary request's names for its refusals, whose answers carry codes only
    // (dictionary_requests.h).
    char taken_item[kRefusalItemSize];
    char object_item[kRefusalItemSize];
};

namespace client {

// A zero-filled request of the code with the current source line; inline_size > 0
// gives it an inline record of that many bytes (at most 52), length and code preset.
// Null without memory.
Communication* create_communication(uint8_t code, size_t inline_size);
// Appends the request to the session's queue.
void queue_communication(ClientSession* session, Communication* c);
// Queues the request: answer size 0 follows determine_result_size; the answer buffer
// (the inline one up to 152 bytes) and the header fields at 24, 32, 36 and 45. 1, or
// 0 when memory failed (the request and its statement freed, nothing raised).
int prepare_communication(ClientSession* session, Communication* c, uint32_t answer_size);
// Sends the head (rule 1); a failure raises class 2 and removes the request.
void perform_communication(ClientSession* session);
// Unlinks the head and frees what it owns (remove_communication).
void remove_communication(ClientSession* session);
// The key a completion carries (rule 3) and the session it names (null when gone or
// no longer at that request).
void* completion_key(const DalProcess* process, uint32_t serial);
ClientSession* session_of_key(void* key, uint32_t* serial);
// A new request serial.
uint32_t new_serial();
// The request layer's error report: primary 0 becomes -1, a positive one is negated;
// the secondary is the code's high half, 0 for a 16-bit code widened with its sign;
// line 0 the current line.
void network_error(uint16_t line, int16_t error_class, Result32 code, const char* text1,
                   const char* text2);

// Queues the statement for the connection and sends the head; 1 sent (the process
// waits), 0 after the error was raised. The record is the queue's on every path.
int send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                       Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind, uint8_t marker);
int int_send_to_dataserver(DbmsConnection* connection, uint8_t* record, uint32_t answer_size,
                           Symbol* cursor, DalObject* cursor_object, uint8_t cursor_kind,
                           uint8_t marker, uint32_t client_id);
// The answer of the head (flag 0 from the scheduler; 1 from a reset or a close: start
// nothing new). 1 after it.
int process_result(int flag);
// One wait step of a process in state 2. 1.
int give_up_time();
// Removes every queued request of the running session (a reset); a queued NEXT_PAGE
// first releases its cursor and the DESELECT it carries, synchronously.
void sync_cancel_communications();
// The network index of the head's connection, -1 without one.
int32_t current_connection_index();
// A close of the connection: its request in flight is completed with -12998, an
// answer ready is processed (flag 1), and every request still queued for it goes.
void finish_requests_of(DalProcess* process, DbmsConnection* connection);
// The session's aliases on the connection are dropped.
void drop_aliases_of(DalProcess* process, DbmsConnection* connection);
// The answer-size rule.
uint32_t determine_result_size(uint8_t code, uint32_t row_length);
// The header fields at 32, 36 and 45 from the session's variables and the cap.
void set_request_header(DalProcess* process, uint8_t* record, uint32_t abort_cap);

}  // namespace client
}  // namespace qx
