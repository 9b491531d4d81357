// Rows of SysDatabases (table 20 of the Master) and SysTables (table 7 of every
// database), the database lookup and the system-table names.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "datadic/access/accessor.h"
#include "datadic/files/table_files.h"
#include "trans/files/file_descriptor.h"

namespace qx::dd {

inline constexpr size_t kDatabasePathSize = 36;

// Column keys of SysDatabases and SysTables.
enum SystemColumnKey : int {
    kKeyId = 1, kKeyName = 2, kKeyUserId = 3, kKeyCreated = 4, kKeyPath = 5,
    kKeyFlag = 8, kKeyRemark = 12, kKeyObjectType = 28, kKeyFileName = 50,
    kKeyPlainColumns = 54, kKeyCompositeColumns = 55, kKeyTableFlag1 = 56,
    kKeyTableFlag2 = 57, kKeyBackupPending = 58,
};

// ---- SysDatabases -------------------------------------------------------------------

SystemTableAccessor* init_sysdatabases(int lock_mode, Result32* error);
void exit_sysdatabases(SystemTableAccessor* accessor);
// By id (nonzero *id) or by name (object names, *id 0); the row is locked. Found: the
// name (32 bytes) and the id; -12040 when no row matches; other failures carry -12531.
Result32 find_sysdatabase(SystemTableAccessor* accessor, char name[kObjectNameSize], int32_t* id);
// Inserts the row of a new database ("created by" or "mounted by" the user).
Result32 new_sysdatabase(SystemTableAccessor* accessor, int32_t id, const char* name, bool created,
                         int32_t user_id, const char* user_name);
// By name or id: the Master (name "Master" or id 1) without reading SysDatabases,
// any other from its row: name, id, location path and flag (key 8).
Result32 find_database(char name[kObjectNameSize], int32_t* id, char path[kDatabasePathSize], int32_t* flag);

// ---- SysTables ----------------------------------------------------------------------

SystemTableAccessor* init_systables(int32_t database, int lock_mode, Result32* error);
void exit_systables(SystemTableAccessor* accessor);
// The next row in file order: its table id and file name (9 bytes).
int next_systable(SystemTableAccessor* accessor, int32_t* table_id, char* file_name, Result32* error);
void reset_systables(SystemTableAccessor* accessor);
// Inserts the row of a table: "Tab", the id, the column counts, the file name (NULL
// when empty), flags 56 and 57 false, 58 true, the statistics NULL.
Result32 new_systable(SystemTableAccessor* accessor, int32_t table_id, const char* file_name,
                      int16_t plain_columns, int16_t composite_columns);
// Sets key 58 of the current row and rewrites it.
Result32 update_systable(SystemTableAccessor* accessor, int flag);

// The file name (9 bytes) for a new table of the name: its first 8 characters ("/"
// made "_"), then with 1, 2, ... in place of the last characters while a SysTables
// row of the database holds the name (object names).
Result32 unique_file_name(int32_t database, const char* table_name, char* file_name);
// The rule of unique_file_name over a predicate on the candidates.
void make_unique_file_name(const char* table_name, bool (*taken)(const char* candidate, void* data),
                           void* data, char* file_name);

// The ObjectWord of a system table named with the owner "System" ((n << 12) | 1),
// in any database; other owners' objects from the database's memory dictionary
// (hooks/dictionary_names.h). -12034 when not found.
Result32 find_object(int32_t database, const char* owner, const char* name, uint32_t* object);

}  // namespace qx::dd
