/*
 * Steps through a system table in file order, hands the rows to a loader callback, and gives the
 * loaders shared helpers for building and finding records in the dictionary block. A scan is
 * opened, stepped and closed in that order; load_counted_rows runs the whole cycle, and load_rows
 * is the same without the counts. The column helpers read the kind in an owner's object word to
 * choose between the view and the table layout.
 */
#include "datadic/memory/load/loaders.h"

#include "datadic/memory/dictionary_orders.h"
#include "values/type_word.h"

namespace qx {

Result32 open_load_scan(LoadScan* scan, const MemoryDictionary* dictionary, int table,
                        int lock_mode) {
    Result32 error = 0;
    scan->accessor = dd::init_table(dic_database(dictionary), table, lock_mode, &error);
    if (scan->accessor == nullptr) return error != 0 ? error : kDictionaryLoadFailed;
    // The row is bound once, to the accessor's own row; next_load_row moves the accessor and does
    // not bind again.
    dd::bind_catalogue_row(&scan->row, table, scan->accessor->row);
    scan->started = false;
    return 0;
}

int next_load_row(LoadScan* scan, Result32* error) {
    *error = 0;
    int found = scan->started ? dd::next_row(scan->accessor, error)
                              : dd::first_row(scan->accessor, error);
    scan->started = true;
    return found;
}

void close_load_scan(LoadScan* scan) {
    if (scan->accessor != nullptr) dd::exit_table(scan->accessor);
    scan->accessor = nullptr;
}

Result32 load_counted_rows(MemoryDictionary* dictionary, int table, int lock_mode, RowLoader each,
                           int64_t* read, int64_t* in_file) {
    LoadScan scan;
    Result32 result = open_load_scan(&scan, dictionary, table, lock_mode);
    if (result != 0) return result;
    // Set before any row is read. When opening fails, neither count is written.
    if (in_file != nullptr) *in_file = dd::row_count(scan.accessor);
    int64_t rows = 0;
    Result32 error = 0;
    // The result is tested first, so after a loader fails no further row is read; the failing row
    // is already counted.
    while (result == 0 && next_load_row(&scan, &error) == 1) {
        ++rows;
        result = each(dictionary, &scan.row);
    }
    close_load_scan(&scan);
    if (read != nullptr) *read = rows;
    // A loader's code takes precedence over the scan's.
    return result != 0 ? result : error;
}

Result32 load_rows(MemoryDictionary* dictionary, int table, int lock_mode, RowLoader each) {
    return load_counted_rows(dictionary, table, lock_mode, each, nullptr, nullptr);
}

uint32_t type_to_ObjectType(const char* text) {
    switch (text[0]) {
        case 'T': return dic::kKindTable;
        case 'I': return dic::kKindIndex;
        case 'K': return dic::kKindKey;
        case 'R': return dic::kKindRule;
        case 'D':
            if (text[1] == 'o') return dic::kKindDomain;
            if (text[1] == 'e') return dic::kKindDefault;
            return 0;
        case 'V':
            if (text[1] == 'a') return dic::kKindVariable;
            if (text[1] == 'i') return dic::kKindView;
            return 0;
        default: return 0;
    }
}

uint32_t row_type_word(int32_t type, int32_t size, int32_t scale) {
    return cl1_to_internal_type(type, static_cast<uint32_t>(size), static_cast<uint32_t>(scale));
}

Result32 new_loaded_object(MemoryDictionary* d, uint32_t kind, uint32_t id, size_t size,
                           DicAddress* object) {
    if (ResultCode code = dic_expand(d, size); code != 0) return code;
    *object = dic_alloc(d, size);
    if (*object == 0) return kDictionaryNoMemory;
    // The word carries the kind and ID that lookups go by, so it is set before dd_store_ptr enters
    // the record.
    dic_set_field32(d, *object, dic::kObjWord, dic::object_word(kind, id));
    ResultCode code = kOk;
    return dd_store_ptr(d, *object, &code) == 0 ? code : 0;
}

uint16_t owner_simple_count(const MemoryDictionary* d, DicAddress owner) {
    return dic_field16(d, owner, dic::word_kind(obj_word(d, owner)) == dic::kKindView
                                     ? dic::kViewSimpleCount
                                     : dic::kTabSimpleCount);
}

uint16_t owner_compound_count(const MemoryDictionary* d, DicAddress owner) {
    return dic_field16(d, owner, dic::word_kind(obj_word(d, owner)) == dic::kKindView
                                     ? dic::kViewCompoundCount
                                     : dic::kTabCompoundCount);
}

DicAddress owner_column(const MemoryDictionary* d, DicAddress owner, int32_t number) {
    const uint32_t simple = owner_simple_count(d, owner);
    const uint32_t compound = owner_compound_count(d, owner);
    uint32_t index = 0;
    // Simple columns come first in the array, compound ones follow. With 5 simple and 2 compound
    // columns, number 3 gives index 2, 256 gives 5 and 257 gives 6, while 6 and 258 give 0.
    if (number >= 1 && number <= 255 && static_cast<uint32_t>(number) <= simple) {
        index = static_cast<uint32_t>(number) - 1;
    } else if (number >= 256 && static_cast<uint32_t>(number - 256) < compound) {
        index = simple + static_cast<uint32_t>(number - 256);
    } else {
        return 0;
    }
    const bool view = dic::word_kind(obj_word(d, owner)) == dic::kKindView;
    DicAddress array = dic_field32(d, owner, view ? dic::kViewColumns : dic::kTabColumns);
    return array == 0 ? 0 : dic_field32(d, array, 4 * size_t{index});
}

}  // namespace qx
