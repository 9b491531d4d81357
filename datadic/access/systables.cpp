/*
 * Keeps the rows that record each table's id, column counts and file name, and picks file names
 * that no row holds yet. A caller opens an accessor with init_systables, scans, inserts or updates
 * through it, and releases it with exit_systables. The accessor carries both the row buffer and
 * the scan position, so a reset or scan moves it for every user of that accessor. unique_file_name
 * and find_table_names open and close one of their own.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "datadic/access/system_rows.h"
#include "datadic/access/table_errors.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"

namespace qx::dd {
namespace {

constexpr int kFileNameLength = 8;

// Whether any SysTables row of the accessor holds the file name.
bool file_name_taken(const char* candidate, void* data) {
    auto* a = static_cast<SystemTableAccessor*>(data);
    Result32 error = 0;
    char stored[kTableFileNameSize];
    int32_t id = 0;
    // Each candidate needs a scan from the start, because the previous call stopped at its match
    // or at the end.
    reset_systables(a);
    while (next_systable(a, &id, stored, &error) == 1) {
        if (stored[0] != '\0' && objname_cmp(stored, candidate) == 0) return true;
    }
    return false;
}

}  // namespace

SystemTableAccessor* init_systables(int32_t database, int lock_mode, Result32* error) {
    return init_table(database, kSysTables, lock_mode, error);
}

void exit_systables(SystemTableAccessor* a) {
    exit_table(a);
}

int next_systable(SystemTableAccessor* a, int32_t* table_id, char* file_name, Result32* error) {
    // Both outputs stay untouched when no row was read.
    if (next_sequential_row(a, error) != 1) return 0;
    *table_id = get_int_col(a, kKeyId, error);
    get_str_col(a, kKeyFileName, file_name, kTableFileNameSize);
    return 1;
}

void reset_systables(SystemTableAccessor* a) {
    reset_position(a);
}

Result32 new_systable(SystemTableAccessor* a, int32_t table_id, const char* file_name, int16_t plain_columns,
                      int16_t composite_columns) {
    clear_row(a);
    set_str_col(a, kKeyObjectType, "Tab");
    set_int_col(a, kKeyId, table_id);
    set_int_col(a, kKeyPlainColumns, plain_columns);
    set_int_col(a, kKeyCompositeColumns, composite_columns);
    set_str_col(a, kKeyFileName, file_name != nullptr && file_name[0] != '\0' ? file_name : nullptr);
    set_int_col(a, kKeyTableFlag1, 0);
    set_int_col(a, kKeyTableFlag2, 0);
    set_int_col(a, kKeyBackupPending, 1);
    // Columns without a key are out of reach of the setters above, so their null bytes are set
    // directly in the row buffer.
    for (int16_t i = 0; i < a->column_count; ++i) {
        if (a->columns[i].key == kUnaddressedColumn) a->row[a->columns[i].null_offset] = 1;
    }
    const Result32 result = new_row(a);
    // Keeps only the primary code and attaches the secondary code of SysTables, table 7: -12551 +
    // 7 = -12544.
    return result == 0 ? 0 : table_error(kSysTables, result_primary(result));
}

// Works on the row in the accessor's buffer, so the caller must have read that row first.
Result32 update_systable(SystemTableAccessor* a, int flag) {
    set_int_col(a, kKeyBackupPending, flag);
    return update_row(a);
}

void make_unique_file_name(const char* table_name, bool (*taken)(const char* candidate, void* data), void* data,
                           char* file_name) {
    char base[kTableFileNameSize];
    std::snprintf(base, sizeof base, "%.8s", table_name);
    for (char* c = base; *c != '\0'; ++c) {
        // A slash would split the name into folder and file when used in a path.
        if (*c == '/') *c = '_';
    }
    std::snprintf(file_name, kTableFileNameSize, "%s", base);
    const size_t length = std::strlen(base);
    for (int n = 1; taken(file_name, data); ++n) {
        char digits[12];
        const int count = std::snprintf(digits, sizeof digits, "%d", n);
        // The number replaces the tail only as far as the 8 characters require: "Customer" becomes
        // "Custome1", later "Custom10", while the short "Tax" becomes "Tax1".
        const size_t keep = std::min(length, static_cast<size_t>(kFileNameLength - count));
        std::memcpy(file_name, base, keep);
        // The extra byte copies the terminator, so a full name takes 9 bytes.
        std::memcpy(file_name + keep, digits, static_cast<size_t>(count) + 1);
    }
}

Result32 unique_file_name(int32_t database, const char* table_name, char* file_name) {
    Result32 error = 0;
    SystemTableAccessor* a = init_systables(database, 0, &error);
    if (a == nullptr) return error;
    // Nothing is recorded here; the name counts as taken only once a row holding it is inserted.
    make_unique_file_name(table_name, &file_name_taken, a, file_name);
    exit_systables(a);
    return 0;
}

Result32 find_table_names(int32_t database, int32_t table_number, FileDescriptorBlock* fdb) {
    Result32 error = 0;
    SystemTableAccessor* a = init_systables(database, 0, &error);
    if (a == nullptr) return error;
    uint8_t key[4];
    std::memcpy(key, &table_number, sizeof key);
    char name[kFdbNameSize] = "";
    if (find_row(a, 0, key, &error) == 1) {
        get_str_col(a, kKeyFileName, name, sizeof name);
    } else if (error == 0) {
        // A search that ends without a row and without an error becomes kUnknownTable, so the
        // caller never gets 0 with an unfilled descriptor.
        error = make_result(kUnknownTable);
    }
    // Closed before the error check so that both outcomes release the accessor.
    exit_systables(a);
    if (error != 0) return error;
    return make_result(table_descriptor(fdb, name, database, table_number, ""));
}

}  // namespace qx::dd
