/*
 * Reads index heads in place from the dictionary's little-endian bytes, copying nothing.
 */
#include "client/dictionary/index_accessors.h"

#include "common/base/byte_order.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::client {

int ret_table_index_count(const uint8_t* table) {
    return table != nullptr ? load_le16(table + dic::kTabIndexCount) : 0;
}

const uint8_t* ret_table_index_ptr(const uint8_t* table, int position) {
    if (position < 0 || position >= ret_table_index_count(table)) return nullptr;
    const uint8_t* array = description_target(table, dic::kTabIndexes);
    if (array == nullptr) return nullptr;
    // The table's array holds one 4-byte reference per index. Each leads to the head's kind part
    // and not to its start, so kKindPart is taken off again: position 2 follows the reference at
    // byte 8.
    const uint8_t* kind_part = description_target(array, 4 * static_cast<size_t>(position));
    return kind_part != nullptr ? kind_part - dic::kKindPart : nullptr;
}

int ret_index_state(const uint8_t* index) {
    return index[dic::kIdxKind];
}

int ret_index_kind(const uint8_t* index) {
    return index[dic::kIdxUnique];
}

int ret_index_key_count(const uint8_t* index) {
    return load_le16(index + dic::kIdxColumnCount);
}

int16_t ret_index_key_column(const uint8_t* index, int position) {
    if (position < 0 || position >= ret_index_key_count(index)) return 0;
    // Column numbers are 2 bytes wide, so key column 3 stands 6 bytes after kIdxColumns.
    return static_cast<int16_t>(load_le16(index + dic::kIdxColumns + 2 * static_cast<size_t>(position)));
}

}  // namespace qx::client
