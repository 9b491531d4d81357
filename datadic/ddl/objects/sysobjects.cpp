/*
 * Adds and deletes the SysObjects rows of named objects and clears the grants that point at them.
 * dd_create_sysobject and dd_drop_sysobject work through an accessor that init_table opens and
 * exit_table must release on every path after that; create_sysobject instead opens the ISAM table
 * itself and brings its own row buffer. Both inserts share fill_row, so their rows are filled
 * alike. An object's row is found again by the key that object_key builds from its type text and
 * id.
 */
#include "datadic/ddl/objects/sysobjects.h"

#include <cstdio>
#include <cstring>

#include "common/memory/server_memory.h"
#include "datadic/access/accessor.h"
#include "datadic/access/table_errors.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/users/user_steps.h"
#include "isam/rows/row_operations.h"

namespace qx::dd {
namespace {

constexpr int kExclusive = 5;
constexpr size_t kOwnRowSize = 220;  // create_sysobject's buffer

// SysObjects columns.
constexpr int kTypeColumn = 1;
constexpr int kIdColumn = 2;
constexpr int kOwnerColumn = 3;
constexpr int kNameColumn = 4;
constexpr int kCreatorColumn = 5;
constexpr int kTouchedColumn = 6;
constexpr int kRemarkColumn = 7;

// Keeps the primary code and replaces any secondary one, so the caller sees which table failed.
Result32 with_objects_code(Result32 result) {
    return make_result(result_primary(result), kSysObjectsError);
}

// The row of a new object; names longer than 31 characters are cut.
void fill_row(uint8_t* buffer, const char* type_text, int32_t id, const char* owner, const char* name,
              int32_t creator) {
    CatalogueRow r;
    bind_catalogue_row(&r, kSysObjects, buffer);
    char text[kObjectNameSize];
    put_text(&r, kTypeColumn, type_text);
    put_int(&r, kIdColumn, id);
    std::snprintf(text, sizeof text, "%s", owner);
    put_text(&r, kOwnerColumn, text);
    std::snprintf(text, sizeof text, "%s", name);
    put_text(&r, kNameColumn, text);
    put_int(&r, kCreatorColumn, creator);
    put_stamp(&r, kTouchedColumn);
    put_null(&r, kRemarkColumn);
}

}  // namespace

int32_t counter_of_kind(uint32_t kind) {
    switch (object_type_index(kind)) {
        case 0: return kTableCounter;
        case 1: return kViewCounter;
        case 2: return kDomainCounter;
        case 3: return kDefaultCounter;
        case 4: return kRuleCounter;
        case 5: return kKeyCounter;
        case 6: return kIndexCounter;
        case 7: return kVariableCounter;
        default: return 0;
    }
}

Result32 dd_drop_object_grants(int32_t database, uint32_t word) {
    for (int table : {kSysPrivileges, kSysColumnPrivs}) {
        Result32 error = 0;
        SystemTableAccessor* a = init_table(database, table, kExclusive, &error);
        if (a == nullptr) return error;
        error = delete_object_privileges(a, table, word);
        // Released before the error is looked at, so a failed delete does not leave the accessor
        // open.
        exit_table(a);
        if (error != 0) return error;
    }
    return 0;
}

// strncpy pads a short type text with NULs up to 4 bytes and adds no NUL to one of 4; the id takes
// bytes 4 to 7 and the last two stay zero.
ObjectKey object_key(const char* type_text, int32_t id) {
    ObjectKey key;
    std::strncpy(reinterpret_cast<char*>(key.bytes), type_text, 4);
    std::memcpy(key.bytes + 4, &id, sizeof id);
    return key;
}

Result32 dd_create_sysobject(const MemoryDictionary* dictionary, const char* type_text, int32_t counter,
                             const char* owner, const char* name, int32_t creator, int32_t* id) {
    Result32 error = 0;
    const auto database = static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId));
    // The table is opened before the counter is used, so a table that cannot be opened takes no
    // id.
    SystemTableAccessor* objects = init_table(database, kSysObjects, kExclusive, &error);
    if (objects == nullptr) return with_objects_code(error);
    clear_row(objects);
    int32_t taken = 0;
    // A counter failure keeps its own secondary code; only an insert failure is marked as
    // SysObjects here. The id is handed out before the insert, so the caller's variable can hold a
    // number even when the call fails.
    error = dd_new_ID(dictionary, counter, &taken);
    if (error == 0) {
        *id = taken;
        fill_row(table_row_buffer(objects), type_text, taken, owner, name, creator);
        error = new_row(objects);
        if (error != 0) error = with_objects_code(error);
    }
    exit_table(objects);
    return error;
}

Result32 dd_drop_sysobject(const MemoryDictionary* dictionary, const char* type_text, int32_t id) {
    Result32 error = 0;
    const auto database = static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId));
    SystemTableAccessor* objects = init_table(database, kSysObjects, kExclusive, &error);
    if (objects == nullptr) return with_objects_code(error);
    const ObjectKey key = object_key(type_text, id);
    if (find_row(objects, 0, key.bytes, &error) != 1) {
        // No row and no error means the key is absent; the ISAM code then serves as the error.
        if (error == 0) error = isam_error(kSysObjectsError);
    } else if ((error = lock_row(objects)) == 0) {
        error = delete_row(objects);
    }
    exit_table(objects);
    return error == 0 ? 0 : with_objects_code(error);
}

Result32 create_sysobject(int32_t database, const char* type_text, const char* owner, const char* name,
                          int32_t creator, int32_t id) {
    ColumnPlace places[40];
    // The laid-out row must fit the fixed buffer before fill_row writes into it.
    if (lay_out_table(kSysObjects, places) > kOwnRowSize) return make_result(kDictionaryNoMemory);
    auto* buffer = static_cast<uint8_t*>(sql_calloc(1, kOwnRowSize));
    if (buffer == nullptr) return make_result(kDictionaryNoMemory);
    IsamTable* table = nullptr;
    Result32 result = open_table(&table, database, kSysObjects, kExclusive);
    if (result_failed(result)) {
        if (table != nullptr) close_table(database, kSysObjects);  // an altered table's use
        sql_free(buffer);
        return with_objects_code(result);
    }
    fill_row(buffer, type_text, id, owner, name, creator);
    if (IsNew(table, buffer) != 1) result = isam_error(kSysObjectsError);
    close_table(database, kSysObjects);
    sql_free(buffer);
    // A non-zero open result that is not a failure becomes 0 for the caller.
    return result_failed(result) ? result : 0;
}

}  // namespace qx::dd
