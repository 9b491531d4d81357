/*
 * Reads, locks and writes system-table rows through the ISAM layer, using one row buffer per
 * accessor that reads fill and that updates and inserts are taken from. init_table must come
 * first: it opens the table, looks for a row description of the right size and allocates the
 * record; exit_table undoes this. An accessor is positioned by a sequential scan or by a keyed
 * read, starting one drops the other, and lock_row, update_row and delete_row act on that
 * position. A virtual table has no IsamTable, so row reads find nothing and writes are refused.
 */
#include "datadic/access/accessor.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "datadic/access/table_errors.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/block_context.h"
#include "isam/table/table_ops.h"
#include "trans/locks/lock_manager.h"
#include "values/row_layout.h"

namespace qx::dd {
namespace {

constexpr ResultCode kKeyedSequentialRead = -1;
constexpr uint32_t kCompositeKeyCode = 21;

// Places the entry's columns into the list; the row size.
uint32_t place_entry(const SysTabEntry& entry, AccessorColumn* list, int16_t* count) {
    RowPlacement row;
    int16_t n = 0;
    // Key 0 ends the list. The loop also stops at kAccessorColumns, the room in the caller's
    // array, and the returned size covers only the columns placed by then.
    for (const SysTabColumn* c = entry.list; c->key != 0 && n < kAccessorColumns; ++c, ++n) {
        uint64_t value = 0;
        uint64_t null = 0;
        place_column(&row, c->type, &value, &null);
        list[n] = AccessorColumn{c->type, static_cast<uint16_t>(c->key), static_cast<uint16_t>(null),
                                 static_cast<uint16_t>(value)};
    }
    *count = n;
    return static_cast<uint32_t>(row_length(row));
}

// The row description of the table whose rows have the record length (any for a
// table without files); false when none fits.
bool describe_columns(int32_t table, uint32_t record_length, bool has_file, AccessorColumn* list,
                      int16_t* count, uint32_t* row_size) {
    // More than one entry may carry the same table number with different layouts, so the search
    // goes on until a size fits. Each try overwrites list and count, which is why count is reset
    // when none fits; row_size is written only on a match.
    for (const SysTabEntry* e = sys_tab_dat(); e->table != 0; ++e) {
        if (e->table != static_cast<uint32_t>(table)) continue;
        const uint32_t size = place_entry(*e, list, count);
        if (!has_file || size == record_length) {
            *row_size = size;
            return true;
        }
    }
    *count = 0;
    return false;
}

// Takes the code from isam_code(), so it has to run right after the ISAM call that failed, before
// another one can replace the code.
Result32 failure(const SystemTableAccessor* a) {
    return database_table_error(a->database, a->table_number, isam_code());
}

bool is_end_code(ResultCode code) {
    return code == kBlockScanEnd || code == kEndOfIndex || code == kKeyNotFound;
}

// The result of a read that gave no row.
int no_row(const SystemTableAccessor* a, Result32* error) {
    *error = is_end_code(isam_code()) ? 0 : failure(a);
    return 0;
}

// The key of a composite index (null mark and value per column) from the values
// alone; false for other indexes.
bool marked_key(const IndexDescriptor& d, const uint8_t* values, uint8_t* key) {
    // Components come in pairs, the null mark at i and the value at i + 1, and column_offset
    // bounds them. With four components the loop takes values 1 and 3. The caller's values are
    // packed without gaps, so `at` advances by each length while key_offset gives the place in the
    // real key. The memset leaves the marks 0, meaning not null, so a NULL key value cannot be
    // expressed here.
    if (type_code(d.type) != kCompositeKeyCode || d.components == nullptr) return false;
    if (type_length(d.type) > kMaxKeyLength) return false;
    std::memset(key, 0, type_length(d.type));
    size_t at = 0;
    for (uint16_t i = 0; i + 1 < d.column_offset; i += 2) {
        const KeyComponent& value = d.components[i + 1];
        const uint32_t length = type_length(value.type);
        std::memcpy(key + value.key_offset, values + at, length);
        at += length;
    }
    return true;
}

void drop_scan(SystemTableAccessor* a) {
    if (a->scan != nullptr) SeqClose(a->scan);
    a->scan = nullptr;
    a->scanning = false;
}

}  // namespace

SystemTableAccessor* init_table(int32_t database, int32_t table, int lock_mode, Result32* error) {
    *error = 0;
    IsamTable* isam = nullptr;
    const Result32 opened = open_table(&isam, database, table, lock_mode);
    // A virtual table is a valid outcome that leaves no IsamTable to use. kObjectInUse is accepted
    // too, and the table is then used as after a plain success.
    const bool is_virtual = result_primary(opened) == kVirtualTableOperation;
    if (opened != 0 && result_primary(opened) != kObjectInUse && !is_virtual) {
        *error = opened;
        return nullptr;
    }
    AccessorColumn list[kAccessorColumns];
    int16_t count = 0;
    uint32_t row_size = is_virtual ? 0 : isam->record_length;
    // For a table with files that no description fits, row_size keeps the ISAM record length and
    // the column list stays null; such rows are reachable only through the buffer.
    const bool described = describe_columns(table, row_size, !is_virtual, list, &count, &row_size);
    if (is_virtual && !described) {
        *error = make_result(kUnknownTable);
        return nullptr;
    }
    // Rounds up to a multiple of 4, so 27 becomes 28 and 28 stays. The buffer lies directly behind
    // the record in the same allocation, so freeing the accessor frees the row as well.
    const size_t buffer = (static_cast<size_t>(row_size) + 3) / 4 * 4;
    auto* a = static_cast<SystemTableAccessor*>(sql_malloc(sizeof(SystemTableAccessor) + buffer));
    auto* columns = described ? static_cast<AccessorColumn*>(sql_malloc(sizeof list)) : nullptr;
    if (a == nullptr || (described && columns == nullptr)) {
        sql_free(a);
        sql_free(columns);
        // No accessor will exist for exit_table to close, so the use taken by open_table is given
        // back here.
        if (!is_virtual) close_table(database, table);
        *error = make_result(kDictionaryNoMemory);
        return nullptr;
    }
    if (described) std::memcpy(columns, list, sizeof list);
    *a = SystemTableAccessor{is_virtual ? nullptr : isam, nullptr, database, table, false, false, count, 0,
                             columns, row_size, reinterpret_cast<uint8_t*>(a + 1)};
    std::memset(a->row, 0, buffer);
    return a;
}

void exit_table(SystemTableAccessor* a) {
    if (a == nullptr) return;
    // The scan runs on the table, so it is closed before the table goes back to the cache.
    drop_scan(a);
    if (a->table != nullptr) close_table(a->database, a->table_number);
    sql_free(a->columns);
    sql_free(a);
}

Result32 unlock_table(SystemTableAccessor* a) {
    if (a->table == nullptr) return 0;
    // The locks belong to the transaction, not to this accessor, so other accessors of the same
    // transaction on these files are affected too.
    const TransactionHandle handle = block_transaction();
    unlock_set(handle, a->table->data_file->set_id);
    unlock_set(handle, a->table->index_file->set_id);
    return 0;
}

int first_row(SystemTableAccessor* a, Result32* error) {
    *error = 0;
    drop_scan(a);
    a->keyed = false;
    if (a->table == nullptr) return 0;
    if (SeqFirst(a->table, &a->scan, a->row) != 1) {
        // scanning stays false after an empty or failed start, so a following next_row begins
        // again at the first row.
        a->scan = nullptr;
        return no_row(a, error);
    }
    a->scanning = true;
    return 1;
}

int next_row(SystemTableAccessor* a, Result32* error) {
    *error = 0;
    if (a->table == nullptr) return 0;
    if (a->keyed) return IsNext(a->table, a->row) == 1 ? 1 : no_row(a, error);
    return next_sequential_row(a, error);
}

int next_sequential_row(SystemTableAccessor* a, Result32* error) {
    *error = 0;
    if (a->keyed) {
        *error = make_result(kKeyedSequentialRead);
        return 0;
    }
    if (!a->scanning) return first_row(a, error);
    if (a->scan == nullptr) return 0;  // the scan ended
    if (SeqNext(a->scan, a->row) == 1) return 1;
    return no_row(a, error);
}

void reset_position(SystemTableAccessor* a) {
    drop_scan(a);
    a->keyed = false;
}

int find_row(SystemTableAccessor* a, int index, const void* key, Result32* error) {
    *error = 0;
    // The old position is gone before the key is tried. After a miss next_row would start a file
    // scan at the first row instead of continuing, so callers must look at the result.
    reset_position(a);
    if (a->table == nullptr) return 0;
    uint8_t marked[kMaxKeyLength];
    const uint8_t* isam_key = static_cast<const uint8_t*>(key);
    // Only composite keys are rebuilt. An index number outside the table's range skips this and
    // goes to IsRead with the key as given.
    if (index >= 0 && index < a->table->index_count && marked_key(a->table->indexes[index], isam_key, marked))
        isam_key = marked;
    if (IsRead(a->table, isam_key, index, a->row) != 1) return no_row(a, error);
    a->keyed = true;
    return 1;
}

Result32 lock_row(SystemTableAccessor* a) {
    if (a->table == nullptr) return make_result(kVirtualTableOperation);
    int ok = 0;
    if (a->keyed) {
        ok = IsLkCurr(a->table);
    } else if (a->scan != nullptr) {
        ok = SeqLkCurr(a->table, a->scan);
    } else {
        // Without a position no ISAM call is made, so the code is set by hand for failure() to
        // pick up below.
        SetIsErr(kFnIsLkCurr, kNoCurrentIndex);
    }
    return ok == 1 ? 0 : failure(a);
}

Result32 update_row(SystemTableAccessor* a) {
    // The current row must be locked before it is changed; a lock error is returned as it is and
    // the row stays untouched. delete_row works the same way.
    const Result32 locked = lock_row(a);
    if (locked != 0) return locked;
    return IsUpd(a->table, a->row) == 1 ? 0 : failure(a);
}

Result32 delete_row(SystemTableAccessor* a) {
    const Result32 locked = lock_row(a);
    if (locked != 0) return locked;
    return IsDel(a->table) == 1 ? 0 : failure(a);
}

Result32 new_row(SystemTableAccessor* a) {
    if (a->table == nullptr) return make_result(kVirtualTableOperation);
    return IsNew(a->table, a->row) == 1 ? 0 : failure(a);
}

void clear_row(SystemTableAccessor* a) {
    // Zero also clears the null marks, so a column that is not set afterwards is stored as zero or
    // empty text, not as NULL.
    std::memset(a->row, 0, a->row_size);
}

int is_table_ro(SystemTableAccessor* a) {
    return a->table != nullptr ? IsReadOnly(a->table) : 1;
}

int64_t row_count(SystemTableAccessor* a) {
    IsamStatus status;
    // A virtual table or a failed status call also gives 0, which callers cannot tell from an
    // empty table.
    if (a->table == nullptr || IsStatus(a->table, &status) != 1) return 0;
    return status.data_items;
}

uint32_t table_row_size(const SystemTableAccessor* a) {
    return a->row_size;
}

uint8_t* table_row_buffer(SystemTableAccessor* a) {
    return a->row;
}

}  // namespace qx::dd
