// The pages of a cursor and the release of its server cursor.
//
// Rules:
// 1. rp_add_result takes the page on every path: it is appended, or freed.
// 2. Pages that arrive over a connection are converted to this host's order and
//    localised (char and varchar through the alias's table, server blob references
//    stamped with the cursor's client id); pages built here are taken as they are.
// 3. Reaching end of data while holding a server cursor postpones its release.
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"

namespace qx::client {

// The paging state of a fresh or emptied cursor: kind 0, before the first row, no end
// of data, row 0, rows received -1, the row limit from $maxrows (else -1), no pages.
void rp_init(CursorRecord* cursor);
// Adds an arriving page of `length` bytes (connection null: built here). 0, or the
// code (-12579 a page whose rows pass its bytes, -10112), the page freed.
int16_t rp_add_result(CursorRecord* cursor, DbmsConnection* connection, uint8_t* page,
                      uint32_t length);
// Appends the page, cutting it at the row limit.
void rp_add_page(CursorRecord* cursor, ResultPage* page);
// Attaches the cursor to the connection's ring with the server cursor id (0 or no
// connection: detached).
void set_cursor_server(CursorRecord* cursor, uint32_t id, DbmsConnection* connection);
// End of data, rows received at least 0, detached.
void set_eod_cursor(CursorRecord* cursor);
// Releases the server cursor (postponed, or at once) or stops its lookup, then
// set_eod_cursor.
void kill_cursor_process(CursorRecord* cursor, int postpone);
// kill_cursor_process, then the pages, rows and descriptors go; the paging state is
// reset.
void deactivate_cursor(CursorRecord* cursor, int postpone);
// The same, keeping the descriptors, always postponing.
void set_empty_cursor(CursorRecord* cursor);
// Empties the variable; with postpone 0 the cursor it held releases its server cursor
// at once when it is finalised. 1, or 0 after the error was raised.
int deactivate_cursor_symbol(Symbol* symbol, DalObject* cursor, int postpone);
// Finds or declares the cursor variable ($cursor for an empty name) and deactivates it
// (postponed). 1, or 0 after the error was raised; *object is null.
int prepare_cursor(const char* name, Symbol** symbol, DalObject** object);
// $rowcnt := rows received, NULL while unknown.
void set_rowcnt(const CursorRecord* cursor);
// Every cursor attached to the connection: its server cursor's release postponed, end
// of data, detached.
void detach_cursors(DbmsConnection* connection);
// deselect_cursors: detach_cursors for every connection of the running session.
void deselect_cursors();
// The latest postponed DESELECT of the connection (removed), or 0.
uint32_t fetch_from_deselect_later(DbmsConnection* connection);
// Char and varchar values of the row through the alias's table; server blob
// references get the cursor's client id (big-endian) in bytes 8-11.
void localize_row(const CursorRecord* cursor, uint8_t* row);
// Frees a page record and its bytes.
void free_result_page(ResultPage* page);

}  // namespace qx::client
