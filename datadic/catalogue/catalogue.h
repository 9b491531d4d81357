// The catalogue of the system tables: for each of the 35 tables its name, its file
// name, its columns in order and the key of its first index. Everything else that
// lists system tables is derived from it: the names (`sys_tab_name`), the file names
// (`sp_name`), the built-in row descriptions (`sys_tab_dat`) and the SysColumns rows
// that the first databases get.
//
// Rows are placed by RowLayout (values/row_layout.h) from the columns listed here.
#pragma once

#include <array>
#include <cstdint>

#include "values/type_word.h"

namespace qx {

inline constexpr int kSystemTableCount = 35;
inline constexpr int kModelSystemTables = 19;    // tables 1..19 exist in every database
inline constexpr int kFirstVirtualTable = 27;    // 27..35: Master only, no files
inline constexpr int32_t kMasterDatabaseId = 1;
inline constexpr int32_t kModelDatabaseId = 2;
inline constexpr uint16_t kUnaddressedColumn = 65535;  // a column never addressed by key

// System table numbers used by name.
enum SystemTable : int {
    kSysUsers = 1, kSysMembers = 2, kSysDataTypes = 3, kSysObjects = 4, kSysDomains = 5,
    kSysDomainComps = 6, kSysTables = 7, kSysColumns = 8, kSysColumnComps = 9, kSysKeys = 10,
    kSysReferences = 11, kSysDefaults = 12, kSysRules = 13, kSysViews = 14, kSysIndices = 15,
    kSysIndexComps = 16, kSysVariables = 17, kSysPrivileges = 18, kSysColumnPrivs = 19,
    kSysDatabases = 20, kSysBackups = 21, kSysPartitions = 22, kSysLogs = 23,
    kSysLocations = 24, kSysDevices = 25, kSysMedia = 26, kSysConnections = 27,
    kSysProcesses = 28, kSysTransactions = 29, kSysFiles = 30, kSysOpenDatabases = 31,
    kSysFileLocks = 32, kSysRecordLocks = 33, kSysStatistics = 34, kSysQueryPlans = 35,
};

struct CatalogueColumn {
    const char* name;
    TypeWord type;
    uint16_t key;  // column key of the row description; 0 for tables without one
};

struct CatalogueTable {
    const char* name;
    const char* file_name;  // empty for a virtual table
    const CatalogueColumn* columns;
    int16_t column_count;
    bool described;        // has a built-in row description (`sys_tab_dat`)
    uint8_t key_columns[5];  // 1-based column numbers of index 0, ended by 0
    bool unique_key;
};

// Entry n - 1 describes system table n.
extern const std::array<CatalogueTable, kSystemTableCount> system_catalogue;

// The catalogue entry of a table number, or null outside 1..35.
const CatalogueTable* catalogue_table(int table);

// True when the table number is a system table in the database.
bool is_system_table(int32_t database, int table);

// Where RowLayout places a column of a table's row.
struct ColumnPlace {
    uint32_t value;
    uint32_t null;
};
// The row length of a system table; the places of its columns when asked for.
uint32_t lay_out_table(int table, ColumnPlace* places);

// 35 names and an empty terminator; `sp_name` the file names (empty for virtual tables).
extern const std::array<const char*, kSystemTableCount + 1> sys_tab_name;
extern const std::array<const char*, kSystemTableCount + 1> sp_name;

// Built-in row descriptions: {key, TypeWord} lists ended by a zero entry, and entries
// {table, 1, list} ended by a zero entry.
struct SysTabColumn {
    uint32_t key;
    uint32_t type;
};
struct SysTabEntry {
    uint32_t table;
    uint32_t variant;
    const SysTabColumn* list;
};
const SysTabEntry* sys_tab_dat();

}  // namespace qx
