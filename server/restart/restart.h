// The restart sequence of the data server: starting the transaction manager, recovering
// the Master and the user databases, and bringing the Master's rows in line with the
// restart file (SERVER RESTART, TRANSACTION RESTART, RECOVER DATABASE, SERVER RESTORE).
// The restart runs synchronously inside the request that asked for it; its server
// transactions are those of the data server's current process.
//
// Start states (restart_state.h), and what moves between them:
//
//   0 --transaction_restart / transaction_restart_cold--> 1
//   0 --server_restart / server_restart_cold-----------> 2
//   1 --server_restart---------------------------------> 2
//   1 --transaction_restart with start_cold------------> 1 (log moved off TEMP.LOG)
//   any --failure--> 0, the transaction manager crashed with the reportable code
//   0 --restore_server--> 0, the transaction manager shut down
//
// Invariants:
// 1. A failed restart leaves start_state 0 and the manager crashed with
//    result_to_code of the failure in tm_crash_error: the next restart begins anew.
// 2. A failed cold restart marks its new restart file for deletion (res_db_delete),
//    so that the next attempt starts cold again.
// 3. The first databases are made in a server transaction of their own, only while
//    the Master's files do not exist, before any device row is read.
// 4. A path given in the statement reaches item 300 only after a successful restart.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Recovery modes.
inline constexpr int kRecoverWarm = 0;
inline constexpr int kRecoverPartial = 1;
inline constexpr int kRecoverColdMode = 2;
// Forms of recover_server.
inline constexpr int kServerForm = 0;
inline constexpr int kTransactionForm = 1;

// Where a restore stops.
struct StopPoint {
    int32_t kind;  // 0 none, 1 log pair, 2 time, 3 error
    int32_t first;
    int32_t second;
};

// The statement's stop point as the restore's quit rule (trans/restore/restore.h); a
// time's halves are the date and time words of the literal.
struct QuitRule;
QuitRule quit_rule(const StopPoint* stop);

// SERVER RESTART (form 0) and TRANSACTION RESTART (form 1); `excluded`: the ids of
// WITHOUT.
ResultCode recover_server(int mode, int form, const char* master_path, const char* restart_1,
                          const char* restart_2, const int32_t* excluded, int32_t excluded_count);
// SERVER RESTORE; in states 1 and 2 -12038.
ResultCode restore_server(const char* master_path, const char* restart_1, const char* restart_2,
                          int32_t backup, int partial, const StopPoint* stop);
// RECOVER DATABASE.
ResultCode recover_database(const char* name, int mode);

}  // namespace qx
