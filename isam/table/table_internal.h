// What the table operations share.
#pragma once

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// Opens the set, locks it exclusively (a held lock counts) and deletes it in the
// current transaction; the set is closed again.
ResultCode erase_file(const FileDescriptorBlock* fdb);
// The handle is sound: check words equal and its index count and node size still
// the index header's (table_ops.h invariant 2); roots and counters are reloaded.
ResultCode check_table(IsamTable* table);
// Only the handle's check words.
ResultCode check_table_words(const IsamTable* table);

}  // namespace qx
