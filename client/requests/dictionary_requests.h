// Requests for the data dictionary of an own-brand server (OPEN and CLOSE DATABASE,
// the DDL): queued like the others, executed over the connection's dictionary link,
// finished by its callback instead of process_result.
//
// Rules:
// 1. The callback runs with the interpreter's current session switched to the
//    request's, and the previous one restored on every path.
// 2. The answer the link hands back (the installed dictionary block of an OPEN
//    DATABASE) stays the link's.
// 3. The dictionary answers a refusal with its codes alone; the request's own names
//    become the item of a message that names an object: -601 names the name the
//    statement takes (a CREATE's new object, a RENAME's new name), the codes of an
//    unknown object and of a missing privilege the object the statement is about.
//    A client whose copy of the dictionary is older than the server's meets them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct DbmsConnection;
}

namespace qx::client {

// The names of rule 3, database!creator.name; null or empty: none.
struct RefusalItems {
    const char* taken = nullptr;
    const char* object = nullptr;
};

// Queues and sends the statement over the link (marker 4 or 5 recorded); the record is
// the queue's on every path. 1 sent (the process waits), 0 when it could not be queued.
int send_to_data_dictionary(DbmsConnection* connection, uint8_t* record, uint8_t marker,
                            const RefusalItems& items = {});
// Tests: sees every record send_to_data_dictionary is about to send (null: none).
using DictionaryRecordObserver = void (*)(const uint8_t* record, uint32_t length);
void set_dictionary_record_observer(DictionaryRecordObserver observer);
// The link's callback (user data: the completion key).
void receive_from_data_dictionary(void* user_data, Result32 result, int error_class, uint32_t length);
// Completes the head request at once with -12998 (class 2), through the dictionary
// callback for the kinds that travel the link, else as a data-server completion.
void cancel_callback();
// Whether a dictionary request waits for its answer (the wait step then serves the
// dictionary's answers).
bool dictionary_request_pending();
// Whether the statement code travels the dictionary link.
bool is_dictionary_code(uint16_t code);

}  // namespace qx::client
