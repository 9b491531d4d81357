#include "dal/services/dictionary_services.h"

#include <cstring>

#include "common/base/result_code.h"
#include "dal/process/session_result.h"

namespace qx {

namespace {

int16_t no_link(DictionaryConnection** link, int32_t, const char*, const char*, uint8_t,
                const char*, uint16_t) {
    *link = nullptr;
    return kNoOpenConnection;
}

void no_close(DictionaryConnection*) {}

void not_sent(DictionaryConnection*, uint8_t*, uint32_t* answer_length, uint8_t** answer_buffer,
              void* user_data, DictionaryCallback callback) {
    if (answer_length != nullptr) *answer_length = 0;
    if (answer_buffer != nullptr) *answer_buffer = nullptr;
    if (callback != nullptr) callback(user_data, kNoOpenConnection, kErrorClassClient, 0);
}

int16_t no_database(DictionaryConnection*, MemoryDictionary** entry, int32_t* position, uint32_t) {
    *entry = nullptr;
    if (position != nullptr) *position = 0;
    return kDatabaseNotOpen;
}

int16_t no_object(MemoryDictionary*, uint32_t* object_word, const char*, const char*) {
    *object_word = 0;
    return kUnknownDatabaseObject;
}

int16_t no_column(MemoryDictionary*, uint32_t, DictionaryColumn* column, const char*) {
    column->column_id = 0;
    return kUnknownColumn;
}

int16_t no_description(MemoryDictionary*, uint32_t, int32_t, const uint8_t** description) {
    *description = nullptr;
    return kUnknownDatabaseObject;
}

void no_name(MemoryDictionary*, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
}

void no_access(MemoryDictionary*, uint32_t, int* any_access, uint32_t* privileges) {
    *any_access = 0;
    *privileges = 0;
}

int16_t access_refused(MemoryDictionary*, uint32_t, int16_t, uint32_t*) {
    return kObjectPrivilegeViolation;
}

void no_command_privileges(MemoryDictionary*, uint8_t privileges[4]) {
    std::memset(privileges, 0, 4);
}

int16_t no_tables(MemoryDictionary*, int32_t* column_count, ColumnDescriptor** descriptors,
                  uint8_t** page, int) {
    *column_count = 0;
    *descriptors = nullptr;
    *page = nullptr;
    return kDatabaseNotOpen;
}

int16_t no_privileges(MemoryDictionary*, int32_t* column_count, ColumnDescriptor** descriptors,
                      uint8_t** page, uint32_t) {
    *column_count = 0;
    *descriptors = nullptr;
    *page = nullptr;
    return kDatabaseNotOpen;
}

DalDictionaryServices defaults() {
    DalDictionaryServices d;
    d.dd_open_connection = no_link;
    d.dd_close_connection = no_close;
    d.dd_execute_statement = not_sent;
    d.dd_resolve_database = no_database;
    d.dd_resolve_object = no_object;
    d.dd_resolve_column = no_column;
    d.dd_describe = no_description;
    d.dd_database_name = no_name;
    d.dd_any_access = no_access;
    d.dd_check_access = access_refused;
    d.dd_command_privileges = no_command_privileges;
    d.dd_describe_tables = no_tables;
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
    keep_default(&services.dd_open_connection, d.dd_open_connection);
    keep_default(&services.dd_close_connection, d.dd_close_connection);
    keep_default(&services.dd_execute_statement, d.dd_execute_statement);
    keep_default(&services.dd_resolve_database, d.dd_resolve_database);
    keep_default(&services.dd_resolve_object, d.dd_resolve_object);
    keep_default(&services.dd_resolve_column, d.dd_resolve_column);
    keep_default(&services.dd_describe, d.dd_describe);
    keep_default(&services.dd_database_name, d.dd_database_name);
    keep_default(&services.dd_any_access, d.dd_any_access);
    keep_default(&services.dd_check_access, d.dd_check_access);
    keep_default(&services.dd_command_privileges, d.dd_command_privileges);
    keep_default(&services.dd_describe_tables, d.dd_describe_tables);
    keep_default(&services.dd_describe_privileges, d.dd_describe_privileges);
}

void unregister_dal_dictionary_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

int16_t dd_open_connection(DictionaryConnection** link, int32_t net_index, const char* server,
                           const char* zone, uint8_t format, const char* user, uint16_t value) {
    return services.dd_open_connection(link, net_index, server, zone, format, user, value);
}

void dd_close_connection(DictionaryConnection* link) {
    services.dd_close_connection(link);
}

void dd_execute_statement(DictionaryConnection* link, uint8_t* record, uint32_t* answer_length,
                          uint8_t** answer_buffer, void* user_data, DictionaryCallback callback) {
    services.dd_execute_statement(link, record, answer_length, answer_buffer, user_data, callback);
}

int16_t dd_resolve_database(DictionaryConnection* link, MemoryDictionary** entry,
                            int32_t* position, uint32_t database_handle) {
    return services.dd_resolve_database(link, entry, position, database_handle);
}

int16_t dd_resolve_object(MemoryDictionary* dictionary, uint32_t* object_word, const char* owner,
                          const char* name) {
    return services.dd_resolve_object(dictionary, object_word, owner, name);
}

int16_t dd_resolve_column(MemoryDictionary* dictionary, uint32_t table_word,
                          DictionaryColumn* column, const char* column_name) {
    return services.dd_resolve_column(dictionary, table_word, column, column_name);
}

int16_t dd_describe(MemoryDictionary* dictionary, uint32_t object_word, int32_t column,
                    const uint8_t** description) {
    return services.dd_describe(dictionary, object_word, column, description);
}

void dd_database_name(MemoryDictionary* dictionary, char* buffer, size_t size) {
    services.dd_database_name(dictionary, buffer, size);
}

void dd_any_access(MemoryDictionary* dictionary, uint32_t object_word, int* any_access,
                   uint32_t* privileges) {
    services.dd_any_access(dictionary, object_word, any_access, privileges);
}

int16_t dd_check_access(MemoryDictionary* dictionary, uint32_t object_word, int16_t column_id,
                        uint32_t* privileges) {
    return services.dd_check_access(dictionary, object_word, column_id, privileges);
}

void dd_command_privileges(MemoryDictionary* dictionary, uint8_t privileges[4]) {
    services.dd_command_privileges(dictionary, privileges);
}

int16_t dd_describe_tables(MemoryDictionary* dictionary, int32_t* column_count,
                           ColumnDescriptor** descriptors, uint8_t** page, int compatibility) {
    return services.dd_describe_tables(dictionary, column_count, descriptors, page, compatibility);
}

int16_t dd_describe_privileges(MemoryDictionary* dictionary, int32_t* column_count,
                               ColumnDescriptor** descriptors, uint8_t** page,
                               uint32_t object_word) {
    return services.dd_describe_privileges(dictionary, column_count, descriptors, page,
                                           object_word);
}

}  // namespace qx::vm
