// Registration point of the row and index operations the logical undo log performs:
// the ISAM row operations and the open-table cache belong to higher layers, which
// register them here when the data server opens; tests register a fake table.
//
// Every operation works through the transaction of the data server's current process
// (its kSpTransaction), as the ISAM layer does. Defaults until something registers (and
// after unregister_row_undo): opening a table answers kServerNotInitialized (-12846) with
// no table, so no entry can be performed and every entry stays; every other call answers
// the same code, a close does nothing.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx {

struct OpenTable;  // a use of a table in the open-table cache

// Index key codes beyond the value types: a compound key and the nullable forms.
inline constexpr uint32_t kKeyCompound = 21;

// How one index of a table builds its key from a row.
struct IndexKeyInfo {
    TypeWord type;         // the key's TypeWord; code kKeyCompound for a compound key
    int32_t value_offset;  // the column's value in the row
    int32_t mark_offset;   // the column's null-mark byte in the row, -1 none
};

struct RowUndoServices {
    // The table cache: a use of (database, table number) without a lock mode. 0, or
    // kObjectInUse with the table (the open counts), or an error with no table.
    ResultCode (*open_table)(OpenTable** table, int32_t database, int32_t table_number) = nullptr;
    void (*close_table)(int32_t database, int32_t table_number) = nullptr;
    // The table's data and index sets and the data file's granule size.
    ResultCode (*table_files)(OpenTable* table, uint32_t* data_set, uint32_t* index_set,
                              int32_t* granule) = nullptr;
    int (*index_count)(OpenTable* table) = nullptr;
    ResultCode (*index_key)(OpenTable* table, int index, IndexKeyInfo* info) = nullptr;
    // Makes the row current (locking its index entries); 0 or the ISAM code.
    ResultCode (*IsLkCurr)(OpenTable* table, int32_t row) = nullptr;
    // Deletes the current row with its index entries.
    ResultCode (*IsDel)(OpenTable* table) = nullptr;
    // Reads the row into the buffer (at most size bytes); *length its length.
    ResultCode (*DSread)(OpenTable* table, int32_t row, void* buffer, int32_t size,
                         int32_t* length) = nullptr;
    // Adds the row's key to every index of the table.
    ResultCode (*IndSave)(OpenTable* table, int32_t row, const void* data) = nullptr;
    // Looks the key up in the index: 0 found, kKeyNotFound not found, else an error.
    ResultCode (*BTread)(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row) = nullptr;
    // Adds the key of the row to the index.
    ResultCode (*IndNew)(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row) = nullptr;
    // Builds a compound key from the row into a zeroed buffer of the key length.
    ResultCode (*keyext)(OpenTable* table, int index, const void* data, void* key) = nullptr;
    // Gives the granules of the item at the offset back to the free space.
    ResultCode (*BLKfsnew)(OpenTable* table, uint32_t offset, int32_t granules) = nullptr;
    // Adds to the data file header's record count and free-granule count and rewrites it.
    ResultCode (*BLKhdupd)(OpenTable* table, int32_t records, int32_t free_granules) = nullptr;
};

void register_row_undo(const RowUndoServices& services);
void unregister_row_undo();

namespace rows {

ResultCode open_table(OpenTable** table, int32_t database, int32_t table_number);
void close_table(int32_t database, int32_t table_number);
ResultCode table_files(OpenTable* table, uint32_t* data_set, uint32_t* index_set, int32_t* granule);
int index_count(OpenTable* table);
ResultCode index_key(OpenTable* table, int index, IndexKeyInfo* info);
ResultCode IsLkCurr(OpenTable* table, int32_t row);
ResultCode IsDel(OpenTable* table);
ResultCode DSread(OpenTable* table, int32_t row, void* buffer, int32_t size, int32_t* length);
ResultCode IndSave(OpenTable* table, int32_t row, const void* data);
ResultCode BTread(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row);
ResultCode IndNew(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row);
ResultCode keyext(OpenTable* table, int index, const void* data, void* key);
ResultCode BLKfsnew(OpenTable* table, uint32_t offset, int32_t granules);
ResultCode BLKhdupd(OpenTable* table, int32_t records, int32_t free_granules);

}  // namespace rows
}  // namespace qx
