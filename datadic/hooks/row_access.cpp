/*
 * Offers the system-table accessors as a set of functions installed through register_dictionary.
 * Callers hold a RowContext whose table member is the accessor; the row functions unwrap it, call
 * the accessor's function and reduce a Result32 to its primary code. A context may be empty:
 * open_context makes one when a table's data file is missing, and reads then find no rows while
 * inserting, updating or deleting is refused. A context from one of the init functions is given
 * back through exit_table, which closes the accessor and frees the memory.
 */
#include "datadic/hooks/row_access.h"

#include <cstdio>
#include <cstring>

#include "common/memory/server_memory.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/dictionary_services.h"

namespace qx::dd {
namespace {

// A null context and an empty one both give null, so the functions below need only one test.
SystemTableAccessor* accessor_of(RowContext* context) {
    return context != nullptr ? static_cast<SystemTableAccessor*>(context->table) : nullptr;
}

ResultCode primary(Result32 result) {
    return result_primary(result);
}

// Whether a system table's data file is missing from its location.
bool files_missing(int32_t database, int table) {
    FileDescriptorBlock fdb;
    // A table without a descriptor or with an empty file name, as a virtual table has, does not
    // count as missing; init_table decides about those.
    if (table_names(database, table, &fdb) != 0 || fdb.name[0] == '\0') return false;
    return data_file_name(&fdb) == 1 && loc_exists(&fdb) == 0;
}

// A context of the accessor, or an empty one (no accessor).
RowContext* context_of(SystemTableAccessor* a, Result32 result, ResultCode* error) {
    *error = 0;
    // Only a null accessor with an error result fails; a null one with result 0 goes on and
    // becomes the empty context.
    if (a == nullptr && result != 0) {
        *error = primary(result);
        return nullptr;
    }
    auto* context = static_cast<RowContext*>(sql_malloc(sizeof(RowContext)));
    if (context == nullptr) {
        // Without a context the caller has no way to close an opened accessor, so it is closed
        // here.
        exit_table(a);
        *error = kDictionaryNoMemory;
        return nullptr;
    }
    *context = RowContext{a, nullptr};
    return context;
}

RowContext* open_context(int32_t database, int table, int lock_mode, ResultCode* error) {
    Result32 result = 0;
    // A missing file skips init_table and leaves result 0, so the caller gets an empty context and
    // no error.
    SystemTableAccessor* a = files_missing(database, table) ? nullptr : init_table(database, table, lock_mode, &result);
    return context_of(a, result, error);
}

void close_context(RowContext* context) {
    if (context == nullptr) return;
    // The accessor is reached through the context, so it is closed before the context's memory is
    // freed.
    exit_table(accessor_of(context));
    sql_free(context);
}

int read_row(RowContext* context, ResultCode* error, int (*read)(SystemTableAccessor*, Result32*)) {
    *error = 0;
    SystemTableAccessor* a = accessor_of(context);
    // Returns 0 with *error 0, so an empty context reads like a table without rows.
    if (a == nullptr) return 0;
    Result32 result = 0;
    const int found = read(a, &result);
    *error = primary(result);
    return found;
}

ResultCode write(RowContext* context, Result32 (*operation)(SystemTableAccessor*)) {
    SystemTableAccessor* a = accessor_of(context);
    return a != nullptr ? primary(operation(a)) : kServerNotInitialized;
}


DictionaryServices services(ObjectDescriber describe) {
    DictionaryServices s;
    s.init_table = &open_context;
    s.init_sysdatabases = [](int lock_mode, ResultCode* error) {
        return open_context(kMasterDatabaseId, kSysDatabases, lock_mode, error);
    };
    s.init_systables = [](int32_t database, int lock_mode, ResultCode* error) {
        return open_context(database, kSysTables, lock_mode, error);
    };
    s.exit_table = &close_context;
    s.unlock_table = [](RowContext* c) { return accessor_of(c) != nullptr ? primary(unlock_table(accessor_of(c))) : kOk; };
    s.find_row = [](RowContext* c, int index, const void* key, ResultCode* error) {
        *error = 0;
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return 0;
        Result32 result = 0;
        const int found = find_row(a, index, key, &result);
        *error = primary(result);
        return found;
    };
    s.next_row = [](RowContext* c, ResultCode* error) { return read_row(c, error, &next_row); };
    s.find_sysdatabase = [](RowContext* c, const char* name, int32_t* database) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return kUnknownDatabase;
        // The copy cuts the name to kObjectNameSize - 1 characters and turns a null one into an
        // empty name.
        char buffer[kObjectNameSize];
        std::snprintf(buffer, sizeof buffer, "%s", name != nullptr ? name : "");
        return primary(find_sysdatabase(a, buffer, database));
    };
    s.find_database = [](char* name, size_t name_size, char* path, size_t path_size, int32_t* database) {
        char name_buffer[kObjectNameSize];
        char path_buffer[kDatabasePathSize] = "";
        // The name goes in through a copy and comes back, cut to the caller's size, only on
        // success; after a failure name and path are as they were. flag is not passed on.
        std::snprintf(name_buffer, sizeof name_buffer, "%s", name);
        int32_t flag = 0;
        const ResultCode code = primary(find_database(name_buffer, database, path_buffer, &flag));
        if (code == 0) {
            std::snprintf(name, name_size, "%s", name_buffer);
            std::snprintf(path, path_size, "%s", path_buffer);
        }
        return code;
    };
    s.get_int_col = [](RowContext* c, int column, ResultCode* error) {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return int32_t{0};
        Result32 result = 0;
        const int32_t value = get_int_col(a, column, &result);
        // *error is written only on a failure, unlike in find_row and next_row, so the caller must
        // set it to 0 first and can then read several columns before testing it.
        if (result != 0) *error = primary(result);
        return value;
    };
    s.get_str_col = [](RowContext* c, int column, char* buffer, size_t size) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) {
            if (size > 0) buffer[0] = '\0';
            return kOk;
        }
        return primary(get_str_col(a, column, buffer, size));
    };
    s.get_time_col = [](RowContext* c, int column, uint32_t stamp[2]) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) {
            stamp[0] = stamp[1] = 0;
            return kOk;
        }
        return primary(get_time_col(a, column, stamp));
    };
    s.set_int_col = [](RowContext* c, int column, int32_t value) {
        SystemTableAccessor* a = accessor_of(c);
        return a != nullptr ? set_int_col(a, column, value) : 0;
    };
    s.set_str_col = [](RowContext* c, int column, const char* text) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return kServerNotInitialized;
        // The accessor's setter answers 1 for success, which has to be turned into a ResultCode;
        // other answers are reported as a column not found.
        return set_str_col(a, column, text) == 1 ? kOk : kIntegrityColumnNotFound;
    };
    s.set_time_col = [](RowContext* c, int column, uint32_t first, uint32_t second) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return kServerNotInitialized;
        return set_time_col(a, column, first, second) == 1 ? kOk : kIntegrityColumnNotFound;
    };
    s.set_mark_col = [](RowContext* c, int column, int flag) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return kServerNotInitialized;
        // The flag is narrowed to one byte, so 256 would be passed on as 0.
        return set_mark_col(a, column, static_cast<uint8_t>(flag)) == 1 ? kOk : kIntegrityColumnNotFound;
    };
    s.stamp_col = [](RowContext* c, int column) -> ResultCode {
        SystemTableAccessor* a = accessor_of(c);
        if (a == nullptr) return kServerNotInitialized;
        return stamp_col(a, column) == 1 ? kOk : kIntegrityColumnNotFound;
    };
    s.clear_row = [](RowContext* c) {
        if (accessor_of(c) != nullptr) clear_row(accessor_of(c));
    };
    s.lock_row = [](RowContext* c) { return write(c, &lock_row); };
    s.update_row = [](RowContext* c) { return write(c, &update_row); };
    s.new_row = [](RowContext* c) { return write(c, &new_row); };
    s.delete_row = [](RowContext* c) { return write(c, &delete_row); };
    s.open_table = [](OpenTable** table, int32_t database, int32_t table_number, int lock_mode) {
        // The table's address is handed out under another pointer type and not wrapped in a
        // RowContext, so it must not be given to the row functions; close_table takes the database
        // and table numbers instead.
        IsamTable* isam = nullptr;
        const ResultCode code = primary(open_table(&isam, database, table_number, lock_mode));
        *table = reinterpret_cast<OpenTable*>(isam);
        return code;
    };
    s.close_table = [](int32_t database, int32_t table_number) { close_table(database, table_number); };
    s.service_isam_cache = &service_isam_cache;
    s.get_object_description = describe;
    return s;
}

}  // namespace

void install_dictionary_row_access(ObjectDescriber describe) {
    // Registering keeps the members left null: without a describer the point's
    // describer goes back to its default first.
    unregister_dictionary();
    register_dictionary(services(describe));
}

void uninstall_dictionary_row_access() {
    // Takes out the describer along with the row functions.
    unregister_dictionary();
}

}  // namespace qx::dd
