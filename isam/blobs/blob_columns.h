// Blob columns of rows. The table description (the memory dictionary's, a higher
// layer) is read through its registration point (table_description.point): column
// count, each column's TypeWord and offsets in the row, and the row size. A null
// table has no columns and a row size of 0.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blobs/table_description.h"
#include "trans/manager/transaction_manager.h"
#include "values/blob_reference.h"
#include "values/type_word.h"

namespace qx {

struct ServerProcess;

// What a row function does with one blob: transaction, reference in the row,
// database, the caller's data; 0 goes on to the next blob.
using BlobRowFunction = ResultCode (*)(TransactionHandle transaction, BlobReference* reference,
                                       int32_t database, void* data);

// Calls the function with the process's transaction for every column of type 19 or
// 20 whose indicator is 0; stops at the first non-zero result and returns it.
ResultCode do_to_blobs_in_row(ServerProcess* process, const void* table, uint8_t* row,
                              BlobRowFunction function, void* data, int32_t database);
// delete_blob for every blob of the row.
ResultCode delete_blobs_in_row(ServerProcess* process, const void* table, uint8_t* row,
                               int32_t database);
// 1 when a column has type 19 or 20, else 0.
int table_has_blobs(const void* table);
// The description's row size; 0 unregistered.
int32_t table_record_size(const void* table);

}  // namespace qx
