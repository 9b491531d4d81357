// What the DAL runtime and the SQL client ask of the data dictionary: the client's
// dictionary link, the lookups over an open database's entry and the describe helpers,
// in the run time's types over the dictionary connections (datadic/connections/). The
// privilege calls reach the connections' own checks (privilege_checks.h,
// describe_privileges.h) directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"

namespace qx {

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
inline constexpr int kCommandPrivilegeSa = 1;
inline constexpr int kCommandPrivilegeDba = 2;
inline constexpr int kCommandPrivilegeResource = 3;

// A column as dd_resolve_column gives it (the rest of its description comes with the
// client's dictionary accessors).
struct DictionaryColumn {
    int16_t column_id;
};

// (user data, result, status, answer length): once per dictionary statement, when its
// answer has been applied (status 1, or 3 with the server's code) or at once when
// sending failed (status 2).
using DictionaryCallback = dd::DictionaryAnswerCallback;

}  // namespace qx

namespace qx::vm {

// The client's link for an own-brand connection; value is the privilege level, the u16
// at bytes 26-27 of the login answer. 0 or the code (the link null).
int16_t dd_open_connection(DictionaryConnection** link, int32_t net_index, const char* server,
                           const char* zone, uint8_t format, const char* user, uint16_t value);
void dd_close_connection(DictionaryConnection* link);
void dd_execute_statement(DictionaryConnection* link, uint8_t* record, uint32_t* answer_length,
                          uint8_t** answer_buffer, void* user_data, DictionaryCallback callback);
// Makes the database's dictionary the active one: 0, or -12851 (entry null). Position,
// when given, receives the database's use count on the link.
int16_t dd_resolve_database(DictionaryConnection* link, dd::OpenDatabaseEntry** entry,
                            int32_t* position, uint32_t database_handle);
// 0, or -12034 (object word 0).
int16_t dd_resolve_object(const dd::OpenDatabaseEntry* entry, uint32_t* object_word,
                          const char* owner, const char* name);
// 0; a table word naming no table gives -12237, an unknown column -206 (column id 0).
int16_t dd_resolve_column(const dd::OpenDatabaseEntry* entry, uint32_t table_word,
                          DictionaryColumn* column, const char* column_name);
// Column 0 the object itself, 1 to the simple count a simple column, 256 and up a
// compound one: 0, -12238 for another number, -12034 for no such object.
int16_t dd_describe(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int32_t column,
                    const uint8_t** description);
void dd_database_name(const dd::OpenDatabaseEntry* entry, char* buffer, size_t size);
// The privilege calls: the dictionary's own checks on the entry, the whole 32-bit
// result (the missing privilege's code high).
int32_t dd_check_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int16_t column,
                        uint32_t* privileges);
void dd_any_access(const dd::OpenDatabaseEntry* entry, uint32_t object_word, int* has_all,
                   uint32_t* privileges);
int16_t dd_command_privileges(const dd::OpenDatabaseEntry* entry, uint8_t privileges[4]);
int32_t dd_describe_privileges(const dd::OpenDatabaseEntry* entry, int32_t* column_count,
                               const ColumnDescriptor** descriptors, uint8_t** page,
                               uint32_t object_word);
// The rows include the system objects when compatibility is not 0.
int16_t dd_describe_tables(const dd::OpenDatabaseEntry* entry, int32_t* column_count,
                           const ColumnDescriptor** descriptors, uint8_t** page,
                           int compatibility);

}  // namespace qx::vm
