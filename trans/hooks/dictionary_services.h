// How the transaction system reaches the data dictionary (a higher layer): the
// registration point `dictionary` (dictionary_access.point) and the calls most code
// makes through it. A context without a table (the default init_table's) answers
// every call's default without asking the dictionary, and what a call reads is
// cleared before it asks. The device-type and location texts are plain tables and
// live here whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/hooks/dictionary_access.h"

namespace qx {

// The context of a table that does not exist yet, with *error 0 (the defaults of the
// init calls).
RowContext* empty_row_context(ResultCode* error);

void exit_table(RowContext* context);
void exit_sysdatabases(RowContext* context);
void exit_systables(RowContext* context);
ResultCode unlock_table(RowContext* context);
// 1 when found (the row becomes current); 0 with error 0 when not found.
int find_row(RowContext* context, int index, const void* key, ResultCode* error);
int next_row(RowContext* context, ResultCode* error);
ResultCode find_sysdatabase(RowContext* context, const char* name, int32_t* database);
ResultCode find_database(char* name, size_t name_size, char* path, size_t path_size,
                         int32_t* database);
int32_t get_int_col(RowContext* context, int column, ResultCode* error);
ResultCode get_str_col(RowContext* context, int column, char* buffer, size_t size);
ResultCode get_time_col(RowContext* context, int column, uint32_t stamp[2]);
int set_int_col(RowContext* context, int column, int32_t value);
// set_int_col for a value other than 0, else the column becomes null.
int set_null_int_col(RowContext* context, int column, int32_t value);
ResultCode set_str_col(RowContext* context, int column, const char* text);
ResultCode set_time_col(RowContext* context, int column, uint32_t first, uint32_t second);
ResultCode set_mark_col(RowContext* context, int column, int flag);
ResultCode stamp_col(RowContext* context, int column);
void clear_row(RowContext* context);
ResultCode lock_row(RowContext* context);
ResultCode update_row(RowContext* context);
ResultCode new_row(RowContext* context);
ResultCode delete_row(RowContext* context);
ResultCode open_table(OpenTable** table, int32_t database, int32_t table_number, int lock_mode);
ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description);

// "FileSystem" 1, "RawDevice" 2, "QX_FileSystem" 3 (any case); any other name 1.
int db_device_type(const char* name);
// Texts of location purposes, file types and allocations; null outside the tables.
const char* conv_purp(int code);
const char* conv_ftype(int code);
const char* conv_alloc(int code);

}  // namespace qx
