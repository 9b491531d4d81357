// A table's description as the row functions of isam/ and the data server's process
// layer read it: the table head in its database's dictionary (what
// get_object_description hands out), with the row layout of its TableStatEntry.
//
// 1. A description is answered only while it lies in the block of an open database
//    it was handed out from; anything else reads as no table (no columns, row size 0,
//    name ""), so a stale description never reaches freed memory.
// 2. Offsets and row size are the data server's (the statistics area): a copy without
//    one has row size 0 and no row columns.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blobs/blob_columns.h"

namespace qx::dd {

// Notes that descriptions of the database's dictionary were handed out.
void remember_described_database(int32_t database);

// The head of a table object (an ObjectWord of kind 1) in the open database's
// dictionary: get_object_description's result, with -12457 for another kind.
ResultCode describe_dictionary_table(int32_t database, uint32_t object, const void** description);

int32_t dictionary_row_length(const void* description);
// Simple columns: those the row holds.
int32_t dictionary_column_count(const void* description);
const char* dictionary_table_name(const void* description);
// Whether a column of the table has a serial default (a default of kind 3).
bool dictionary_serial_default(const void* description);
// Simple column `number` (0 to count - 1): 1 with its TypeWord and its value and
// indicator offsets, else 0.
int dictionary_row_column(const void* description, int number, RowColumn* out);

// Fills isam/'s table-description point (blob_columns.h) with the functions above.
void install_table_descriptions();
void uninstall_table_descriptions();

}  // namespace qx::dd
