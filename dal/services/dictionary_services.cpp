/*
 * Adapts the runtime's dictionary calls to the functions of the same names in namespace dd,
 * converting argument types and keeping no state of its own. Work starts with a link from
 * dd_open_connection; dd_resolve_database turns that link and a database handle into an entry,
 * which the object, column, describe and privilege calls then take. The resolve and describe calls
 * for objects, columns and tables answer a null entry themselves, while the privilege calls pass
 * it on as it is.
 */
#include "dal/services/dictionary_services.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "datadic/connections/describe_privileges.h"
#include "datadic/connections/describe_tables.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/dictionary_statements.h"
#include "datadic/connections/privilege_checks.h"

namespace qx::vm {

int16_t dd_open_connection(DictionaryConnection** link, int32_t net_index, const char* server,
                           const char* zone, uint8_t format, const char* user, uint16_t value) {
    *link = nullptr;
    // The casts keep the bits, not the numbers: a net_index of -1 arrives as 4294967295 and a
    // value of 0xFFFF as -1.
    return dd::dd_open_connection(link, static_cast<uint32_t>(net_index), server, zone, format,
                                  user, static_cast<int16_t>(value));
}

void dd_close_connection(DictionaryConnection* link) {
    // A null link is ignored, so a close may follow an open that left the link null.
    if (link != nullptr) dd::dd_close_connection(link);
}

void dd_execute_statement(DictionaryConnection* link, uint8_t* record, uint32_t* answer_length,
                          uint8_t** answer_buffer, void* user_data, DictionaryCallback callback) {
    dd::dd_execute_statement(link, record, answer_length, answer_buffer, user_data, callback);
}

int16_t dd_resolve_database(DictionaryConnection* link, dd::OpenDatabaseEntry** entry,
                            int32_t* position, uint32_t database_handle) {
    // A local takes the count because the dictionary writes 16 bits while position is 32 bits wide
    // and may be null. It starts at 0, which position receives if the call writes nothing.
    int16_t use_count = 0;
    const ResultCode code = dd::dd_resolve_database(link, entry, &use_count,
                                                    static_cast<int32_t>(database_handle));
    if (position != nullptr) *position = use_count;
    return code;
}

int16_t dd_resolve_object(const dd::OpenDatabaseEntry* entry, uint32_t* object_word,
                          const char* owner, const char* name) {
    *object_word = 0;
    if (entry == nullptr) return kDatabaseNotOpen;
    return dd::dd_resolve_object(entry, object_word, owner, name);
}

int16_t dd_resolve_column(const dd::OpenDatabaseEntry* entry, uint32_t table_word,
                          DictionaryColumn* column, const char* column_name) {
    // Cleared before the entry test, so the early return also leaves id 0.
    column->column_id = 0;
    if (entry == nullptr) return kDatabaseNotOpen;
    return result_primary(
        dd::dd_resolve_column(entry, &column->column_id, table_word, column_name));
}

int16_t dd_describe(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int32_t column,
                    const uint8_t** description) {
    *description = nullptr;
    if (entry == nullptr) return kDatabaseNotOpen;
    // Numbers past the 16-bit range name no column.
    if (column < INT16_MIN || column > INT16_MAX) column = -1;
    // Without the range test the cast would wrap and pick a wrong target: 65536 would become 0,
    // the object itself, and 65537 would become column 1. The -1 used instead names neither.
    return dd::dd_describe(entry, object_word, static_cast<int16_t>(column), description);
}

void dd_database_name(const dd::OpenDatabaseEntry* entry, char* buffer, size_t size) {
    // dd_database_name is given no size, so it writes into a buffer of kNameSize first, and
    // snprintf then cuts the name to the caller's size and terminates it: "sales" with size 4
    // gives "sal". A null entry gives an empty string, and size 0 writes nothing.
    char name[dd::kNameSize] = {};
    if (entry != nullptr) dd::dd_database_name(entry, name);
    if (size > 0) std::snprintf(buffer, size, "%s", name);
}

int16_t dd_describe_tables(const dd::OpenDatabaseEntry* entry, int32_t* column_count,
                           const ColumnDescriptor** descriptors, uint8_t** page,
                           int compatibility) {
    *column_count = 0;
    *descriptors = nullptr;
    *page = nullptr;
    if (entry == nullptr) return kDatabaseNotOpen;
    // The dictionary counts in 16 bits, so the count is widened through a local; it is stored even
    // when the code reports an error.
    int16_t count = 0;
    const ResultCode code =
        dd::dd_describe_tables(entry, &count, descriptors, page, compatibility != 0);
    *column_count = count;
    return code;
}

int32_t dd_check_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int16_t column,
                        uint32_t* privileges) {
    // The result keeps its full 32 bits; narrowing it to int16_t like the resolve calls would lose
    // the upper half.
    return dd::dd_check_access(entry, object_word, column, privileges);
}

void dd_any_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int* has_all,
                   uint32_t* privileges) {
    dd::dd_any_access(entry, object_word, has_all, privileges);
}

int16_t dd_command_privileges(const dd::OpenDatabaseEntry* entry, uint8_t privileges[4]) {
    return dd::dd_command_privileges(entry, privileges);
}

int32_t dd_describe_privileges(const dd::OpenDatabaseEntry* entry, int32_t* column_count,
                               const ColumnDescriptor** descriptors, uint8_t** page,
                               uint32_t object_word) {
    // The outputs are not cleared first, unlike in dd_describe_tables, so they hold only what the
    // dictionary call writes.
    return dd::dd_describe_privileges(entry, column_count, descriptors, page, object_word);
}

}  // namespace qx::vm
