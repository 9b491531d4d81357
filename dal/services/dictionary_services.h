// What the DAL runtime and the SQL client ask of the data dictionary: the client's
// dictionary link, the lookups and privilege checks over an open database's
// MemoryDictionary copy and the describe helpers. The dictionary lies below the DAL
// layer but is built after it, so its routines are reached through this registration
// for now, in the house shape; once the dictionary exists the forwarders call it
// directly and the table goes.
//
// Defaults until registered fail closed: no link can be opened (-12152) and a
// dictionary statement is answered at once with -12152 of class 1; no database is
// open on a link (-12851); no object exists (-12034) nor column (-206) nor
// description (-12034); access is refused (-551; no access and no privilege bits);
// the command privileges are four zero bytes; the DESCRIBE results are -12851; a
// database has an empty name; closing a link does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/row_layout.h"

namespace qx {

// Opaque records of the dictionary.
struct DictionaryConnection;
struct MemoryDictionary;

// An ObjectWord: kind bits in the low 12 bits, the object's id in the high 20.
inline constexpr uint32_t kObjectKindMask = 0xFFF;
inline constexpr uint32_t kObjectTable = 1;
inline constexpr uint32_t kObjectView = 2;
inline constexpr uint32_t kObjectDomain = 4;
inline constexpr uint32_t kObjectDefault = 8;
inline constexpr uint32_t kObjectRule = 16;
inline constexpr uint32_t kObjectKey = 32;
inline constexpr uint32_t kObjectIndex = 64;
inline constexpr uint32_t kObjectVariable = 128;

// Privilege bits of the MemoryDictionary as the SQL client asks for them.
inline constexpr uint32_t kPrivilegeSelect = 0x100000;
inline constexpr uint32_t kPrivilegeInsert = 0x200000;
inline constexpr uint32_t kPrivilegeUpdate = 0x400000;
inline constexpr uint32_t kPrivilegeDelete = 0x800000;

// Bytes of the command privileges.
inline constexpr int kCommandPrivilegeDba = 2;
inline constexpr int kCommandPrivilegeResource = 3;

// A column as dd_resolve_column gives it (the rest of its description comes with the
// client's dictionary accessors).
struct DictionaryColumn {
    int16_t column_id;
};

// Called once with (user data, error code, error class, answer length) when the answer
// of a dictionary statement has been applied, or at once when sending failed.
using DictionaryCallback = void (*)(void* user_data, int16_t error, int16_t error_class,
                                    uint32_t answer_length);

struct DalDictionaryServices {
    // The client's link for an own-brand connection; value is the u16 at bytes 26-27
    // of the login answer. 0 or the code.
    int16_t (*dd_open_connection)(DictionaryConnection** link, int32_t net_index,
                                  const char* server, const char* zone, uint8_t format,
                                  const char* user, uint16_t value) = nullptr;
    void (*dd_close_connection)(DictionaryConnection* link) = nullptr;
    void (*dd_execute_statement)(DictionaryConnection* link, uint8_t* record,
                                 uint32_t* answer_length, uint8_t** answer_buffer, void* user_data,
                                 DictionaryCallback callback) = nullptr;
    // Makes the database's dictionary the active one: 0, or -12851.
    int16_t (*dd_resolve_database)(DictionaryConnection* link, MemoryDictionary** entry,
                                   int32_t* position, uint32_t database_handle) = nullptr;
    int16_t (*dd_resolve_object)(MemoryDictionary* dictionary, uint32_t* object_word,
                                 const char* owner, const char* name) = nullptr;
    int16_t (*dd_resolve_column)(MemoryDictionary* dictionary, uint32_t table_word,
                                 DictionaryColumn* column, const char* column_name) = nullptr;
    // Column 0 the object itself, 1 to 255 a simple column, 256 and up an extra one.
    int16_t (*dd_describe)(MemoryDictionary* dictionary, uint32_t object_word, int32_t column,
                           const uint8_t** description) = nullptr;
    void (*dd_database_name)(MemoryDictionary* dictionary, char* buffer, size_t size) = nullptr;
    void (*dd_any_access)(MemoryDictionary* dictionary, uint32_t object_word, int* any_access,
                          uint32_t* privileges) = nullptr;
    // 0 when the session user holds the privileges asked for in *privileges.
    int16_t (*dd_check_access)(MemoryDictionary* dictionary, uint32_t object_word,
                               int16_t column_id, uint32_t* privileges) = nullptr;
    void (*dd_command_privileges)(MemoryDictionary* dictionary, uint8_t privileges[4]) = nullptr;
    int16_t (*dd_describe_tables)(MemoryDictionary* dictionary, int32_t* column_count,
                                  ColumnDescriptor** descriptors, uint8_t** page,
                                  int compatibility) = nullptr;
    int16_t (*dd_describe_privileges)(MemoryDictionary* dictionary, int32_t* column_count,
                                      ColumnDescriptor** descriptors, uint8_t** page,
                                      uint32_t object_word) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_dictionary_services(const DalDictionaryServices& services);
void unregister_dal_dictionary_services();

}  // namespace qx

namespace qx::vm {

int16_t dd_open_connection(DictionaryConnection** link, int32_t net_index, const char* server,
                           const char* zone, uint8_t format, const char* user, uint16_t value);
void dd_close_connection(DictionaryConnection* link);
void dd_execute_statement(DictionaryConnection* link, uint8_t* record, uint32_t* answer_length,
                          uint8_t** answer_buffer, void* user_data, DictionaryCallback callback);
int16_t dd_resolve_database(DictionaryConnection* link, MemoryDictionary** entry,
                            int32_t* position, uint32_t database_handle);
int16_t dd_resolve_object(MemoryDictionary* dictionary, uint32_t* object_word, const char* owner,
                          const char* name);
int16_t dd_resolve_column(MemoryDictionary* dictionary, uint32_t table_word,
                          DictionaryColumn* column, const char* column_name);
int16_t dd_describe(MemoryDictionary* dictionary, uint32_t object_word, int32_t column,
                    const uint8_t** description);
void dd_database_name(MemoryDictionary* dictionary, char* buffer, size_t size);
void dd_any_access(MemoryDictionary* dictionary, uint32_t object_word, int* any_access,
                   uint32_t* privileges);
int16_t dd_check_access(MemoryDictionary* dictionary, uint32_t object_word, int16_t column_id,
                        uint32_t* privileges);
void dd_command_privileges(MemoryDictionary* dictionary, uint8_t privileges[4]);
int16_t dd_describe_tables(MemoryDictionary* dictionary, int32_t* column_count,
                           ColumnDescriptor** descriptors, uint8_t** page, int compatibility);
int16_t dd_describe_privileges(MemoryDictionary* dictionary, int32_t* column_count,
                               ColumnDescriptor** descriptors, uint8_t** page,
                               uint32_t object_word);

}  // namespace qx::vm
