/*
 * Finds and adds the rows of SysDatabases in the master database, and turns database and object
 * names into numbers. Callers may keep an accessor from init_sysdatabases over several calls,
 * while find_database opens and closes its own. Master and the system tables are answered from
 * built-in names without reading a row.
 */
#include <cstdio>
#include <cstring>

#include "datadic/access/system_rows.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_tables.h"

namespace qx::dd {
namespace {

constexpr char kMasterName[] = "Master";

// Positions on the matching row; 1 found, 0 not found or failed (*error).
int position_database(SystemTableAccessor* a, const char* name, int32_t id, Result32* error) {
    // A non-zero id is looked up by key on index 0 and the name is ignored. Otherwise the rows are
    // read in file order until objname_cmp finds the name equal.
    if (id != 0) {
        uint8_t key[4];
        std::memcpy(key, &id, sizeof key);
        return find_row(a, 0, key, error);
    }
    char stored[kObjectNameSize];
    for (int found = first_row(a, error); found == 1; found = next_row(a, error)) {
        get_str_col(a, kKeyName, stored, sizeof stored);
        if (objname_cmp(stored, name) == 0) return 1;
    }
    return 0;
}

Result32 with_sysdatabases_code(Result32 error) {
    // An error that already carries a secondary code keeps it; only bare codes are marked as
    // coming from SysDatabases.
    return result_has_secondary(error) ? error : make_result(result_primary(error), kSysDatabasesError);
}

}  // namespace

SystemTableAccessor* init_sysdatabases(int lock_mode, Result32* error) {
    return init_table(kMasterDatabaseId, kSysDatabases, lock_mode, error);
}

void exit_sysdatabases(SystemTableAccessor* a) {
    exit_table(a);
}

Result32 find_sysdatabase(SystemTableAccessor* a, char name[kObjectNameSize], int32_t* id) {
    Result32 error = 0;
    if (position_database(a, name, *id, &error) != 1) {
        // Error 0 here means the search simply reached its end, which becomes kUnknownDatabase.
        return error != 0 ? with_sysdatabases_code(error) : make_result(kUnknownDatabase);
    }
    const Result32 locked = lock_row(a);
    if (locked != 0) return with_sysdatabases_code(locked);
    // Both arguments are also outputs: they are overwritten with the stored name and id, so name
    // needs room for kObjectNameSize bytes.
    get_str_col(a, kKeyName, name, kObjectNameSize);
    *id = get_int_col(a, kKeyId, &error);
    return error;
}

Result32 new_sysdatabase(SystemTableAccessor* a, int32_t id, const char* name, bool created, int32_t user_id,
                         const char* user_name) {
    // Clearing removes the values of the row read last. Columns not set below, such as kKeyFlag,
    // go in as zero.
    clear_row(a);
    char remark[160];
    std::snprintf(remark, sizeof remark, "User database %s%s.", created ? "created by " : "mounted by ", user_name);
    set_int_col(a, kKeyId, id);
    set_str_col(a, kKeyName, name);
    set_int_col(a, kKeyUserId, user_id);
    stamp_col(a, kKeyCreated);
    set_str_col(a, kKeyPath, name);
    set_str_col(a, kKeyRemark, remark);
    const Result32 result = new_row(a);
    return result == 0 ? 0 : with_sysdatabases_code(result);
}

Result32 find_database(char name[kObjectNameSize], int32_t* id, char path[kDatabasePathSize], int32_t* flag) {
    // The id wins over the name: with Master's id any name passed in is replaced by "Master".
    if (*id == kMasterDatabaseId || (*id == 0 && objname_cmp(name, kMasterName) == 0)) {
        std::snprintf(name, kObjectNameSize, "%s", kMasterName);
        std::snprintf(path, kDatabasePathSize, "%s", kMasterName);
        *id = kMasterDatabaseId;
        *flag = 0;
        return 0;
    }
    Result32 error = 0;
    SystemTableAccessor* a = init_sysdatabases(3, &error);
    if (a == nullptr) return with_sysdatabases_code(error);
    error = find_sysdatabase(a, name, id);
    if (error == 0) {
        get_str_col(a, kKeyPath, path, kDatabasePathSize);
        *flag = get_int_col(a, kKeyFlag, &error);
    }
    // The accessor is closed whether or not the row was found, so the cache use is not kept.
    exit_sysdatabases(a);
    return error;
}

Result32 find_object(int32_t database, const char* owner, const char* name, uint32_t* object) {
    if (objname_cmp(owner, "System") != 0) {
        return find_user_object(database, owner, name, object);
    }
    for (int i = 0; sys_tab_name[i][0] != '\0'; ++i) {
        // The number is built from the position in the name list, so its order matters: the third
        // name (i = 2) gives 3 << 12 | 1, which is 0x3001.
        if (objname_cmp(sys_tab_name[i], name) == 0) {
            *object = (static_cast<uint32_t>(i + 1) << 12) | 1;
            return 0;
        }
    }
    // The user "system" owns tables of its own under the same name.
    return find_user_object(database, owner, name, object);
}

}  // namespace qx::dd
