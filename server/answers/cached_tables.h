// The open-table cache as the process layer reaches it: an entry's table by its
// database and object id. Close_Server closes the cache itself (dd::exit_isam_cache).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct QueryObject;

// Opens the entry's table without file locks (get_locks takes them): the entry gets the
// table, its data file's set as set id and its index file's set as object set id.
// 0, -12033 (altered, the use counted and the entry filled) or the error's 16-bit code
// with no use held.
ResultCode open_entry_table(ServerProcess* process, QueryObject* entry);
// One use less; the uses left.
int32_t close_entry_table(QueryObject* entry);
void forget_entry_table(QueryObject* entry);
void set_entry_table_altered(QueryObject* entry, int altered);
// Reloads the index descriptions of an altered table: 0.
ResultCode reload_entry_indexes(QueryObject* entry);

}  // namespace qx
