// The native state of a Cursor object (a CursorRecord) and the result pages it keeps.
//
// Rules:
// 1. A ResultPage is the bytes received (answer type 4, or a page built here) plus a
//    native record holding the list links and the length; page bytes 0-15 are never
//    used as links.
// 2. A cursor holding a server cursor id is on its connection's ring; a last page,
//    end of data, set_eod_cursor and the connection's close detach it (id 0).
// 3. A server cursor is never forgotten: its release goes out at once or is postponed
//    on the connection (requests/sync_exchanges.h).
// 4. The record owns its pages, its decompressed row, its column and update
//    descriptors, and one reference on its ConversionTable.
// 5. Position: 1 before the first row, 2 on a row, 3 after the last row; rows
//    received -1 while unknown; row limit -1 for none.
#pragma once

#include <cstdint>

#include "values/row_layout.h"

namespace qx {

struct ConversionTable;
struct DalObject;
struct DbmsConnection;
struct Symbol;
struct UpdateDescriptor;

inline constexpr uint8_t kCursorScrollable = 2;
inline constexpr uint8_t kBeforeFirstRow = 1;
inline constexpr uint8_t kOnRow = 2;
inline constexpr uint8_t kAfterLastRow = 3;

struct ResultPage {
    ResultPage* next;
    ResultPage* previous;
    uint32_t length;  // bytes held
    uint8_t* bytes;   // owned
};

struct CursorRecord {
    DbmsConnection* connection;  // feeding it, null once detached
    CursorRecord* ring_next;     // the connection's ring of attached cursors
    CursorRecord* ring_previous;
    uint8_t lookup;             // fed by a DBMS lookup
    uint8_t immediate_release;  // set by DESELECT
    uint8_t byte_swap;          // copied from the connection
    uint32_t client_id;         // of the alias the rows come from
    ConversionTable* conversion_table;  // counted, or null
    uint32_t server_id;
    uint32_t answer_size;  // for later pages
    uint32_t row_length;
    int16_t hidden_count;
    int16_t column_count;
    ColumnDescriptor* columns;     // owned
    UpdateDescriptor* update_descriptor;  // owned (FOR UPDATE)
    uint8_t kind;                  // 2 scrollable, else forward only
    uint8_t position;              // rule 5
    uint8_t end_of_data;
    ResultPage* current_page;
    uint8_t* current_row;
    uint8_t* decompressed_row;     // owned
    uint16_t row_index;
    int32_t row_number;
    int32_t rows_received;
    int32_t row_limit;
    ResultPage* first_page;
    ResultPage* last_page;
    uint8_t output_next;  // a PRINTALL item owes its next row (a page was missing)
};

}  // namespace qx
