#include "trans/hooks/dictionary_services.h"

#include <strings.h>

#include "common/base/result_code.h"

namespace qx {

namespace {

DictionaryServices dictionary{};

// The context of a table that does not exist yet: nothing to read, nothing to free.
RowContext no_table{};

RowContext* empty_context(ResultCode* error) {
    if (error != nullptr) *error = kOk;
    no_table = RowContext{};
    return &no_table;
}

bool is_empty_context(const RowContext* context) {
    return context == nullptr || context == &no_table;
}

void clear_text(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

void register_dictionary(const DictionaryServices& services) {
    dictionary = services;
}

void unregister_dictionary() {
    dictionary = DictionaryServices{};
}

RowContext* init_table(int32_t database, int table, int lock_mode, ResultCode* error) {
    return dictionary.init_table ? dictionary.init_table(database, table, lock_mode, error)
                                 : empty_context(error);
}
RowContext* init_sysdatabases(int lock_mode, ResultCode* error) {
    return dictionary.init_sysdatabases ? dictionary.init_sysdatabases(lock_mode, error)
                                        : empty_context(error);
}
RowContext* init_systables(int32_t database, int lock_mode, ResultCode* error) {
    return dictionary.init_systables ? dictionary.init_systables(database, lock_mode, error)
                                     : empty_context(error);
}

void exit_table(RowContext* context) {
    if (!is_empty_context(context) && dictionary.exit_table) dictionary.exit_table(context);
}
void exit_sysdatabases(RowContext* context) {
    exit_table(context);
}
void exit_systables(RowContext* context) {
    exit_table(context);
}

ResultCode unlock_table(RowContext* context) {
    if (is_empty_context(context) || dictionary.unlock_table == nullptr) return kOk;
    return dictionary.unlock_table(context);
}

int find_row(RowContext* context, int index, const void* key, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    if (is_empty_context(context) || dictionary.find_row == nullptr) return 0;
    return dictionary.find_row(context, index, key, error);
}

int next_row(RowContext* context, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    if (is_empty_context(context) || dictionary.next_row == nullptr) return 0;
    return dictionary.next_row(context, error);
}

ResultCode find_sysdatabase(RowContext* context, const char* name, int32_t* database) {
    if (is_empty_context(context) || dictionary.find_sysdatabase == nullptr) {
        return kServerNotInitialized;
    }
    return dictionary.find_sysdatabase(context, name, database);
}

ResultCode find_database(char* name, size_t name_size, char* path, size_t path_size,
                         int32_t* database) {
    clear_text(name, name_size);
    clear_text(path, path_size);
    if (dictionary.find_database == nullptr) return kServerNotInitialized;
    return dictionary.find_database(name, name_size, path, path_size, database);
}

int32_t get_int_col(RowContext* context, int column, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    if (is_empty_context(context) || dictionary.get_int_col == nullptr) return 0;
    return dictionary.get_int_col(context, column, error);
}

ResultCode get_str_col(RowContext* context, int column, char* buffer, size_t size) {
    clear_text(buffer, size);
    if (is_empty_context(context) || dictionary.get_str_col == nullptr) return kOk;
    return dictionary.get_str_col(context, column, buffer, size);
}

ResultCode get_time_col(RowContext* context, int column, uint32_t stamp[2]) {
    stamp[0] = stamp[1] = 0;
    if (is_empty_context(context) || dictionary.get_time_col == nullptr) return kOk;
    return dictionary.get_time_col(context, column, stamp);
}

int set_int_col(RowContext* context, int column, int32_t value) {
    if (is_empty_context(context) || dictionary.set_int_col == nullptr) return 0;
    return dictionary.set_int_col(context, column, value);
}

int set_null_int_col(RowContext* context, int column, int32_t value) {
    if (value != 0) return set_int_col(context, column, value);
    return set_mark_col(context, column, 1) == kOk ? 1 : 0;
}

#define QX_ROW_WRITE(call) \
    if (is_empty_context(context) || dictionary.call == nullptr) return kServerNotInitialized

ResultCode set_str_col(RowContext* context, int column, const char* text) {
    QX_ROW_WRITE(set_str_col);
    return dictionary.set_str_col(context, column, text);
}
ResultCode set_time_col(RowContext* context, int column, uint32_t first, uint32_t second) {
    QX_ROW_WRITE(set_time_col);
    return dictionary.set_time_col(context, column, first, second);
}
ResultCode set_mark_col(RowContext* context, int column, int flag) {
    QX_ROW_WRITE(set_mark_col);
    return dictionary.set_mark_col(context, column, flag);
}
ResultCode stamp_col(RowContext* context, int column) {
    QX_ROW_WRITE(stamp_col);
    return dictionary.stamp_col(context, column);
}
void clear_row(RowContext* context) {
    if (!is_empty_context(context) && dictionary.clear_row) dictionary.clear_row(context);
}
ResultCode lock_row(RowContext* context) {
    QX_ROW_WRITE(lock_row);
    return dictionary.lock_row(context);
}
ResultCode update_row(RowContext* context) {
    QX_ROW_WRITE(update_row);
    return dictionary.update_row(context);
}
ResultCode new_row(RowContext* context) {
    QX_ROW_WRITE(new_row);
    return dictionary.new_row(context);
}
ResultCode delete_row(RowContext* context) {
    QX_ROW_WRITE(delete_row);
    return dictionary.delete_row(context);
}

#undef QX_ROW_WRITE

ResultCode open_table(OpenTable** table, int32_t database, int32_t table_number, int lock_mode) {
    *table = nullptr;
    if (dictionary.open_table == nullptr) return kServerNotInitialized;
    return dictionary.open_table(table, database, table_number, lock_mode);
}
void close_table(int32_t database, int32_t table_number) {
    if (dictionary.close_table) dictionary.close_table(database, table_number);
}
int service_isam_cache(int flag) {
    return dictionary.service_isam_cache ? dictionary.service_isam_cache(flag) : 0;
}
ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description) {
    *description = nullptr;
    if (holder != nullptr) *holder = nullptr;
    if (dictionary.get_object_description == nullptr) return kServerNotInitialized;
    return dictionary.get_object_description(database, object, holder, description);
}

int db_device_type(const char* name) {
    if (name != nullptr && strcasecmp(name, "RawDevice") == 0) return 2;
    if (name != nullptr && strcasecmp(name, "QX_FileSystem") == 0) return 3;
    return 1;
}

namespace {
constexpr const char* kPurposes[] = {"CurrentStorage", "FutureStorage", "CurrentBackup",
                                     "FutureBackup"};
constexpr const char* kFileTypes[] = {"Data", "Index", "Blob", "Log", "Restart", "VM"};
constexpr const char* kAllocations[] = {"Automatic", "Manual", "Default"};

template <size_t N>
const char* text_of(const char* const (&table)[N], int code) {
    return code >= 0 && static_cast<size_t>(code) < N ? table[code] : nullptr;
}
}  // namespace

const char* conv_purp(int code) {
    return text_of(kPurposes, code);
}
const char* conv_ftype(int code) {
    return text_of(kFileTypes, code);
}
const char* conv_alloc(int code) {
    return text_of(kAllocations, code);
}

}  // namespace qx
