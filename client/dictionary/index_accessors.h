// A table's indexes as the optimiser reads them from the table's head: in description
// order, each with its state (1: on the table, usable), its kind (0 plain, 1 unique,
// 2 word index), its ObjectWord and its key columns in key order.
#pragma once

#include <cstdint>

#include "client/dictionary/dictionary_accessors.h"

namespace qx::client {

int ret_table_index_count(const uint8_t* table);
// The index head at `position`, or null.
const uint8_t* ret_table_index_ptr(const uint8_t* table, int position);
int ret_index_state(const uint8_t* index);
int ret_index_kind(const uint8_t* index);
int ret_index_key_count(const uint8_t* index);
// The column number of key column `position` (0 based), or 0.
int16_t ret_index_key_column(const uint8_t* index, int position);

}  // namespace qx::client
