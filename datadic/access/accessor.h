// System-table accessors: one record through which the server reads and writes the
// rows of one table, opened through the open-table cache. Tables with a built-in row
// description (`sys_tab_dat`) get a column list, so that their columns are read and
// written by column key; the others are read and written at their offsets in the
// row buffer.
//
// Every failure of an ISAM operation is reported with the system table's secondary
// code (-12551 + n) and leaves the accessor usable and the row buffer as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "isam/rows/row_operations.h"
#include "isam/table/isam_table.h"
#include "values/type_word.h"

namespace qx::dd {

inline constexpr int kAccessorColumns = 40;
inline constexpr size_t kMaxKeyLength = 552;

struct AccessorColumn {
    TypeWord type;
    uint16_t key;
    uint16_t null_offset;
    uint16_t data_offset;
};

struct SystemTableAccessor {
    IsamTable* table;        // from the open-table cache (one use held); null for a virtual table
    IsamScan* scan;          // the current sequential scan, or null
    int32_t database;
    int32_t table_number;
    bool scanning;           // a sequential scan has been started
    bool keyed;              // positioned by a keyed read
    int16_t column_count;
    int16_t column_cursor;   // where the next column search begins
    AccessorColumn* columns; // room for kAccessorColumns, or null
    uint32_t row_size;
    uint8_t* row;            // row_size rounded up to 4, allocated with the record
};

// ---- Accessors ----------------------------------------------------------------------

// Opens the table with the lock mode (0 none, 3 shared, 5 exclusive) and builds the
// accessor; null with *error set on failure (no cache use is then held).
SystemTableAccessor* init_table(int32_t database, int32_t table, int lock_mode, Result32* error);
void exit_table(SystemTableAccessor* accessor);
// Releases the transaction's set locks of both files, data file first.
Result32 unlock_table(SystemTableAccessor* accessor);

// ---- Rows ---------------------------------------------------------------------------

// 1 with a row in the buffer; 0 with *error 0 at the end, else with the error.
int first_row(SystemTableAccessor* accessor, Result32* error);
// Continues in key order after find_row, in file order otherwise.
int next_row(SystemTableAccessor* accessor, Result32* error);
// The next row in file order; an accessor positioned by key gives no row, error -1.
int next_sequential_row(SystemTableAccessor* accessor, Result32* error);
// Forgets the scan and the keyed position.
void reset_position(SystemTableAccessor* accessor);
// Keyed read on the index; 1 found, 0 with *error 0 when the key is not there. The
// key of a composite index is the values of its columns one after the other (their
// null marks are added here); a simple index's key is its column's value.
int find_row(SystemTableAccessor* accessor, int index, const void* key, Result32* error);
Result32 lock_row(SystemTableAccessor* accessor);
Result32 update_row(SystemTableAccessor* accessor);
Result32 delete_row(SystemTableAccessor* accessor);
Result32 new_row(SystemTableAccessor* accessor);
void clear_row(SystemTableAccessor* accessor);

int is_table_ro(SystemTableAccessor* accessor);
int64_t row_count(SystemTableAccessor* accessor);
uint32_t table_row_size(const SystemTableAccessor* accessor);
uint8_t* table_row_buffer(SystemTableAccessor* accessor);

// ---- Columns by key -----------------------------------------------------------------

int32_t get_int_col(SystemTableAccessor* accessor, int key, Result32* error);
Result32 get_str_col(SystemTableAccessor* accessor, int key, char* destination, size_t size);
// A new allocation (sql_free) of the text; null with *error on failure.
char* alloc_str_col(SystemTableAccessor* accessor, int key, Result32* error);
// words[0] the date word, words[1] the time word; zeros for NULL.
Result32 get_time_col(SystemTableAccessor* accessor, int key, uint32_t words[2]);
// The setters return 1 when the column was found and written, else 0.
int set_int_col(SystemTableAccessor* accessor, int key, int32_t value);
int set_null_int_col(SystemTableAccessor* accessor, int key, int32_t value);
int set_str_col(SystemTableAccessor* accessor, int key, const char* text);
int set_mark_col(SystemTableAccessor* accessor, int key, uint8_t null_byte);
int set_time_col(SystemTableAccessor* accessor, int key, uint32_t date_word, uint32_t time_word);
int stamp_col(SystemTableAccessor* accessor, int key);
// set_time_col with the words of a date and time.
int set_datetime_col(SystemTableAccessor* accessor, int key, const DateTime& value);

}  // namespace qx::dd
