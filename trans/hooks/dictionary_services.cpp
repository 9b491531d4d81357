/*
 * Passes dictionary calls on to the registered functions, after dealing with contexts that have no
 * table behind them. For such a context, reads and searches report success with an empty result,
 * while calls that return a result code for changing a row fail with kServerNotInitialized.
 * Outputs are mostly cleared before the dictionary is asked, so a failing call need not set them.
 * The last part turns device type names into codes and location codes into texts, without the
 * dictionary.
 */
#include "trans/hooks/dictionary_services.h"

#include <strings.h>

#include "common/base/result_code.h"

namespace qx {

namespace {

// The context of a table that does not exist yet: nothing to read, nothing to free.
RowContext no_table{};

// The test is by address, so a copy of no_table would not be recognised and would be passed to the
// dictionary.
bool is_empty_context(const RowContext* context) {
    return context == nullptr || context == &no_table;
}

// Accepts a null buffer or a size of 0, so callers may leave out a text they do not want.
void clear_text(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

RowContext* empty_row_context(ResultCode* error) {
    if (error != nullptr) *error = kOk;
    // All callers share this one object, so it is reset on each call to drop anything written into
    // it before.
    no_table = RowContext{};
    return &no_table;
}

void exit_table(RowContext* context) {
    // The shared empty context is static and must not reach the dictionary's release call.
    if (!is_empty_context(context)) dictionary_exit_table(context);
}
void exit_sysdatabases(RowContext* context) {
    exit_table(context);
}
void exit_systables(RowContext* context) {
    exit_table(context);
}

ResultCode unlock_table(RowContext* context) {
    return is_empty_context(context) ? kOk : dictionary_unlock_table(context);
}

int find_row(RowContext* context, int index, const void* key, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    // The empty context looks like a table without rows: 0 with error kOk means not found, not
    // failed.
    return is_empty_context(context) ? 0 : dictionary_find_row(context, index, key, error);
}

int next_row(RowContext* context, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    // A loop over the rows of an empty context ends at its first step, without an error.
    return is_empty_context(context) ? 0 : dictionary_next_row(context, error);
}

ResultCode find_sysdatabase(RowContext* context, const char* name, int32_t* database) {
    // A missing table is an error here, unlike in find_row, so the caller can tell it from an
    // unknown name.
    if (is_empty_context(context)) return kServerNotInitialized;
    return dictionary_find_sysdatabase(context, name, database);
}

ResultCode find_database(char* name, size_t name_size, char* path, size_t path_size,
                         int32_t* database) {
    // Both texts are emptied first, so they are valid strings even if the lookup fails without
    // filling them.
    clear_text(name, name_size);
    clear_text(path, path_size);
    return dictionary_find_database(name, name_size, path, path_size, database);
}

int32_t get_int_col(RowContext* context, int column, ResultCode* error) {
    if (error != nullptr) *error = kOk;
    // An empty context gives the same answer as a column holding 0; the error does not tell them
    // apart.
    return is_empty_context(context) ? 0 : dictionary_get_int_col(context, column, error);
}

ResultCode get_str_col(RowContext* context, int column, char* buffer, size_t size) {
    clear_text(buffer, size);
    return is_empty_context(context) ? kOk : dictionary_get_str_col(context, column, buffer, size);
}

ResultCode get_time_col(RowContext* context, int column, uint32_t stamp[2]) {
    // The stamp is written before the context is tested, so it must not be null even for an empty
    // context.
    stamp[0] = stamp[1] = 0;
    return is_empty_context(context) ? kOk : dictionary_get_time_col(context, column, stamp);
}

int set_int_col(RowContext* context, int column, int32_t value) {
    // Here 0 means that nothing was set, the reverse of the result codes used by the other
    // setters.
    return is_empty_context(context) ? 0 : dictionary_set_int_col(context, column, value);
}

int set_null_int_col(RowContext* context, int column, int32_t value) {
    if (value != 0) return set_int_col(context, column, value);
    // Turns a result code into the 1 or 0 of set_int_col. With an empty context set_mark_col
    // fails, so both paths answer 0.
    return set_mark_col(context, column, 1) == kOk ? 1 : 0;
}

ResultCode set_str_col(RowContext* context, int column, const char* text) {
    // A write to a table that does not exist must not pass for success, so the changing calls
    // below refuse it as well.
    if (is_empty_context(context)) return kServerNotInitialized;
    return dictionary_set_str_col(context, column, text);
}
ResultCode set_time_col(RowContext* context, int column, uint32_t first, uint32_t second) {
    if (is_empty_context(context)) return kServerNotInitialized;
    return dictionary_set_time_col(context, column, first, second);
}
ResultCode set_mark_col(RowContext* context, int column, int flag) {
    if (is_empty_context(context)) return kServerNotInitialized;
    return dictionary_set_mark_col(context, column, flag);
}
ResultCode stamp_col(RowContext* context, int column) {
    if (is_empty_context(context)) return kServerNotInitialized;
    return dictionary_stamp_col(context, column);
}
void clear_row(RowContext* context) {
    // There is no result to return, so an empty context is passed over silently.
    if (!is_empty_context(context)) dictionary_clear_row(context);
}
ResultCode lock_row(RowContext* context) {
    return is_empty_context(context) ? kServerNotInitialized : dictionary_lock_row(context);
}
ResultCode update_row(RowContext* context) {
    return is_empty_context(context) ? kServerNotInitialized : dictionary_update_row(context);
}
ResultCode new_row(RowContext* context) {
    return is_empty_context(context) ? kServerNotInitialized : dictionary_new_row(context);
}
ResultCode delete_row(RowContext* context) {
    return is_empty_context(context) ? kServerNotInitialized : dictionary_delete_row(context);
}

ResultCode open_table(OpenTable** table, int32_t database, int32_t table_number, int lock_mode) {
    *table = nullptr;
    return dictionary_open_table(table, database, table_number, lock_mode);
}

ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description) {
    *description = nullptr;
    // The holder is optional, but the description pointer is written without a test and must not
    // be null.
    if (holder != nullptr) *holder = nullptr;
    return dictionary_object_description(database, object, holder, description);
}

int db_device_type(const char* name) {
    // The comparison ignores case. A null name falls through both tests and gets 1, the same as an
    // unknown one.
    if (name != nullptr && strcasecmp(name, "RawDevice") == 0) return 2;
    if (name != nullptr && strcasecmp(name, "QX_FileSystem") == 0) return 3;
    return 1;
}

namespace {
// A code is the position in its table, so the order of the texts must follow the codes: 2 gives
// "CurrentBackup".
constexpr const char* kPurposes[] = {"CurrentStorage", "FutureStorage", "CurrentBackup",
                                     "FutureBackup"};
constexpr const char* kFileTypes[] = {"Data", "Index", "Blob", "Log", "Restart", "VM"};
// The order matches kAllocAutomatic 0, kAllocManual 1 and kAllocDefault 2.
constexpr const char* kAllocations[] = {"Automatic", "Manual", "Default"};

template <size_t N>
const char* text_of(const char* const (&table)[N], int code) {
    // The sign is tested before the cast, which would turn a negative code into a huge index. N
    // comes from the table itself: with six file types, 5 gives "VM" and 6 gives null.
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
