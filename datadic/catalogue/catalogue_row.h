// Columns of a system table's row addressed by their catalogue number (1-based), at
// the places RowLayout gives them: the way rows of tables without a row description
// are written and read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datadic/catalogue/catalogue.h"

namespace qx::dd {

struct CatalogueRow {
    const CatalogueTable* table;
    ColumnPlace places[40];
    uint8_t* row;
};

// Binds the row buffer of a system table's row.
void bind_catalogue_row(CatalogueRow* row, int table, uint8_t* buffer);
// Integers by their length (1, 2 or 4 bytes), booleans as 0 or 1.
void put_int(CatalogueRow* row, int column, int32_t value);
// Char columns zero-filled, varchar and varbinary columns with their length.
void put_text(CatalogueRow* row, int column, const char* text);
void put_bytes(CatalogueRow* row, int column, const void* bytes, size_t length);
// The current date and time into a datetime column.
void put_stamp(CatalogueRow* row, int column);
void put_null(CatalogueRow* row, int column);
int32_t get_int(const CatalogueRow* row, int column);
bool is_null(const CatalogueRow* row, int column);
// The text of a char or varchar column (at most size - 1 bytes and a NUL).
void get_text(const CatalogueRow* row, int column, char* text, size_t size);
// The stored bytes of a varbinary column in the row (*length 0 for NULL), never past
// the column's capacity.
void get_bytes(const CatalogueRow* row, int column, const uint8_t** bytes, size_t* length);

}  // namespace qx::dd
