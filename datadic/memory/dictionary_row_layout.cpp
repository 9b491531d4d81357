/*
 * Computes where each simple column of a table sits in a row by running place_column over the
 * columns in turn, then writes the offsets, row size and column count into the table's statistics
 * entry. All checks come before the first write, so a failure leaves the entry as it was.
 */
#include "datadic/memory/dictionary_row_layout.h"

#include "values/row_layout.h"

namespace qx {

ResultCode calc_col_offsets(MemoryDictionary* dictionary, DicAddress table) {
    uint8_t* entry = stat_entry(dictionary, dic_field32(dictionary, table, dic::kTabStatEntry));
    if (entry == nullptr) return kDictionaryLoadFailed;
    uint16_t simple = dic_field16(dictionary, table, dic::kTabSimpleCount);
    // Keeps the index inside offsets: the last possible column, 254, uses entries 508 and 509 of
    // 510.
    if (simple > 255) return kDictionaryLoadFailed;
    DicAddress columns = dic_field32(dictionary, table, dic::kTabColumns);
    RowPlacement row;
    uint64_t offsets[2 * 255];
    for (uint16_t i = 0; i < simple; ++i) {
        DicAddress column = dic_field32(dictionary, columns, 4 * size_t{i});
        TypeWord type = dic_field32(dictionary, column, dic::kColType + dic::kCompTypeWord);
        place_column(&row, type, &offsets[2 * i], &offsets[2 * i + 1]);
    }
    // Offsets and row size are unsigned 16-bit: rows reach 61400 bytes.
    uint64_t size = row_length(row);
    if (size > UINT16_MAX) return kDictionaryLoadFailed;
    store_le16(entry + dic::kStatRowSize, static_cast<uint16_t>(size));
    store_le16(entry + dic::kStatColumnCount, simple);
    for (uint16_t i = 0; i < simple; ++i) {
        store_le16(entry + dic::kStatColumns + 4 * size_t{i}, static_cast<uint16_t>(offsets[2 * i]));
        store_le16(entry + dic::kStatColumns + 4 * size_t{i} + 2,
                   static_cast<uint16_t>(offsets[2 * i + 1]));
    }
    return kOk;
}

}  // namespace qx
