// The statement queue: received requests and a connection's internal events waiting
// for dispatch, in two lists (input and working) that change roles when the working
// list runs dry, so entries that arrive while the working list drains wait for the
// next round.
//
// Invariants:
//  1. An entry is on at most one list, at most once; `on_list` names it (null: none).
//  2. The links are native fields of the entry, beside the image: header bytes 8-11
//     of a statement stay as received.
//  3. A role change moves no entry: every entry is taken exactly once or removed.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/core/server_global.h"

namespace qx {

// A queueable statement: a ServerProcess's statement area, or the internal entry of
// a connection (then `process` is null).
struct StatementEntry {
    StatementEntry* next;    // next on its list
    StatementList* on_list;  // the list it is on, null when not queued
    uint8_t* statement;      // the header (transport reserve at byte 0)
    ServerProcess* process;  // owner of the statement area
    uint32_t received;       // bytes of the last request received into it
    int32_t server_made;     // queued or converted by the server, not received
};

// Both lists empty, the first one the input list.
void init_statement_queue();

// Appends the entry to the input list with its connection index recorded (header
// bytes 16-19); an entry already queued (on either list: it has one link) is refused
// with the level-2 log line (-1). A received LOGIN not in the server's byte order is
// converted first (byte_swap_statement); when that fails its mark stays foreign and
// the dispatch answers it.
Result32 load_statement_queue(int32_t connection, StatementEntry* entry);

// The first entry of the working list, changing roles first when it is empty; null
// when both are empty.
StatementEntry* get_statement_queue_entry();

// Whether the entry is queued: the working list, then (after a role change) the
// other. The remove variant also takes it off; both return the entry or null.
StatementEntry* find_statement_queue_entry(StatementEntry* entry);
StatementEntry* remove_statement_queue_entry(StatementEntry* entry);

}  // namespace qx
