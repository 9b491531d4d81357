// What the SQL client keeps per DAL session beside the process record: the request
// queue (head in flight, FIFO), the 152-byte inline answer buffer, the count of
// postponed DESELECTs, the serial of the last request and the server of the session's
// first connection. Found by the process's slot and checked against its creation
// stamp, so a completion for a gone process finds nothing (rule 3 of
// requests/request_queue.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/object_names.h"

namespace qx {

struct DalProcess;
struct Communication;
struct StatementCache;
struct InsertCache;

inline constexpr size_t kInlineAnswerSize = 152;

struct ClientSession {
    DalProcess* process;
    uint32_t creation_time;
    Communication* head;
    Communication* tail;
    uint8_t answer[kInlineAnswerSize];
    int16_t postponed;
    uint32_t serial;  // of the last request made
    // The DBMS name of the session's first connection: the only server a missing OPEN
    // DBMS password may be filled in for with the session's own.
    char first_server[kObjectNameSize];
    // Where the dictionary link leaves the answer of a dictionary request (the OPEN
    // DATABASE block; the link's, never freed here).
    uint8_t* dictionary_answer;
    uint32_t dictionary_answer_length;
    // What the session's SELECTs were translated into (select/statement_cache.h).
    StatementCache* statements;
    // Its INSERTs' images (dml/insert_cache.h).
    InsertCache* inserts;
};

namespace client {

// The session's record, made when missing (null without memory).
ClientSession* client_session(DalProcess* process);
// The record when it exists, else null.
ClientSession* find_client_session(DalProcess* process);
// The live record of a slot with that creation stamp, else null.
ClientSession* session_of_slot(int16_t slot, uint32_t creation_time);
// Frees the record (its queue must be empty).
void drop_client_session(DalProcess* process);
// Frees every record (the client is uninstalled).
void drop_all_client_sessions();

}  // namespace client
}  // namespace qx
