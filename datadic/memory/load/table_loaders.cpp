// Tables, their columns and the components of compound columns.
#include <cstring>

#include "common/log/protocol_log.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"

namespace qx {

namespace {

// Row columns (catalogue numbers) of SysTables, SysColumns and SysColumnComps.
enum : int { kTabId = 2, kTabPlain = 3, kTabCompound = 4, kTabFile = 5 };
enum : int {
    kColOwnerType = 1, kColOwnerId = 2, kColNo = 3, kColRowName = 4, kColComponents = 6,
    kColDomainId = 9, kColNulls = 10, kColType = 11, kColScale = 12, kColSize = 13,
};
enum : int { kCompOwnerType = 1, kCompOwnerId = 2, kCompColumnNo = 3, kCompPosition = 4,
             kCompComponentNo = 7 };

// The sum is cut to 16 bits and would wrap to 0 after 65535; load_table_row checks the count
// against INT16_MAX before it calls this.
void raise_u16(MemoryDictionary* d, size_t offset) {
    dic_set_u16(d, offset, static_cast<uint16_t>(dic_u16(d, offset) + 1));
}

// Makes the table head, its two column arrays and its statistics entry. The head enters the ID
// order with its fields already set, but the array slots are left for load_column_row to fill.
Result32 load_table_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const int32_t plain = dd::get_int(row, kTabPlain);
    const int32_t compound = dd::get_int(row, kTabCompound);
    char file[10];
    dd::get_text(row, kTabFile, file, sizeof file);
    // Column numbers from 256 upward belong to compound columns, so a table has room for 255
    // simple ones at most; it must have at least one.
    if (plain < 1 || plain > 255) {
        ProtocolFormat(kLogError, " Internal error, Table %s has %d columns.\n", file, plain);
        return make_result(kSysTablesError, kTooManyColumns);
    }
    if (compound < 0) return kDictionaryLoadFailed;
    const size_t columns = static_cast<size_t>(plain) + static_cast<size_t>(compound);
    if (ResultCode code = dic_expand(d, dic::kTableSize + 8 * columns); code != 0) return code;
    const DicAddress table = dic_alloc(d, dic::kTableSize);
    // One allocation holds two arrays of 4-byte addresses, by number and then by name. With 5
    // simple and 2 compound columns it is 56 bytes, and the second array starts at byte 28.
    const DicAddress arrays = dic_alloc(d, 8 * columns);
    // The statistics entry has 4 bytes for each simple column after its fixed part; compound
    // columns get none.
    const uint32_t stat = ds_stat_alloc(d, dic::kStatColumns + 4 * static_cast<size_t>(plain));
    if (table == 0 || arrays == 0 || stat == 0) return kDictionaryNoMemory;
    uint8_t* entry = stat_entry(d, stat);
    std::memcpy(entry + dic::kStatBaseName, file, 8);
    store_le16(entry + dic::kStatColumnCount, static_cast<uint16_t>(plain));
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kTabId));
    dic_set_field32(d, table, dic::kObjWord, dic::object_word(dic::kKindTable, id));
    dic_set_field16(d, table, dic::kTabSimpleCount, static_cast<uint16_t>(plain));
    dic_set_field16(d, table, dic::kTabCompoundCount, static_cast<uint16_t>(compound));
    dic_set_field32(d, table, dic::kTabColumns, arrays);
    dic_set_field32(d, table, dic::kTabColumnsByName, arrays + 4 * static_cast<uint32_t>(columns));
    dic_set_field32(d, table, dic::kTabStatEntry, stat);
    ResultCode code = kOk;
    if (dd_store_ptr(d, table, &code) == 0) return code;
    if (dic_u16(d, dic::kTableCount) >= INT16_MAX) return kDictionaryNoMemory;
    raise_u16(d, dic::kTableCount);
    return 0;
}

// The owner of a SysColumns or SysColumnComps row, or 0.
DicAddress row_owner(MemoryDictionary* d, const dd::CatalogueRow* row, int type_column,
                     int id_column) {
    // Just tables and views own columns here, so another type text gives 0, as does an ID not
    // found. The owners must therefore be loaded before their column and component rows.
    char type[8];
    dd::get_text(row, type_column, type, sizeof type);
    const uint32_t kind = type_to_ObjectType(type);
    if (kind != dic::kKindTable && kind != dic::kKindView) return 0;
    return find_obj_by_ID(d, kind, static_cast<uint32_t>(dd::get_int(row, id_column)));
}

Result32 load_column_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const int32_t components = dd::get_int(row, kColComponents);
    if (components < 0 || components > 255) return kDictionaryLoadFailed;
    if (ResultCode code = dic_expand(d, 56 + 4 * static_cast<size_t>(components)); code != 0) {
        return code;
    }
    const DicAddress owner = row_owner(d, row, kColOwnerType, kColOwnerId);
    if (owner == 0) return kUnknownDatabaseObject;
    const int32_t number = dd::get_int(row, kColNo);
    const uint32_t simple = owner_simple_count(d, owner);
    uint32_t index = 0;
    // The number becomes an index by the same rule as in owner_column, which later finds the
    // column through it; the two must stay in step. A number outside the owner's counts fails the
    // load, so no slot beyond the arrays is written.
    if (number >= 1 && number <= 255 && static_cast<uint32_t>(number) <= simple) {
        index = static_cast<uint32_t>(number) - 1;
    } else if (number >= 256 &&
               static_cast<uint32_t>(number - 256) < owner_compound_count(d, owner)) {
        index = simple + static_cast<uint32_t>(number - 256);
    } else {
        return kDictionaryLoadFailed;
    }
    char name[dic::kNameMax + 1];
    dd::get_text(row, kColRowName, name, sizeof name);
    // The record ends in one 4-byte slot per component, which load_component_row fills with the
    // components' addresses.
    const DicAddress column = dic_alloc(d, dic::kColumnSize + 4 * static_cast<size_t>(components));
    const DicAddress name_at = column == 0 ? 0 : dic_store_name(d, name);
    if (column == 0 || name_at == 0) return kDictionaryNoMemory;
    const bool view = dic::word_kind(obj_word(d, owner)) == dic::kKindView;
    if (view) {
        dic_set_field32(d, dic_field32(d, owner, dic::kViewColumns), 4 * index, column);
    } else {
        dic_set_field32(d, dic_field32(d, owner, dic::kTabColumns), 4 * index, column);
        // A table's column goes to the same index in both arrays, so the by-name array is still in
        // number order here. A view has a single array.
        dic_set_field32(d, dic_field32(d, owner, dic::kTabColumnsByName), 4 * index, column);
    }
    dic_set_field32(d, column, dic::kColName, name_at);
    dic_set_field16(d, column, dic::kColNumber, static_cast<uint16_t>(number));
    dic_set_field16(d, column, dic::kColComponentCount, static_cast<uint16_t>(components));
    dic_set_field16(d, column, dic::kColType + dic::kCompNulls,
                    static_cast<uint16_t>(dd::get_int(row, kColNulls)));
    const int32_t domain = dd::get_int(row, kColDomainId);
    // The field takes the domain's ID, not an address, and the source marks it as unbound;
    // bind_column_domain makes the link. The row's own type is not used for such a column.
    if (domain != 0) {
        dic_set_field16(d, column, dic::kColType + dic::kCompSource, dic::kSourceUnbound);
        dic_set_field32(d, column, dic::kColType + dic::kCompDomain, static_cast<uint32_t>(domain));
    } else if (number <= 255) {
        // Just a simple column without a domain gets its type word from the row. A compound column
        // without one gets neither source nor type word.
        dic_set_field16(d, column, dic::kColType + dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field32(d, column, dic::kColType + dic::kCompTypeWord,
                        row_type_word(dd::get_int(row, kColType), dd::get_int(row, kColSize),
                                      dd::get_int(row, kColScale)));
    }
    return 0;
}

// Puts the address of a simple column into a compound column's component slot. Both columns are
// looked up through the owner's array, so load_column_row must have placed them first.
Result32 load_component_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const DicAddress owner = row_owner(d, row, kCompOwnerType, kCompOwnerId);
    if (owner == 0) return kUnknownTable;
    const int32_t number = dd::get_int(row, kCompColumnNo);
    const DicAddress column = number >= 256 ? owner_column(d, owner, number) : 0;
    if (column == 0) return kDictionaryLoadFailed;
    const int32_t position = dd::get_int(row, kCompPosition);
    // Positions count from 1 and may not pass the component count the column record was sized for,
    // or the write below would leave its slots. Position 2 of 3 writes 4 bytes after the first
    // slot.
    if (position < 1 || position > dic_field16(d, column, dic::kColComponentCount)) {
        return kDictionaryLoadFailed;
    }
    const int32_t part_number = dd::get_int(row, kCompComponentNo);
    // A component must be a simple column, so compound columns cannot nest; a number below 1 is
    // turned away by owner_column.
    const DicAddress part = part_number <= 255 ? owner_column(d, owner, part_number) : 0;
    if (part == 0) return kDictionaryLoadFailed;
    dic_set_field32(d, column, dic::kColComponents + 4 * static_cast<size_t>(position - 1), part);
    return 0;
}

// The SysColumns sizes of SysViews' text and image columns as this layout has them.
constexpr struct {
    // The column's number within SysViews, compared with kColNo.
    int32_t number;
    int32_t size;
} kViewColumnSizes[] = {{7, 12228}, {8, 32764}};

// Rewrites the current row with exclusive locks on both files; nothing when either
// lock is refused or the table is read-only.
void rewrite_locked(dd::SystemTableAccessor* accessor) {
    // The read-only test is made after the lock is granted, and the row is written just when both
    // tests pass.
    if (dd::lock_isam_files(accessor->table, 5) == 0 && dd::is_table_ro(accessor) == 0) {
        dd::update_row(accessor);
    }
    // Asks for mode 3 again, the mode the scan was opened with, on every path, so the scan goes on
    // under its first lock even after a refusal.
    dd::lock_isam_files(accessor->table, 3);
}

// An older layout's SysColumns rows of SysViews' text and image columns get the sizes
// of this one, in place.
Result32 upgrade_view_columns(MemoryDictionary* d) {
    LoadScan scan;
    Result32 result = open_load_scan(&scan, d, kSysColumns, 3);
    if (result != 0) return result;
    while (next_load_row(&scan, &result) == 1) {
        char type[8];
        dd::get_text(&scan.row, kColOwnerType, type, sizeof type);
        // The rows wanted describe SysViews itself, which is a table in the catalogue; rows of
        // user tables and of views are passed over.
        if (type_to_ObjectType(type) != dic::kKindTable || dd::get_int(&scan.row, kColOwnerId) != kSysViews) {
            continue;
        }
        for (const auto& column : kViewColumnSizes) {
            // A row that already has the right size is not written, so once the sizes are in place
            // this pass just reads. Column 7 with a size other than 12228 is set to 12228.
            if (dd::get_int(&scan.row, kColNo) != column.number ||
                dd::get_int(&scan.row, kColSize) == column.size) {
                continue;
            }
            // This changes the bound row, which is the accessor's current row and the one
            // update_row then writes.
            dd::put_int(&scan.row, kColSize, column.size);
            rewrite_locked(scan.accessor);
        }
    }
    close_load_scan(&scan);
    // Holds what the last next_load_row left: 0 at the end of the table, or the code that stopped
    // the scan.
    return result;
}

}  // namespace

Result32 load_systables(MemoryDictionary* dictionary, int32_t database_id) {
    // Must come before the load, because open_load_scan takes the database from this field.
    dic_set_u32(dictionary, dic::kDatabaseId, static_cast<uint32_t>(database_id));
    return load_rows(dictionary, kSysTables, 3, load_table_row);
}

Result32 load_syscolumns(MemoryDictionary* dictionary) {
    // The upgrade runs first because load_column_row builds type words from the stored sizes. Its
    // scan is closed before the second one opens.
    const Result32 result = upgrade_view_columns(dictionary);
    return result != 0 ? result : load_rows(dictionary, kSysColumns, 3, load_column_row);
}

Result32 load_syscompcol(MemoryDictionary* dictionary) {
    return load_rows(dictionary, kSysColumnComps, 3, load_component_row);
}

}  // namespace qx
