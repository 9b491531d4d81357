/*
 * Removes the catalogue rows of keys and indexes. Both droppers learn the number of dependent rows
 * from the parent row while deleting it, then delete those rows by position from 1 to that number.
 * drop_rows_of_each opens the two tables once and runs the chosen dropper over the ids. The first
 * failure ends the work, and rows already deleted are not put back here.
 */
#include "datadic/ddl/keys/key_index_rows.h"

#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/objects/sysobjects.h"

namespace qx::dd {
namespace {

constexpr int kIndexComponents = 5;  // SysIndices
constexpr int kKeyReferences = 7;    // SysKeys

}  // namespace

Result32 drop_index_rows(const MemoryDictionary* dictionary, int32_t id, SystemTableAccessor* indices,
                         SystemTableAccessor* components) {
    Result32 error = drop_object_row(dictionary, "Ind", id);
    int32_t count = 0;
    if (error == 0) {
        // The count is taken from the row as it is deleted, because the loop below needs it once
        // the row is gone. A count of 3 deletes positions 1, 2 and 3.
        error = delete_keyed_row(indices, RowKey{}.i32(id), kSysIndicesError,
                                 [&](const CatalogueRow& row) { count = get_int(&row, kIndexComponents); });
    }
    for (int32_t p = 1; error == 0 && p <= count; ++p) {
        error = delete_keyed_row(components, RowKey{}.i32(id).i16(p), kSysIndexComponentsError);
    }
    return error;
}

Result32 drop_key_rows(const MemoryDictionary* dictionary, int32_t id, SystemTableAccessor* keys,
                       SystemTableAccessor* references) {
    int32_t count = 0;
    Result32 error = delete_keyed_row(keys, RowKey{}.i32(id), kSysKeysError,
                                      [&](const CatalogueRow& row) { count = get_int(&row, kKeyReferences); });
    if (error == 0) error = drop_object_row(dictionary, "Key", id);
    for (int32_t p = 1; error == 0 && p <= count; ++p) {
        error = delete_keyed_row(references, RowKey{}.i32(id).i16(p), kSysKeysError);
    }
    return error;
}

Result32 drop_rows_of_each(const MemoryDictionary* dictionary, const std::vector<int32_t>& ids, RowsDrop drop) {
    // The dropper's address also picks the tables: anything other than drop_key_rows gets the
    // index tables, so a further dropper needs its own case here.
    const bool keys = drop == drop_key_rows;
    const auto database = static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId));
    Result32 error = 0;
    SystemTableAccessor* first = open_exclusive(database, keys ? kSysKeys : kSysIndices,
                                                keys ? kSysKeysError : kSysIndicesError, &error);
    if (first == nullptr) return error;
    SystemTableAccessor* second = open_exclusive(database, keys ? kSysReferences : kSysIndexComps,
                                                 keys ? kSysKeysError : kSysIndexComponentsError, &error);
    for (size_t i = 0; error == 0 && i < ids.size(); ++i) error = drop(dictionary, ids[i], first, second);
    // When the second open fails, the loop is skipped through error, but the first table still has
    // to be closed.
    if (second != nullptr) exit_table(second);
    exit_table(first);
    return error;
}

}  // namespace qx::dd
