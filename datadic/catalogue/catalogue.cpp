/*
 * Holds the layout of the system tables as constant data: one column array per table, gathered in
 * system_catalogue, whose order gives each table its number from 1. The rest is derived from it:
 * the arrays of names and file names, the row offsets and length that lay_out_table() works out
 * through RowPlacement, and the column lists of sys_tab_dat(). Tables with an empty file name have
 * neither files nor a key. A change to a column's order, type or key number therefore reaches
 * stored rows, index keys and the lists handed out all at once.
 */
#include "datadic/catalogue/catalogue.h"

#include <vector>

#include "values/row_layout.h"

namespace qx {
namespace {

constexpr TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kInt2 = make_type_word(kTypeInt, 0, 2);
constexpr TypeWord kReal4 = make_type_word(kTypeReal, 0, 4);
constexpr TypeWord kBool = make_type_word(kTypeBoolean, 0, 1);
constexpr TypeWord kStamp = make_type_word(kTypeDatetime, 0, 8);
constexpr TypeWord chr(uint32_t n) { return make_type_word(kTypeChar, 0, n); }
// The length covers two bytes beyond the n characters, so vchr(31) has length 33. vbin does the
// same; chr and bin add nothing.
constexpr TypeWord vchr(uint32_t n) { return make_type_word(kTypeVarchar, 0, n + 2); }
constexpr TypeWord vbin(uint32_t n) { return make_type_word(kTypeVarbin, 0, n + 2); }
constexpr TypeWord bin(uint32_t n) { return make_type_word(kTypeBin, 0, n); }
// For columns that sys_tab_dat() lists without a key number of their own; 0 cannot serve, since it
// ends a list.
constexpr uint16_t kNever = kUnaddressedColumn;

// Columns stand in row order and index keys name them by place from 1, so a column put in the
// middle moves the offsets after it and may call for new key lists in system_catalogue. The third
// value is the key number sys_tab_dat() hands out; it is 0 throughout in tables not described
// there.
constexpr CatalogueColumn kSysUsersColumns[] = {
    {"DBID", kInt4, 0}, {"LoginName", vchr(31), 0}, {"CreatorID", kInt4, 0},
    {"Created", kStamp, 0}, {"UserKind", chr(3), 0}, {"Resource", kBool, 0},
    {"UserName", vchr(31), 0}, {"Password", vchr(11), 0}, {"AbortTime", kInt4, 0},
    {"Sessions", kInt4, 0}, {"LastLogin", kStamp, 0}, {"Spare", kInt4, 0},
};
// The one table whose index takes duplicates: a DBID may have a row for each GroupID.
constexpr CatalogueColumn kSysMembersColumns[] = {{"DBID", kInt4, 0}, {"GroupID", kInt4, 0}};
constexpr CatalogueColumn kSysDataTypesColumns[] = {{"Datatype", kInt2, 0}, {"Name", vchr(31), 0}};
// Keyed by ObjectType and DBID together, so the same DBID may occur under several types.
constexpr CatalogueColumn kSysObjectsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"Owner", vchr(31), 0},
    {"Name", vchr(31), 0}, {"CreatorID", kInt4, 0}, {"Touched", kStamp, 0},
    {"Remark", vchr(120), 0},
};
// The key is column 2, DBID alone; ObjectType in front of it takes no part in the index.
constexpr CatalogueColumn kSysDomainsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"IsPrimary", kBool, 0},
    {"Unused", kInt2, 0}, {"Components", kInt2, 0}, {"Datatype", kInt2, 0},
    {"Scale", kInt2, 0}, {"Size", kInt4, 0}, {"NullsAllowed", kBool, 0},
    {"Arithmetic", kBool, 0}, {"Ordered", kBool, 0}, {"SequenceType", chr(4), 0},
    {"SequenceID", kInt4, 0},
};
constexpr CatalogueColumn kSysDomainCompsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"Position", kInt2, 0},
    {"Datatype", kInt2, 0}, {"Scale", kInt2, 0}, {"Size", kInt4, 0},
    {"ComponentType", chr(4), 0}, {"ComponentID", kInt4, 0},
};
// Table 7, the only one below 20 that sys_tab_dat() describes, hence the key numbers. Its seven
// statistics columns share kNever and so cannot be told apart by number.
constexpr CatalogueColumn kSysTablesColumns[] = {
    {"ObjectType", chr(4), 28}, {"DBID", kInt4, 1}, {"PlainColumns", kInt2, 54},
    {"CompositeColumns", kInt2, 55}, {"FileName", chr(8), 50}, {"Flag1", kBool, 56},
    {"Flag2", kBool, 57}, {"BackupPending", kBool, 58}, {"Statistic1", kInt4, kNever},
    {"Statistic2", kReal4, kNever}, {"Statistic3", kReal4, kNever},
    {"Statistic4", kInt4, kNever}, {"Statistic5", kReal4, kNever},
    {"Statistic6", kReal4, kNever}, {"Statistic7", kInt4, kNever},
};
// Keyed by OwnerType, OwnerID and ColumnNo; with a mark byte each that makes 5 + 5 + 3 = 13 key
// bytes.
constexpr CatalogueColumn kSysColumnsColumns[] = {
    {"OwnerType", chr(4), 0}, {"OwnerID", kInt4, 0}, {"ColumnNo", kInt2, 0},
    {"Name", vchr(31), 0}, {"Heading", vchr(64), 0}, {"Components", kInt2, 0},
    {"Remark", vchr(120), 0}, {"DomainType", chr(4), 0}, {"DomainID", kInt4, 0},
    {"NullsAllowed", kBool, 0}, {"Datatype", kInt2, 0}, {"Scale", kInt2, 0},
    {"Size", kInt4, 0},
};
// Position follows the three columns of the SysColumns key, so the components of one column lie
// next to each other in the index.
constexpr CatalogueColumn kSysColumnCompsColumns[] = {
    {"OwnerType", chr(4), 0}, {"OwnerID", kInt4, 0}, {"ColumnNo", kInt2, 0},
    {"Position", kInt2, 0}, {"ComponentOwnerType", chr(4), 0},
    {"ComponentOwnerID", kInt4, 0}, {"ComponentNo", kInt2, 0},
};
constexpr CatalogueColumn kSysKeysColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"OwnerType", chr(4), 0},
    {"TableID", kInt4, 0}, {"ColumnNo", kInt2, 0}, {"KeyKind", chr(2), 0},
    {"References", kInt2, 0}, {"OnUpdate", chr(4), 0}, {"OnDelete", chr(4), 0},
};
constexpr CatalogueColumn kSysReferencesColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"Position", kInt2, 0},
    {"TableType", chr(4), 0}, {"TableID", kInt4, 0},
};
constexpr CatalogueColumn kSysDefaultsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"OwnerType", chr(4), 0},
    {"OwnerID", kInt4, 0}, {"ColumnNo", kInt2, 0}, {"Definition", vchr(512), 0},
    {"DefaultKind", chr(3), 0}, {"Value", vbin(128), 0}, {"CounterType", chr(4), 0},
    {"CounterID", kInt4, 0},
};
// Definition and Image take 1026 bytes each, far past the 100 above which create_system_table()
// sets the compressed flag.
constexpr CatalogueColumn kSysRulesColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"OwnerType", chr(4), 0},
    {"OwnerID", kInt4, 0}, {"Definition", vchr(1024), 0}, {"Image", vbin(1024), 0},
};
// The longest row: Definition and Image alone take 12230 + 32766 = 44996 bytes.
// create_system_table() narrows the length to 16 bits, so the whole row has to stay within 65535;
// data_size_units() gives it the ceiling of 1000.
constexpr CatalogueColumn kSysViewsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"PlainColumns", kInt2, 0},
    {"CompositeColumns", kInt2, 0}, {"Flag", kBool, 0}, {"CheckOption", kBool, 0},
    {"Definition", vchr(12228), 0}, {"Image", vbin(32764), 0}, {"Gap", bin(15), 0},
    {"Statistic1", kInt4, 0}, {"Statistic2", kInt4, 0}, {"Statistic3", kInt4, 0},
    {"Statistic4", kInt4, 0},
};
// 18 columns, the most of the tables with files, still under the limit of 20 past which the column
// count alone calls for compression.
constexpr CatalogueColumn kSysIndicesColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"OwnerType", chr(4), 0},
    {"OwnerID", kInt4, 0}, {"Components", kInt2, 0}, {"IndexKind", chr(3), 0},
    {"Statistic1", kInt4, 0}, {"Statistic2", kInt4, 0}, {"Statistic3", kInt4, 0},
    {"Statistic4", kInt4, 0}, {"Statistic5", kInt4, 0}, {"Statistic6", kInt4, 0},
    {"Statistic7", kInt4, 0}, {"Statistic8", kInt4, 0}, {"Statistic9", kInt4, 0},
    {"Statistic10", kInt4, 0}, {"Statistic11", kInt4, 0}, {"Statistic12", kInt4, 0},
};
// Keyed by DBID and Position, one row per component; the table and column it refers to are not
// indexed.
constexpr CatalogueColumn kSysIndexCompsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"Position", kInt2, 0},
    {"TableType", chr(4), 0}, {"TableID", kInt4, 0}, {"ColumnNo", kInt2, 0},
};
constexpr CatalogueColumn kSysVariablesColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"Definition", vchr(2048), 0},
    {"VariableType", chr(3), 0}, {"Datatype", kInt2, 0}, {"Scale", kInt2, 0},
    {"Unused", kBool, 0}, {"Size", kInt4, 0}, {"Value", vbin(2048), 0},
};
// Six privileges, then the same six in the same order as grant flags. The key is the first four
// columns, so a grantor and a grantee share one row per object.
constexpr CatalogueColumn kSysPrivilegesColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"GrantorID", kInt4, 0},
    {"GranteeID", kInt4, 0}, {"InsertPriv", kBool, 0}, {"DeletePriv", kBool, 0},
    {"SelectPriv", kBool, 0}, {"UpdatePriv", kBool, 0}, {"ReferencePriv", kBool, 0},
    {"ExecutePriv", kBool, 0}, {"InsertGrant", kBool, 0}, {"DeleteGrant", kBool, 0},
    {"SelectGrant", kBool, 0}, {"UpdateGrant", kBool, 0}, {"ReferenceGrant", kBool, 0},
    {"ExecuteGrant", kBool, 0},
};
// Five key columns are the most the descriptions have room for: 2 x 5 + 1 = 11 entries. The flags
// begin with SelectPriv where SysPrivileges begins with InsertPriv, so flag places cannot be
// carried over between the two.
constexpr CatalogueColumn kSysColumnPrivsColumns[] = {
    {"ObjectType", chr(4), 0}, {"DBID", kInt4, 0}, {"ColumnNo", kInt2, 0},
    {"GrantorID", kInt4, 0}, {"GranteeID", kInt4, 0}, {"SelectPriv", kBool, 0},
    {"InsertPriv", kBool, 0}, {"UpdatePriv", kBool, 0}, {"SelectGrant", kBool, 0},
    {"InsertGrant", kBool, 0}, {"UpdateGrant", kBool, 0},
};
// Table 20, the first of the run 20 to 25 in sys_tab_dat(). Numbers 1 to 4 mean DBID, Name,
// CreatorID and Created here as in SysLocations and SysDevices.
constexpr CatalogueColumn kSysDatabasesColumns[] = {
    {"DBID", kInt4, 1}, {"Name", vchr(31), 2}, {"CreatorID", kInt4, 3},
    {"Created", kStamp, 4}, {"Path", vchr(35), 5}, {"BackupNo", kInt4, 6},
    {"Flag", kBool, 7}, {"BackupNeeded", kBool, 8}, {"NotRecovered", kBool, 9},
    {"RecoveryLog", kInt4, 10}, {"RecoveryPoint", kInt4, 11}, {"Remark", vchr(120), 12},
};
// DatabaseID has number 13, not the 1 of DBID in SysDatabases. The index is on DatabaseID and
// BackupNo, one row per backup of a database.
constexpr CatalogueColumn kSysBackupsColumns[] = {
    {"DatabaseID", kInt4, 13}, {"BackupNo", kInt4, 14}, {"CreatorID", kInt4, 3},
    {"Started", kStamp, 15}, {"Finished", kStamp, 16}, {"Path", vchr(35), 5},
    {"Log", kInt4, 10}, {"Record", kInt4, 11}, {"Flags", kInt4, 46}, {"Complete", kBool, 17},
};
constexpr CatalogueColumn kSysPartitionsColumns[] = {
    {"DBID", kInt4, 1}, {"DatabaseID", kInt4, 13}, {"GroupID", kInt4, 18},
    {"HasData", kBool, 19}, {"HasIndex", kBool, 20}, {"HasBlob", kBool, 21},
    {"Allocation", vchr(31), 22}, {"DeviceID", kInt4, 23}, {"MediumID", kInt4, 24},
};
// LogNo has number 14, which is BackupNo in SysBackups and Relation in SysQueryPlans: a number
// names a column only together with its table.
constexpr CatalogueColumn kSysLogsColumns[] = {
    {"RestartID", kInt4, 47}, {"LogNo", kInt4, 14}, {"Created", kStamp, 4},
    {"FileName", vchr(35), 50}, {"UserName", vchr(31), 48}, {"DeviceID", kInt4, 23},
    {"MediumID", kInt4, 24}, {"Online", kBool, 51}, {"Archived", kStamp, 49},
    {"FirstRecord", kInt4, 52}, {"LastRecord", kInt4, 53},
};
constexpr CatalogueColumn kSysLocationsColumns[] = {
    {"DBID", kInt4, 1}, {"Name", vchr(31), 2}, {"CreatorID", kInt4, 3},
    {"Created", kStamp, 4}, {"GroupID", kInt4, 25}, {"FileType", vchr(31), 26},
    {"Purpose", vchr(31), 27}, {"Allocation", vchr(31), 22}, {"DeviceID", kInt4, 23},
    {"MediumID", kInt4, 24}, {"Remark", vchr(120), 12},
};
// Access and Path take 4098 bytes each; those 8196 bytes alone come to 801 data size units, below
// the ceiling of 1000.
constexpr CatalogueColumn kSysDevicesColumns[] = {
    {"DBID", kInt4, 1}, {"Name", vchr(31), 2}, {"CreatorID", kInt4, 3},
    {"Created", kStamp, 4}, {"DeviceType", vchr(31), 28}, {"Remote", kBool, 29},
    {"ReadOnly", kBool, 7}, {"RandomAccess", kBool, 30}, {"RemoteMark", kInt4, 31},
    {"Available", kInt4, 32}, {"Usable", kInt4, 33}, {"Used", kInt4, 34},
    {"Access", vchr(4096), 35}, {"Path", vchr(4096), 36},
};
// Has files but is not described, so sys_tab_dat() leaves table 26 out. The unique key is DeviceID
// alone, which allows one row per device.
constexpr CatalogueColumn kSysMediaColumns[] = {
    {"DeviceID", kInt4, 0}, {"MediumID", kInt4, 0}, {"Name", vchr(31), 0},
};
// The first of the nine tables without files, 27 to 35. system_key_descriptions() returns 0 for
// them, while lay_out_table() still gives their row shape.
constexpr CatalogueColumn kSysConnectionsColumns[] = {
    {"ID", kInt4, 1}, {"UserName", vchr(31), 37}, {"LoginTime", kStamp, 38},
    {"Privilege", chr(3), 39}, {"Protocol", vchr(31), 40}, {"Local", kBool, 41},
    {"Workstation", vchr(31), 42}, {"Application", vchr(31), 43}, {"Information", vchr(31), 44},
    {"Zone", vchr(120), 45},
};
// Number 80 is the boolean Waiting here and the text State in SysOpenDatabases, so a number does
// not fix a type either.
constexpr CatalogueColumn kSysProcessesColumns[] = {
    {"ID", kInt4, 1}, {"ConnectionID", kInt4, 59}, {"Started", kStamp, 15},
    {"State", vchr(31), 48}, {"ErrorCode", kInt2, 60}, {"Statement", vchr(31), 62},
    {"Ticks", kInt4, 61}, {"Heir", kInt4, 63}, {"Done", kInt4, 65},
    {"Total", kInt4, 66}, {"Waiting", kBool, 80},
};
constexpr CatalogueColumn kSysTransactionsColumns[] = {
    {"ID", kInt4, 1}, {"ProcessID", kInt4, 64}, {"Started", kStamp, 15},
    {"State", vchr(31), 48}, {"ErrorCode", kInt2, 60}, {"RestartID", kInt4, 11},
    {"WaitTime", kInt4, 65}, {"AbortTime", kInt4, 66}, {"IdleTime", kInt4, 67},
    {"Waited", kInt4, 68}, {"WaitFileID", kInt4, 69}, {"WaitObject", kInt4, 70},
    {"WaitMode", vchr(31), 71},
};
constexpr CatalogueColumn kSysFilesColumns[] = {
    {"ID", kInt4, 1}, {"Name", vchr(35), 2}, {"DeviceID", kInt4, 23},
    {"MediumID", kInt4, 24}, {"FileType", vchr(31), 28}, {"Purpose", vchr(31), 72},
    {"DatabaseID", kInt4, 13}, {"GroupID", kInt4, 18}, {"Value1", kInt4, 10},
    {"LogNo", kInt4, 11}, {"Logging", kBool, 73}, {"LockMode", vchr(31), 74},
    {"LockHolder", kInt4, 76}, {"Caching", vchr(31), 77}, {"CachedPages", kInt4, 78},
    {"DirtyPages", kInt4, 121},
};
constexpr CatalogueColumn kSysOpenDatabasesColumns[] = {
    {"DatabaseID", kInt4, 1}, {"ConnectionID", kInt4, 59}, {"UserName", vchr(31), 37},
    {"Opened", kStamp, 79}, {"Privilege", chr(3), 39}, {"State", vchr(31), 80},
    {"UseCount", kInt4, 81},
};
// FileID, Transaction and Mode have the same numbers and types in SysRecordLocks, so both lock
// tables can be read alike.
constexpr CatalogueColumn kSysFileLocksColumns[] = {
    {"FileID", kInt4, 69}, {"Transaction", kInt4, 75}, {"Mode", vchr(31), 28},
};
constexpr CatalogueColumn kSysRecordLocksColumns[] = {
    {"ID", kInt4, 1}, {"FileID", kInt4, 69}, {"Record", kInt4, 70},
    {"Transaction", kInt4, 75}, {"Mode", vchr(31), 28},
};
// The widest table, with 39 columns. A name such as Value21 gives the column's place counted from
// 0, so a column inserted before it would put the name out of step. Key numbers do not follow
// column order: Value11 has 122, between 98 and 99.
constexpr CatalogueColumn kSysStatisticsColumns[] = {
    {"Sampled", kStamp, 85}, {"TicksPerSecond", kInt4, 90}, {"BusyTicks", kInt4, 91},
    {"Value3", kInt4, 86}, {"Connections", kInt4, 92}, {"BytesReceived", kInt4, 93},
    {"BytesSent", kInt4, 94}, {"BytesRead", kInt4, 95}, {"BytesWritten", kInt4, 96},
    {"FileOpens", kInt4, 97}, {"OpenFiles", kInt4, 98}, {"Value11", kInt4, 122},
    {"OpenTables", kInt4, 99}, {"OpenDatabases", kInt4, 100}, {"Prepared", kInt4, 101},
    {"Queued", kInt4, 102}, {"ProcessSerial", kInt4, 103}, {"Processes", kInt4, 104},
    {"RunQueue", kInt4, 105}, {"NextTransaction", kInt4, 106}, {"Transactions", kInt4, 107},
    {"Value21", kInt4, 127}, {"TransactionQueue", kInt4, 108}, {"Value23", kInt4, 123},
    {"Value24", kInt4, 124}, {"Value25", kInt4, 125}, {"Value26", kInt4, 126},
    {"HeapLimit", kInt4, 109}, {"HeapUsed", kInt4, 110}, {"PageStoreLimit", kInt4, 111},
    {"PageStoreUsed", kInt4, 112}, {"SwapSize", kInt4, 113}, {"PagesRead", kInt4, 114},
    {"PagesWritten", kInt4, 115}, {"PagesUsed", kInt4, 116}, {"CacheSize", kInt4, 117},
    {"CacheMemory", kInt4, 118}, {"CacheHits", kInt4, 119}, {"CacheMisses", kInt4, 120},
};
constexpr CatalogueColumn kSysQueryPlansColumns[] = {
    {"ConnectionID", kInt4, 59}, {"Relation", chr(4), 14}, {"Kind", kInt4, 87},
    {"Plan", vchr(120), 12}, {"Rows", kInt4, 88}, {"RowLength", kInt4, 89},
    {"Columns", kInt4, 54},
};

// N comes from the array, so column_count cannot disagree with it. A key list shorter than five is
// filled up with zeros and the first zero ends the key: {2, 3} becomes 2, 3, 0, 0, 0, and {} means
// no key.
template <size_t N>
constexpr CatalogueTable table(const char* name, const char* file, const CatalogueColumn (&columns)[N],
                               bool described, std::array<uint8_t, 5> key, bool unique = true) {
    return CatalogueTable{name, file, columns, static_cast<int16_t>(N), described,
                          {key[0], key[1], key[2], key[3], key[4]}, unique};
}

}  // namespace

// A table's number is its place here plus 1, so a changed order renumbers the tables, and
// sys_tab_dat() names some by number. File names have at most eight characters, the width of
// FileName in SysTables; where a shortened name is taken, a digit ends it, as in SysColum,
// SysColu1 and SysColu2.
const std::array<CatalogueTable, kSystemTableCount> system_catalogue = {
    table("SysUsers", "SysUsers", kSysUsersColumns, false, {1}),
    table("SysMembers", "SysMembe", kSysMembersColumns, false, {1}, false),
    table("SysDataTypes", "SysDataT", kSysDataTypesColumns, false, {1}),
    table("SysObjects", "SysObjec", kSysObjectsColumns, false, {1, 2}),
    table("SysDomains", "SysDomai", kSysDomainsColumns, false, {2}),
    table("SysDomainComps", "SysDoma1", kSysDomainCompsColumns, false, {2, 3}),
    table("SysTables", "SysTable", kSysTablesColumns, true, {2}),
    table("SysColumns", "SysColum", kSysColumnsColumns, false, {1, 2, 3}),
    table("SysColumnComps", "SysColu1", kSysColumnCompsColumns, false, {1, 2, 3, 4}),
    table("SysKeys", "SysKeys", kSysKeysColumns, false, {2}),
    table("SysReferences", "SysRefer", kSysReferencesColumns, false, {2, 3}),
    table("SysDefaults", "SysDefau", kSysDefaultsColumns, false, {2}),
    table("SysRules", "SysRules", kSysRulesColumns, false, {2}),
    table("SysViews", "SysViews", kSysViewsColumns, false, {2}),
    table("SysIndices", "SysIndic", kSysIndicesColumns, false, {2}),
    table("SysIndexComps", "SysIndex", kSysIndexCompsColumns, false, {2, 3}),
    table("SysVariables", "SysVaria", kSysVariablesColumns, false, {2}),
    table("SysPrivileges", "SysPrivi", kSysPrivilegesColumns, false, {1, 2, 3, 4}),
    table("SysColumnPrivs", "SysColu2", kSysColumnPrivsColumns, false, {1, 2, 3, 4, 5}),
    table("SysDatabases", "SysDatab", kSysDatabasesColumns, true, {1}),
    table("SysBackups", "SysBacku", kSysBackupsColumns, true, {1, 2}),
    table("SysPartitions", "SysParti", kSysPartitionsColumns, true, {1}),
    table("SysLogs", "SysLogs", kSysLogsColumns, true, {1, 2}),
    table("SysLocations", "SysLocat", kSysLocationsColumns, true, {1}),
    table("SysDevices", "SysDevic", kSysDevicesColumns, true, {1}),
    table("SysMedia", "SysMedia", kSysMediaColumns, false, {1}),
    table("SysConnections", "", kSysConnectionsColumns, true, {}),
    table("SysProcesses", "", kSysProcessesColumns, true, {}),
    table("SysTransactions", "", kSysTransactionsColumns, true, {}),
    table("SysFiles", "", kSysFilesColumns, true, {}),
    table("SysOpenDatabases", "", kSysOpenDatabasesColumns, true, {}),
    table("SysFileLocks", "", kSysFileLocksColumns, true, {}),
    table("SysRecordLocks", "", kSysRecordLocksColumns, true, {}),
    table("SysStatistics", "", kSysStatisticsColumns, true, {}),
    table("SysQueryPlans", "", kSysQueryPlansColumns, true, {}),
};

namespace {

// The member pointer picks which text to copy, so one loop serves both arrays. Entry i belongs to
// table i + 1, and an empty string closes the array.
std::array<const char*, kSystemTableCount + 1> catalogue_texts(const char* CatalogueTable::*field) {
    std::array<const char*, kSystemTableCount + 1> texts{};
    for (int i = 0; i < kSystemTableCount; ++i) texts[i] = system_catalogue[i].*field;
    texts[kSystemTableCount] = "";
    return texts;
}

}  // namespace

// Has to stay below system_catalogue: objects in one source file are initialised in the order of
// their definitions, and this one copies from it.
const std::array<const char*, kSystemTableCount + 1> sys_tab_name =
    catalogue_texts(&CatalogueTable::name);
// Tables without files give empty strings too, from entry 26 on, so the first empty entry is not
// the end of the array.
const std::array<const char*, kSystemTableCount + 1> sp_name =
    catalogue_texts(&CatalogueTable::file_name);

const CatalogueTable* catalogue_table(int table) {
    if (table < 1 || table > kSystemTableCount) return nullptr;
    return &system_catalogue[table - 1];
}

bool is_system_table(int32_t database, int table) {
    // Outside the master database a number above kModelSystemTables does not count as a system
    // table, even where the catalogue has an entry for it.
    const int last = database == kMasterDatabaseId ? kSystemTableCount : kModelSystemTables;
    return table >= 1 && table <= last;
}

uint32_t lay_out_table(int table, ColumnPlace* places) {
    const CatalogueTable* t = catalogue_table(table);
    if (t == nullptr) return 0;
    RowPlacement row;
    for (int i = 0; i < t->column_count; ++i) {
        uint64_t value = 0;
        uint64_t null = 0;
        // Each call goes on from the state the earlier columns left in row, so the columns are
        // placed in order even when places is null and the caller wants just the length.
        place_column(&row, t->columns[i].type, &value, &null);
        if (places != nullptr) places[i] = {static_cast<uint32_t>(value), static_cast<uint32_t>(null)};
    }
    return static_cast<uint32_t>(row_length(row));
}

// Returns an array that ends at the entry with table number 0; each entry's column list ends at
// key number 0.
const SysTabEntry* sys_tab_dat() {
    // Built once from the catalogue; the lists live as long as the program.
    static const std::vector<SysTabEntry> entries = [] {
        // Static as well, because the entries keep raw pointers into these lists; a local would be
        // gone when the lambda returns.
        static std::vector<std::vector<SysTabColumn>> lists;
        std::vector<SysTabEntry> built;
        // Tables 20 to 25, table 7 and tables 27 to 35, in this order.
        std::vector<int> order = {20, 21, 22, 23, 24, 25, 7};
        // Adds nine numbers to the seven above, 16 entries in all. They are not ascending, so a
        // reader has to search, not index. The described flag is not read here: a table newly
        // marked with it has to be named in this order too.
        for (int t = kFirstVirtualTable; t <= kSystemTableCount; ++t) order.push_back(t);
        lists.reserve(order.size());
        for (int t : order) {
            const CatalogueTable& table = system_catalogue[t - 1];
            std::vector<SysTabColumn> list;
            for (int i = 0; i < table.column_count; ++i)
                list.push_back({table.columns[i].key, table.columns[i].type});
            list.push_back({0, 0});
            lists.push_back(std::move(list));
            // The pointer is taken from the stored list after the move, since list has handed its
            // contents over.
            built.push_back({static_cast<uint32_t>(t), 1, lists.back().data()});
        }
        built.push_back({0, 0, nullptr});
        return built;
    }();
    return entries.data();
}

}  // namespace qx
