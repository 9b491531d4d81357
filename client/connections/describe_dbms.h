// DESCRIBE DBMS (13), DESCRIBE OPEN DBMS (14) and DESCRIBE ZONES (through the extended
// DESCRIBE): result cursors, built here as one page or filled by a lookup.
//
// Rules:
// 1. The columns and rows are those of dbms_rows.h.
// 2. DESCRIBE DBMS cancels a running lookup, then lists: by a server lookup when
//    setting 11 is 1 or $dbmsprotocol is set (dbms_lookup.h, the cursor filled page by
//    page); the default DBMS alone when setting 11 is 2; else the servers of
//    "connect.def" (lines whose option \t is "Standard DAL" skipped), where an
//    unreadable file or no lines give a cursor without rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "values/row_layout.h"

namespace qx {
struct Symbol;
}

namespace qx::client {

intptr_t a_describe_dbms_stat(const char* text);
intptr_t a_describe_open_dbms_stat(const char* text);
intptr_t a_describe_zones_stat(const char* text);

// The DBMS name of a listed server: the server, ":" protocol (0x0400, when not
// empty), ":" brand (0x0800), ":" zone (0x1000), through to_identifier (0x0040); cut
// to 31 characters.
std::string make_dbms_name(uint16_t setting8, const char* server, const char* protocol, const char* brand,
                           const char* zone);
// Rewrites the text in place into a valid name.
void to_identifier(char* text);

// The statement's cursor made over the page (null: no rows), $rowcnt and $colcnt set.
// The variable, or null.
Symbol* describe_cursor(int32_t column_count, uint32_t row_length, ColumnDescriptor* descriptors,
                        int rows_present, uint8_t* page, uint32_t answer_size);

}  // namespace qx::client
