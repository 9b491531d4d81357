// Registration point through which the transaction system reaches the data
// dictionary (a higher layer): row access to system tables, the open-table cache and
// object descriptions. The device-type and location texts are plain tables and live
// here whole.
//
// Defaults until the dictionary registers (and after unregister_dictionary):
// init_table and its two variants give a context without a table and error 0;
// finds and reads give 0 (nothing found, zero or empty values); writes, locks, opens
// and descriptions answer kServerNotInitialized (-12846); exits accept any context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// One accessor of a system table. `table` is null for a table that does not exist yet
// (the default context); the rest belongs to whoever registered the services.
struct RowContext {
    void* table = nullptr;
    void* owner = nullptr;
};

struct OpenTable;
struct ObjectDescription;

inline constexpr int kMasterDatabase = 1;
inline constexpr int kSysLogsTable = 23;

struct DictionaryServices {
    RowContext* (*init_table)(int32_t database, int table, int lock_mode, ResultCode* error) = nullptr;
    RowContext* (*init_sysdatabases)(int lock_mode, ResultCode* error) = nullptr;
    RowContext* (*init_systables)(int32_t database, int lock_mode, ResultCode* error) = nullptr;
    void (*exit_table)(RowContext* context) = nullptr;
    ResultCode (*unlock_table)(RowContext* context) = nullptr;
    int (*find_row)(RowContext* context, int index, const void* key, ResultCode* error) = nullptr;
    int (*next_row)(RowContext* context, ResultCode* error) = nullptr;
    ResultCode (*find_sysdatabase)(RowContext* context, const char* name, int32_t* database) = nullptr;
    ResultCode (*find_database)(char* name, size_t name_size, char* path, size_t path_size,
                                int32_t* database) = nullptr;
    int32_t (*get_int_col)(RowContext* context, int column, ResultCode* error) = nullptr;
    ResultCode (*get_str_col)(RowContext* context, int column, char* buffer, size_t size) = nullptr;
    ResultCode (*get_time_col)(RowContext* context, int column, uint32_t stamp[2]) = nullptr;
    int (*set_int_col)(RowContext* context, int column, int32_t value) = nullptr;
    ResultCode (*set_str_col)(RowContext* context, int column, const char* text) = nullptr;
    ResultCode (*set_time_col)(RowContext* context, int column, uint32_t first, uint32_t second) = nullptr;
    ResultCode (*set_mark_col)(RowContext* context, int column, int flag) = nullptr;
    ResultCode (*stamp_col)(RowContext* context, int column) = nullptr;
    void (*clear_row)(RowContext* context) = nullptr;
    ResultCode (*lock_row)(RowContext* context) = nullptr;
    ResultCode (*update_row)(RowContext* context) = nullptr;
    ResultCode (*new_row)(RowContext* context) = nullptr;
    ResultCode (*delete_row)(RowContext* context) = nullptr;
    ResultCode (*open_table)(OpenTable** table, int32_t database, int32_t table_number,
                             int lock_mode) = nullptr;
    void (*close_table)(int32_t database, int32_t table_number) = nullptr;
    int (*service_isam_cache)(int flag) = nullptr;
    ResultCode (*get_object_description)(int32_t database, uint32_t object, void** holder,
                                         ObjectDescription** description) = nullptr;
};

void register_dictionary(const DictionaryServices& services);
void unregister_dictionary();

RowContext* init_table(int32_t database, int table, int lock_mode, ResultCode* error);
RowContext* init_sysdatabases(int lock_mode, ResultCode* error);
RowContext* init_systables(int32_t database, int lock_mode, ResultCode* error);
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
void close_table(int32_t database, int32_t table_number);
int service_isam_cache(int flag);
ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description);

// "FileSystem" 1, "RawDevice" 2, "QX_FileSystem" 3 (any case); any other name 1.
int db_device_type(const char* name);
// Texts of location purposes, file types and allocations; null outside the tables.
const char* conv_purp(int code);
const char* conv_ftype(int code);
const char* conv_alloc(int code);

}  // namespace qx
