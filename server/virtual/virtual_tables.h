// The virtual system tables of the Master (27 to 35): rows made from the live state of
// the data server, the network layer and the transaction system, one row per call,
// through the query layer's virtual scan (Selection kind 17).
//
// Rules:
// 1. The scan state comes from the current ServerProcess's arena; it goes with the
//    process. Only the accessor (opened with lock mode 0) is closed by terminate_scan.
// 2. Walks keep positions as indexes and ids (connection index, process slot,
//    transaction slot, set id, database entry), looked up again at every row, never
//    pointers: an entry freed between two rows is skipped, not read.
// 3. A producer fills the accessor's row buffer and returns 0, or kEndOfData.
// 4. Connections of the server's own sessions (login name "system" with privilege
//    level 1) are not listed.
// 5. Figures wider than their int32 columns are clamped.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/virtual_table_scan.h"

namespace qx {

struct QueryObject;
struct Selection;

namespace dd {
struct SystemTableAccessor;
}

inline constexpr int kVirtualIterationWords = 9;

// The scan state: the accessor, the position and the iteration words.
struct VirtualScanState {
    dd::SystemTableAccessor* accessor;
    int32_t position;
    uint32_t words[kVirtualIterationWords];
    int32_t row_id;  // rows produced since the rewind: the row counter
};

// The texts of the rows, one table (virtual_texts.cpp); null where no text is given.
// The lock modes' texts are the lock manager's (SetLockType, ObjLockType).
enum class VirtualText : int {
    kPrivilegeLevel, kProcessState, kTransactionState, kDDLockType, kCaching,
};
const char* virtual_text(VirtualText kind, int value);
// Protocol 0 "Internal", else the protocol's name, into a buffer of `size` bytes.
const char* ProtocolStr(int32_t protocol, char* buffer, size_t size);
const char* PrivilegeLevel(int level);
const char* ProcessState(int state, int32_t run_status, int32_t load_status);
// By the slot: waiting, aborting, live or aborted.
const char* TransactionState(bool waiting, bool aborting, bool live);
const char* DDLockType(int state);

// The registered entries of the query layer (in their own namespace beside the
// query layer's callers of the same names).
namespace virtab {
ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object);
ResultCode return_virtual_row(Selection* selection, uint8_t* row);
}  // namespace virtab

ResultCode terminate_scan(VirtualTableScan* scan);
// Zeroes the position and the words, then the table's own preparation.
ResultCode rewind_scan(VirtualTableScan* scan);
ResultCode SysConnRewind(VirtualTableScan* scan);
ResultCode SysOpenDatabasesRewind(VirtualTableScan* scan);
ResultCode SysQueryPlansRewind(VirtualTableScan* scan);

// The row producers (virtual_rows.cpp, connection_rows.cpp).
ResultCode SysConnRow(VirtualTableScan* scan);
ResultCode SysProcessesRow(VirtualTableScan* scan);
ResultCode SysTransactionsRow(VirtualTableScan* scan);
ResultCode SysFilesRow(VirtualTableScan* scan);
ResultCode SysOpenDatabasesRow(VirtualTableScan* scan);
ResultCode SysFileLocksRow(VirtualTableScan* scan);
ResultCode SysRecordLocksRow(VirtualTableScan* scan);
ResultCode SysStatisticsRow(VirtualTableScan* scan);
ResultCode SysQueryPlansRow(VirtualTableScan* scan);

// The walks: the next index at or after `from` holding an entry, -1 at the end.
int32_t next_sp(int32_t from);
int32_t next_trn(int32_t from);
// The next entry of a dictionary connection's database list, -1 at the end.
int32_t next_db(const void* dictionary_connection, int32_t from);

// Whether a connection is one of the server's own sessions (rule 4).
bool hidden_connection(int32_t connection);
// A figure clamped into an int32 column (rule 5).
int32_t clamp_figure(int64_t value);

}  // namespace qx
