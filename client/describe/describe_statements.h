// DESCRIBE DATABASES (15), OPEN DATABASES (16), TABLES (17), COLUMNS (18), PRIVILEGES
// (through the extended DESCRIBE), COLUMN PRIVILEGES (20) and LINKSETS (21): each
// defines its result columns and hands a Cursor to the statement's cursor variable
// ($rowcnt and $colcnt set).
//
// Rules:
// 1. The columns of DESCRIBE DATABASES follow bits 0-1 of session setting 1 (0 "name";
//    1 "id", "name"; 2 "name", "access"; 3 all three); bit 3 adds "name" to OPEN
//    DATABASES; bit 2 lets DESCRIBE TABLES show the system's objects.
// 2. DESCRIBE DATABASES asks the data server: the Cursor is made without rows first
//    and the answer's pages fill it; when the request cannot be sent the cursor
//    variable is reset. A LOCATION written is read and not used.
// 3. Rows built here lie in one local page (40-byte header, rows zero-filled); a
//    varchar is set by set_varchar. The dictionary's own pages and descriptors are
//    copied into the client's memory before the Cursor takes them.
// 4. A foreign-brand connection is returned (the statement travels as text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/row_layout.h"

namespace qx {
struct DatabaseAlias;
}

namespace qx::client {

intptr_t a_describe_databases_stat(const char* text);
intptr_t a_describe_open_databases_stat(const char* text);
intptr_t a_describe_tables_stat(const char* text);
intptr_t a_describe_columns_stat(const char* text);
intptr_t a_describe_linksets_stat(const char* text);
intptr_t a_describe_privileges_stat(const char* text);
intptr_t a_describe_column_priv_stat(const char* text);

// u16 length = the smaller of the text's length and size - 2, then the bytes.
void set_varchar(uint8_t* field, const char* text, size_t size);

// A zero-filled local page of rows rows of row_length bytes (rule 3), or null without
// memory.
uint8_t* new_local_page(uint16_t rows, uint32_t row_length);

// The DESCRIBE DATABASES request for the descriptors (the positions of "id", "name"
// and "access", -1 when absent), or null without memory.
uint8_t* describe_databases_record(const ColumnDescriptor* columns, int32_t count, uint32_t row_length);

}  // namespace qx::client
