// DESCRIBE DBMS (13), DESCRIBE OPEN DBMS (14) and DESCRIBE ZONES (through the extended
// DESCRIBE): result cursors built here as one page.
//
// Rules:
// 1. The columns follow session setting 8: 0x0080 names columns 11-16 "unused1" ..
//    "unused6", 0x0100 gives "options" the length of the others and leaves columns
//    11-16 empty (NULL); "unused6" is never filled.
// 2. Texts are cut to their column (31 characters, options 255); options added by
//    bits 0x2000, 0x4000 and 0x0080 only when absent and when they fit.
// 3. DESCRIBE DBMS reads the servers of "connect.def" (lines whose option \t is
//    "Standard DAL" skipped); an unreadable file or no lines give a cursor without rows.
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
