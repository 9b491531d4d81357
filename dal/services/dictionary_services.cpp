#include "dal/services/dictionary_services.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "datadic/connections/describe_tables.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/dictionary_statements.h"

namespace qx {

namespace {

void no_access(const dd::OpenDatabaseEntry*, uint32_t, int* any_access, uint32_t* privileges) {
    *any_access = 0;
    *privileges = 0;
}

int16_t access_refused(const dd::OpenDatabaseEntry*, uint32_t, int16_t, uint32_t*) {
    return kObjectPrivilegeViolation;
}

void no_command_privileges(const dd::OpenDatabaseEntry*, uint8_t privileges[4]) {
    std::memset(privileges, 0, 4);
}

int16_t no_privileges(const dd::OpenDatabaseEntry*, int32_t* column_count,
                      ColumnDescriptor** descriptors, uint8_t** page, uint32_t) {
    *column_count = 0;
    *descriptors = nullptr;
    *page = nullptr;
    return kDatabaseNotOpen;
}

DalDictionaryServices defaults() {
    DalDictionaryServices d;
    d.dd_any_access = no_access;
    d.dd_check_access = access_refused;
    d.dd_command_privileges = no_command_privileges;
    d.dd_describe_privileges = no_privileges;
    return d;
}

const DalDictionaryServices kDefaults = defaults();

DalDictionaryServices services = kDefaults;

template <class F>
void keep_default(F* member, F fallback) {
    if (*member == nullptr) *member = fallback;
}

}  // namespace

void register_dal_dictionary_services(const DalDictionaryServices& registered) {
    services = registered;
    const DalDictionaryServices& d = kDefaults;
    keep_default(&services.dd_any_access, d.dd_any_access);
    keep_default(&services.dd_check_access, d.dd_check_access);
    keep_default(&services.dd_command_privileges, d.dd_command_privileges);
    keep_default(&services.dd_describe_privileges, d.dd_describe_privileges);
}

void unregister_dal_dictionary_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

int16_t dd_open_connection(DictionaryConnection** link, int32_t net_index, const char* server,
                           const char* zone, uint8_t format, const char* user, uint16_t value) {
    *link = nullptr;
    return dd::dd_open_connection(link, static_cast<uint32_t>(net_index), server, zone, format,
                                  user, static_cast<int16_t>(value));
}

void dd_close_connection(DictionaryConnection* link) {
    if (link != nullptr) dd::dd_close_connection(link);
}

void dd_execute_statement(DictionaryConnection* link, uint8_t* record, uint32_t* answer_length,
                          uint8_t** answer_buffer, void* user_data, DictionaryCallback callback) {
    dd::dd_execute_statement(link, record, answer_length, answer_buffer, user_data, callback);
}

int16_t dd_resolve_database(DictionaryConnection* link, dd::OpenDatabaseEntry** entry,
                            int32_t* position, uint32_t database_handle) {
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
    return dd::dd_describe(entry, object_word, static_cast<int16_t>(column), description);
}

void dd_database_name(const dd::OpenDatabaseEntry* entry, char* buffer, size_t size) {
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
    int16_t count = 0;
    const ResultCode code =
        dd::dd_describe_tables(entry, &count, descriptors, page, compatibility != 0);
    *column_count = count;
    return code;
}

void dd_any_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int* any_access,
                   uint32_t* privileges) {
    services.dd_any_access(entry, object_word, any_access, privileges);
}

int16_t dd_check_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word,
                        int16_t column_id, uint32_t* privileges) {
    return services.dd_check_access(entry, object_word, column_id, privileges);
}

void dd_command_privileges(const dd::OpenDatabaseEntry* entry, uint8_t privileges[4]) {
    services.dd_command_privileges(entry, privileges);
}

int16_t dd_describe_privileges(const dd::OpenDatabaseEntry* entry, int32_t* column_count,
                               ColumnDescriptor** descriptors, uint8_t** page,
                               uint32_t object_word) {
    return services.dd_describe_privileges(entry, column_count, descriptors, page, object_word);
}

}  // namespace qx::vm
