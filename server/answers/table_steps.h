// The tables of a process: collected into sets (COLLECT_TABLES), opened through the
// open-table cache (OPEN_TABLES) and locked (GET_SET_LOCKS).
//
// Invariants:
//  1. Sets and entries live in the process's arena; they go with its reset.
//  2. A set's first-lock entry is locked before the others, and only without row
//     locking and with the table-lock switch (item 324) at 0; the others pass it over.
//  3. A lock that must wait marks its entry (0x08) and ends the step with -12890; the
//     process is off the run queue until server_process_signal.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"

namespace qx {

inline constexpr uint32_t kSystemTable17 = 17;   // the system table serial defaults use
inline constexpr uint32_t kSystemTable27 = 27;   // deletes from it may meet a virtual table
inline constexpr int32_t kSystemDatabase = 1;
// A corrected data file's records are stored compressed beyond these.
inline constexpr int32_t kWideRecordSize = 100;
inline constexpr int32_t kWideColumnCount = 20;

ResultCode get_table_objects(ServerProcess* process);
ResultCode get_table_handles(ServerProcess* process);
// An open entry whose data file's record length differs from its description's: the
// warning is logged, the length and flag word (0x100 beyond 100 bytes or 20 columns)
// are written to the data-file header. 0 when nothing differs.
ResultCode correct_record_size(QueryObject* entry);
// The same for a described row size and column count (a size of 0: no description,
// nothing checked).
ResultCode correct_record_size_to(QueryObject* entry, int32_t size, int32_t columns);
ResultCode get_table_locks(ServerProcess* process);
ResultCode get_locks(ServerProcess* process, QueryObject* entry);

}  // namespace qx
