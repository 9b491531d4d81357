/*
 * Builds the Master and the model database from the built-in catalogue, first the files and then
 * the rows that describe them. dd_create_first_databases runs the stages in order, and a stage
 * starts only while the error is still 0. Most row writers go through RowWriter, which opens one
 * system table, fills columns by number and remembers the first error; the others set columns by
 * key on an accessor. kMaster and kModel tell the shared writers which database they fill and how
 * many system tables it has.
 */
#include "datadic/bootstrap/first_databases.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/access/table_errors.h"
#include "datadic/bootstrap/system_parameters.h"
#include "datadic/bootstrap/system_sequences.h"
#include "datadic/bootstrap/system_table_files.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/files/table_files.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"

namespace qx::dd {
namespace {

constexpr int kRootDevice = 1;
constexpr int kPasswordLength = 11;
// Counters of every database (SysVariables ids) and their names; the Master's alone.
struct Counter {
    int32_t id;
    const char* name;
    bool master_only;
};
// The ids are shared by the SysVariables rows and the "Var" rows of SysObjects. Id 12 is left out
// because system_parameters uses it for RestartID.
constexpr Counter kCounters[] = {
    {2, "UserCounter", false},     {3, "DomainCounter", false},   {4, "TableCounter", false},
    {5, "ViewCounter", false},     {6, "KeyCounter", false},      {7, "DefaultCounter", false},
    {8, "IndexCounter", false},    {9, "VariableCounter", false}, {10, "RuleCounter", false},
    {11, "DatabaseCounter", true}, {13, "LocationCounter", true}, {14, "DeviceCounter", true},
};
constexpr int32_t kMasterVariables = 79;  // above the highest system parameter
constexpr uint32_t kUnicodeSettingsSize = 514;  // VARCHAR as CREATE UNICODE SEQUENCE declares it
// The default FutureStorage locations: new databases' files, and new logs in the master
// folder until an administrator adds Log locations.
constexpr const char* kFirstLocationTypes[] = {"Data", "Index", "Blob", "Log"};
// Must equal the number of entries in kFirstLocationTypes: write_master_rows indexes that array up
// to this count, and LocationCounter starts from it.
constexpr int32_t kFirstLocations = 4;

struct Database {
    int32_t id;
    const char* name;
    // System tables are numbered from 1 to this value without gaps, and the loops below rely on
    // it.
    int last_table;
};
constexpr Database kMaster{kMasterDatabaseId, "Master", kSystemTableCount};
constexpr Database kModel{kModelDatabaseId, "Model", kModelSystemTables};

// A table with an empty file name gets no files and no index rows, but is still described in
// SysTables, SysColumns and SysObjects.
bool has_files(int table) {
    return catalogue_table(table)->file_name[0] != '\0';
}

int key_column_count(int table) {
    const CatalogueTable& t = *catalogue_table(table);
    // The first zero ends the key, and a full key has five columns: entries 2, 3, 0 give a count
    // of 2.
    int n = 0;
    while (n < 5 && t.key_columns[n] != 0) ++n;
    return n;
}

// Where the bootstrap itself hands out ids, the counter starts at or above the highest one used,
// so that later objects do not collide with them: 2 for users, 4 for locations, 1 for devices.
int32_t counter_value(const Database& db, int32_t counter) {
    switch (counter) {
    case 2: return kPublicGroup;
    case 9: return db.id == kMasterDatabaseId ? kMasterVariables : kModelSystemTables;
    case 11: return kModelDatabaseId;
    case 13: return kFirstLocations;
    case 14: return 1;
    // Tables and their indexes share the numbers up to last_table; the remaining counters start
    // there as well.
    default: return db.last_table;
    }
}

// Inserts rows of one table written column by column.
class RowWriter {
  public:
    // A failed open leaves accessor_ null and the reason in error_. start() then returns null and
    // insert() does nothing, so a writer need not check after construction and can simply return
    // error() at its end.
    RowWriter(int32_t database, int table) : table_(table) {
        accessor_ = init_table(database, table, 5, &error_);
        if (accessor_ != nullptr) bind_catalogue_row(&row_, table, table_row_buffer(accessor_));
    }
    ~RowWriter() { exit_table(accessor_); }
    // A copy would release the same accessor a second time.
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // A cleared row with every column NULL.
    CatalogueRow* start() {
        if (accessor_ == nullptr) return nullptr;
        clear_row(accessor_);
        // Columns are numbered from 1. Setting them all to NULL here means a writer names only the
        // columns that have a value, and nothing is left over from the row before.
        for (int c = 1; c <= row_.table->column_count; ++c) put_null(&row_, c);
        return &row_;
    }
    void insert() {
        // After the first failure further inserts are skipped, so error() reports that failure and
        // loops may run on without writing.
        if (accessor_ != nullptr && error_ == 0) error_ = new_row(accessor_);
    }
    Result32 error() const { return error_; }

  private:
    int table_;
    SystemTableAccessor* accessor_ = nullptr;
    Result32 error_ = 0;
    CatalogueRow row_{};
};

std::string stored_password() {
    std::random_device random;
    // Both ends are included, so the 94 characters from '!' to '~' can occur and a space cannot.
    std::uniform_int_distribution<int> printable('!', '~');
    std::string password;
    for (int i = 0; i < kPasswordLength; ++i) password += static_cast<char>(printable(random));
    return password;
}

Result32 write_systables(const Database& db) {
    Result32 error = 0;
    SystemTableAccessor* a = init_systables(db.id, 5, &error);
    if (a == nullptr) return error;
    for (int t = 1; t <= db.last_table && error == 0; ++t) {
        const CatalogueTable& table = *catalogue_table(t);
        // Tables without files are listed too; new_systable stores NULL for their empty name. The
        // loop ends at the first failed insert.
        error = new_systable(a, t, table.file_name, table.column_count, 0);
    }
    exit_systables(a);
    return error;
}

Result32 write_columns(const Database& db) {
    RowWriter w(db.id, kSysColumns);
    for (int t = 1; t <= db.last_table; ++t) {
        const CatalogueTable& table = *catalogue_table(t);
        for (int c = 0; c < table.column_count; ++c) {
            CatalogueRow* r = w.start();
            // Leaves only the inner loop. The outer one goes on, but start() returns null again
            // for each table, so nothing is written.
            if (r == nullptr) break;
            const TypeWord type = table.columns[c].type;
            put_text(r, 1, "Tab");
            put_int(r, 2, t);
            // Column positions count from 1, while the catalogue array counts from 0.
            put_int(r, 3, c + 1);
            put_text(r, 4, table.columns[c].name);
            put_int(r, 6, 0);
            put_int(r, 10, 1);
            // The internal type word is not stored as such: its external type code, scale and size
            // go into three separate columns.
            put_int(r, 11, internal_to_cl1_type(type));
            put_int(r, 12, static_cast<int32_t>(type_scale(type)));
            put_int(r, 13, internal_type_cl1_size(type));
            w.insert();
        }
    }
    return w.error();
}

// Takes an open writer instead of a database, so that a whole series of objects goes through one
// open SysObjects table and shares one error. The caller reads that error from the writer
// afterwards.
void object_row(RowWriter* w, const char* type, int32_t id, const char* name) {
    CatalogueRow* r = w->start();
    if (r == nullptr) return;
    put_text(r, 1, type);
    put_int(r, 2, id);
    put_text(r, 3, "System");
    put_text(r, 4, name);
    put_int(r, 5, kSystemUser);
    put_stamp(r, 6);
    w->insert();
}

Result32 write_objects(const Database& db) {
    RowWriter w(db.id, kSysObjects);
    // sys_tab_name counts from 0 and table numbers from 1, hence the t - 1.
    for (int t = 1; t <= db.last_table; ++t) object_row(&w, "Tab", t, sys_tab_name[t - 1]);
    for (int t = 1; t <= db.last_table; ++t) {
        if (!has_files(t)) continue;
        const std::string name = std::string(sys_tab_name[t - 1]) + "Key";
        // An index takes the number of its table as its id; the type "Ind" keeps the two rows
        // apart.
        object_row(&w, "Ind", t, name.c_str());
    }
    for (const Counter& c : kCounters) {
        // The same condition as in write_counters, so that each counter named here also has its
        // SysVariables row in the same database.
        if (!c.master_only || db.id == kMasterDatabaseId) object_row(&w, "Var", c.id, c.name);
    }
    return w.error();
}

Result32 write_indexes(const Database& db) {
    // Both tables stay open together, because each index row is followed at once by the rows of
    // its key columns.
    RowWriter indices(db.id, kSysIndices);
    RowWriter components(db.id, kSysIndexComps);
    for (int t = 1; t <= db.last_table; ++t) {
        if (!has_files(t)) continue;
        const CatalogueTable& table = *catalogue_table(t);
        CatalogueRow* r = indices.start();
        if (r == nullptr) break;
        put_text(r, 1, "Ind");
        // The index id equals the table number, matching the "Ind" rows of write_objects.
        put_int(r, 2, t);
        put_text(r, 3, "Tab");
        put_int(r, 4, t);
        put_int(r, 5, key_column_count(t));
        put_text(r, 6, table.unique_key ? "Uni" : "Dup");
        for (int s = 7; s <= 18; ++s) put_int(r, s, 0);
        indices.insert();
        for (int p = 0; p < key_column_count(t); ++p) {
            CatalogueRow* c = components.start();
            if (c == nullptr) break;
            put_text(c, 1, "Ind");
            put_int(c, 2, t);
            // Column 3 is the place within the key and column 6 the table column found there: a
            // key on columns 2 and 3 gives the pairs 1, 2 and 2, 3.
            put_int(c, 3, p + 1);
            put_text(c, 4, "Tab");
            put_int(c, 5, t);
            put_int(c, 6, table.key_columns[p]);
            components.insert();
        }
    }
    // Each writer keeps its own error; the one of the index rows wins when both failed.
    return indices.error() != 0 ? indices.error() : components.error();
}

Result32 write_users(const Database& db) {
    RowWriter w(db.id, kSysUsers);
    // Drawn anew on each call, so the Master and the model do not share the value.
    const std::string password = stored_password();
    // Column 2 the login name, 7 the user name (a group's: the creating user's).
    struct User {
        int32_t id;
        const char* login;
        const char* name;
        // User 1 has the kind "SA" in the Master and "DBA" in the model, while the group is "Grp"
        // in both.
        const char* kind;
    } users[] = {{kSystemUser, "system", "System", db.id == kMasterDatabaseId ? "SA" : "DBA"},
                 {kPublicGroup, "public", "System", "Grp"}};
    for (const User& u : users) {
        CatalogueRow* r = w.start();
        if (r == nullptr) break;
        put_int(r, 1, u.id);
        put_text(r, 2, u.login);
        put_int(r, 3, kSystemUser);
        put_stamp(r, 4);
        put_text(r, 5, u.kind);
        put_int(r, 6, u.id == kSystemUser ? 1 : 0);
        put_text(r, 7, u.name);
        // The group's password column keeps the NULL that start() put there.
        if (u.id == kSystemUser) put_text(r, 8, password.c_str());
        put_int(r, 9, kAbortTime);
        put_int(r, 10, 0);
        w.insert();
    }
    return w.error();
}

// A SysVariables row of the kind (its definition text NULL when none is given).
void variable_row(CatalogueRow* r, int32_t id, const char* kind, const char* definition, TypeWord type,
                  const void* value, size_t length) {
    // Only fills the row; the caller inserts it. Column 7 is not set here and so keeps the NULL
    // from start().
    put_text(r, 1, "Var");
    put_int(r, 2, id);
    if (definition != nullptr) put_text(r, 3, definition);
    put_text(r, 4, kind);
    put_int(r, 5, internal_to_cl1_type(type));
    put_int(r, 6, 0);
    put_int(r, 8, internal_type_cl1_size(type));
    put_bytes(r, 9, value, length);
}

Result32 write_counters(const Database& db) {
    RowWriter w(db.id, kSysVariables);
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    for (const Counter& c : kCounters) {
        if (c.master_only && db.id != kMasterDatabaseId) continue;
        CatalogueRow* r = w.start();
        if (r == nullptr) break;
        uint8_t value[4];
        // Integer values are stored with the most significant byte first, whatever the machine's
        // own order: the Master's VariableCounter of 79 becomes the bytes 00 00 00 4F.
        store_be32(value, static_cast<uint32_t>(counter_value(db, c.id)));
        variable_row(r, c.id, "Cnt", nullptr, int4, value, sizeof value);
        w.insert();
    }
    return w.error();
}

// The collating sequences of kind "Seq", and of kind "Uni" when the Unicode data
// opens, with their SysObjects rows.
Result32 write_sequences(const Database& db) {
    // Asked once before any row is written. When the data does not open, the "Uni" rows are left
    // out and the call can still succeed.
    const bool unicode = unicode_data_opens();
    RowWriter variables(db.id, kSysVariables);
    RowWriter objects(db.id, kSysObjects);
    const TypeWord type = make_type_word(kTypeBin, 0, kSequenceTableSize);
    for (const SystemSequence& s : kSystemSequences) {
        CatalogueRow* r = variables.start();
        if (r == nullptr) break;
        uint8_t table[kSequenceTableSize];
        system_sequence_table(s, table);
        variable_row(r, s.id, "Seq", system_sequence_definition(s).c_str(), type, table, sizeof table);
        variables.insert();
        // The variable and its object row carry the same id, which ties the definition and value
        // to the name.
        object_row(&objects, "Var", s.id, s.name);
    }
    const TypeWord settings = make_type_word(kTypeVarchar, 0, kUnicodeSettingsSize);
    for (const UnicodeSequence& u : kUnicodeSequences) {
        if (!unicode) break;
        CatalogueRow* r = variables.start();
        if (r == nullptr) break;
        // Unlike the "Seq" sequences, which use one id in both databases, a Unicode sequence has a
        // separate id for each.
        const int32_t id = db.id == kMasterDatabaseId ? u.master_id : u.model_id;
        variable_row(r, id, "Uni", unicode_sequence_definition(u).c_str(), settings, u.settings,
                     std::strlen(u.settings));
        variables.insert();
        object_row(&objects, "Var", id, u.name);
    }
    return variables.error() != 0 ? variables.error() : objects.error();
}

// The Master's system parameters, kind "Par", with their SysObjects rows.
Result32 write_parameters() {
    SystemParameter parameters[kParameterCount];
    system_parameters(parameters);
    RowWriter variables(kMasterDatabaseId, kSysVariables);
    RowWriter objects(kMasterDatabaseId, kSysObjects);
    for (const SystemParameter& p : parameters) {
        CatalogueRow* r = variables.start();
        if (r == nullptr) break;
        char definition[200];
        parameter_definition(p, definition, sizeof definition);
        // The integer form is the default; the branches below replace type, bytes and length for
        // the other two kinds.
        TypeWord type = make_type_word(kTypeInt, 0, 4);
        uint8_t value[4];
        store_be32(value, static_cast<uint32_t>(p.integer));
        size_t length = sizeof value;
        const void* bytes = value;
        if (p.kind == ParameterKind::kBoolean) {
            type = make_type_word(kTypeBoolean, 0, 1);
            // A boolean reuses the first byte of the buffer and stores exactly 0 or 1, so any
            // nonzero integer becomes 1.
            value[0] = static_cast<uint8_t>(p.integer != 0);
            length = 1;
        } else if (p.kind == ParameterKind::kText) {
            // The declared size is the width plus 2, so ServerName with width 60 becomes a type of
            // size 62. The value's length is that of the text itself.
            type = make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(p.width) + 2);
            bytes = p.text;
            length = std::strlen(p.text);
        }
        variable_row(r, p.number, "Par", definition, type, bytes, length);
        variables.insert();
        object_row(&objects, "Var", p.number, p.name);
    }
    return variables.error() != 0 ? variables.error() : objects.error();
}

// The Master's rows of the model database, the root device, the model's partition and
// the default locations.
Result32 write_master_rows(const char* master_path) {
    Result32 error = 0;
    SystemTableAccessor* a = init_sysdatabases(5, &error);
    if (a == nullptr) return error;
    // These rows list both databases in the Master, its own included. The second insert is skipped
    // when the first fails.
    for (const Database& db : {kMaster, kModel}) {
        clear_row(a);
        set_int_col(a, kKeyId, db.id);
        set_str_col(a, kKeyName, db.name);
        set_int_col(a, kKeyUserId, kSystemUser);
        stamp_col(a, kKeyCreated);
        // The folder of each database has the same name as the database, matching make_folders.
        set_str_col(a, kKeyPath, db.name);
        set_mark_col(a, 6, 1);
        set_int_col(a, 7, 0);
        set_int_col(a, 8, 0);
        set_mark_col(a, 9, 1);
        set_mark_col(a, 10, 1);
        set_mark_col(a, 11, 1);
        set_str_col(a, kKeyRemark, nullptr);
        if (error == 0) error = new_row(a);
    }
    // Closed before the error check, as with each table below, so an early return never leaves an
    // accessor open. The variable is then reused for the next table.
    exit_sysdatabases(a);
    if (error != 0) return error;

    a = init_table(kMasterDatabaseId, kSysDevices, 5, &error);
    if (a == nullptr) return error;
    clear_row(a);
    set_int_col(a, kKeyId, kRootDevice);
    set_str_col(a, kKeyName, "DataServerRoot");
    set_int_col(a, kKeyUserId, kSystemUser);
    stamp_col(a, kKeyCreated);
    set_str_col(a, 28, "FileSystem");
    set_int_col(a, 29, 0);  // not remote
    set_int_col(a, 7, 0);   // not read-only
    set_int_col(a, 30, 1);  // random access
    set_mark_col(a, 31, 1);
    for (int key = 32; key <= 34; ++key) set_int_col(a, key, 0);
    set_str_col(a, 35, "");
    // The device row records the path the caller passed in, so the root device is tied to the
    // actual installation folder.
    set_str_col(a, 36, master_path);
    error = new_row(a);
    exit_table(a);
    if (error != 0) return error;

    a = init_table(kMasterDatabaseId, kSysPartitions, 5, &error);
    if (a == nullptr) return error;
    clear_row(a);
    set_int_col(a, kKeyId, 1);
    // Links the partition to the model database, and key 23 below places it on the root device
    // written just before.
    set_int_col(a, 13, kModelDatabaseId);
    set_int_col(a, 18, 0);
    for (int key : {19, 20, 21}) set_int_col(a, key, 1);
    set_str_col(a, 22, "Automatic");
    set_int_col(a, 23, kRootDevice);
    set_int_col(a, 24, 0);
    error = new_row(a);
    exit_table(a);
    if (error != 0) return error;

    a = init_table(kMasterDatabaseId, kSysLocations, 5, &error);
    if (a == nullptr) return error;
    for (int i = 0; i < kFirstLocations && error == 0; ++i) {
        clear_row(a);
        // Ids run from 1: Data 1, Index 2, Blob 3, Log 4. LocationCounter therefore starts at 4.
        set_int_col(a, kKeyId, i + 1);
        set_str_col(a, kKeyName, nullptr);
        set_int_col(a, kKeyUserId, kSystemUser);
        stamp_col(a, kKeyCreated);
        set_int_col(a, 25, 0);
        set_str_col(a, 26, kFirstLocationTypes[i]);
        set_str_col(a, 27, "FutureStorage");
        set_str_col(a, 22, "Automatic");
        set_int_col(a, 23, kRootDevice);
        set_int_col(a, 24, 0);
        set_str_col(a, kKeyRemark, nullptr);
        error = new_row(a);
    }
    exit_table(a);
    return error;
}

// Must run before write_rows for the same database, since the row writers open these tables. The
// first failure ends the loop; files made until then are left to the caller's rollback.
Result32 create_files(const Database& db) {
    for (int t = 1; t <= db.last_table; ++t) {
        if (!has_files(t)) continue;
        const Result32 error = create_system_table(db.id, t);
        if (error != 0) return error;
    }
    return 0;
}

Result32 write_rows(const Database& db) {
    // Holds the writers that apply to both databases. write_master_rows and write_parameters stay
    // outside because they fill only the Master.
    Result32 (*writers[])(const Database&) = {write_systables, write_columns, write_objects,
                                              write_indexes,   write_users,   write_counters,
                                              write_sequences};
    for (auto writer : writers) {
        const Result32 error = writer(db);
        if (error != 0) return error;
    }
    return 0;
}

// Folders of both databases, kept when they exist.
Result32 make_folders() {
    // Each parent folder stands before its SysBlobs subfolder, so it exists by the time the
    // subfolder is made.
    for (const char* folder : {"Master", "Master/SysBlobs", "Model", "Model/SysBlobs"}) {
        if (dev_exists(kRootDevice, 0, folder) == 0) {
            const ResultCode code = dev_mkdir(kRootDevice, 0, folder);
            if (code != 0) return make_result(code);
        }
    }
    return 0;
}

}  // namespace

Result32 declare_model_database() {
    // The name and the folder are registered under separate kinds but with the same text.
    for (int kind : {kNameDatabase, kNameDatabaseFolder}) {
        const ResultCode code = dsdb_store_id_name(kind, kModelDatabaseId, 0, kModel.name);
        if (code != 0) return make_result(code);
    }
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        // A failure returns at once and does not withdraw what was declared before it.
        const ResultCode code = add_location(kModelDatabaseId, 0, kCurrentStorage, type, kRootDevice, 0, kAllocAutomatic);
        if (code != 0) return make_result(code);
    }
    return 0;
}

namespace {

bool master_exists() {
    FileDescriptorBlock fdb;
    // The descriptor must be filled by table_names before the later calls use it. A failure to
    // build either name counts as no Master.
    if (table_names(kMasterDatabaseId, kSysTables, &fdb) != 0 || data_file_name(&fdb) != 1) return false;
    return loc_exists(&fdb) != 0;
}

}  // namespace

Result32 dd_create_first_databases(const char* master_path) {
    if (master_exists()) return 0;
    Result32 error = make_folders();
    // The model's folder and locations have to be known before create_files(kModel) places files
    // there.
    if (error == 0) error = declare_model_database();
    if (error == 0) error = create_files(kMaster);
    // Not guarded by error, so this point is also reached when an earlier stage failed.
    QX_CRASH_POINT("datadic.first_databases.after_master_files");
    if (error == 0) error = write_rows(kMaster);
    // The rows for databases, devices, partitions and locations need the Master's files, so this
    // cannot move before create_files(kMaster).
    if (error == 0) error = write_master_rows(master_path);
    if (error == 0) error = write_parameters();
    QX_CRASH_POINT("datadic.first_databases.after_master_rows");
    // The model follows only after the Master is fully written, and an error in any earlier stage
    // keeps it from being started.
    if (error == 0) error = create_files(kModel);
    if (error == 0) error = write_rows(kModel);
    QX_CRASH_POINT("datadic.first_databases.after_model_rows");
    return error;
}

}  // namespace qx::dd
