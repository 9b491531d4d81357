// The answers that fill cursors and variables: result pages (type 4) and items
// (type 8), read for the head request of the session.
//
// Rules:
// 1. Every field read lies inside the answer's bytes: the description (48 + 40 per
//    column, offsets inside the row), the rows, each item; else -12579, class 3.
// 2. Once a page is handed to a cursor the request no longer owns the answer.
#pragma once

#include <cstdint>

namespace qx {
struct ClientSession;
struct Communication;
struct DalObject;
struct Symbol;
}

namespace qx::client {

// Page handling, cases 0-8 (the answer is not the inline buffer).
void page_answer(ClientSession* session, Communication* c);
// Kind 1: the answer goes to the output queue; kind 2: values assigned by name, cursor
// items prepared with their first page queued; byte 28 = 0 queues the continuation.
void items_answer(ClientSession* session, Communication* c);

}  // namespace qx::client
