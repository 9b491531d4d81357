// DESCRIBE DBMS by a server lookup: the network layer's lookup (GenLookup) collects
// the servers it finds into the process-wide lookup record, and the cursor that owns
// the record receives them page by page whenever it needs its next page.
//
// Rules:
// 1. One lookup runs in the process at a time (the network layer keeps one). The
//    record names the cursor that owns it; a new lookup takes the record over and the
//    previous owner ends at end of data with the rows it had received, so no cursor
//    ever reads another session's rows.
// 2. The completion only records (a row, the done mark); pages are made in next_lookup,
//    in the owner's session, the last one marked when the lookup is done.
// 3. A cursor that goes stops its own lookup (kill_cursor_process); stopping leaves
//    the record without owner before the network layer's final report comes in.
#pragma once

#include <cstdint>

#include "client/connections/dbms_rows.h"

namespace qx {
struct CursorRecord;
struct DalObject;
struct Symbol;
}  // namespace qx

namespace qx::client {

// The length of a lookup handed to GenLookup.
inline constexpr int32_t kLookupDuration = 1200;

// Takes the record for the cursor (a lookup cursor without rows, its columns laid out
// under setting8), with `first` as its first row when given, and starts GenLookup
// (protocol null or empty: all protocols). A start failure is kept in the record and
// raised by next_lookup.
void create_lookup(CursorRecord* cursor, uint16_t setting8, const char* protocol, const char* brand,
                   const char* options, const DbmsRow* first);
// Stops the running lookup when the cursor owns it (null: whatever cursor owns it).
// The owner loses its lookup flag and is at end of data.
void cancel_lookup(CursorRecord* cursor);
// GenLookup's completion: a server found, or (no server) the end of the lookup.
void found_dbms(const char* protocol, const char* server, const char* brand, const char* options);
// The next step of the cursor's lookup: 1 while it goes on (a page handed over, or
// nothing found yet), 0 when the cursor has no lookup left (ended, taken over, or
// failed: its error raised with class 1).
int next_lookup(Symbol* symbol, DalObject* cursor);

}  // namespace qx::client
