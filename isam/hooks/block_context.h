// What every block operation acts on behalf of: the transaction of the current
// ServerProcess (the data server's registration points of trans/hooks/server_services.h)
// and the waiter a lock request names, which the data server registers here at start
// (the process's cursor handle and server_process_signal).
//
// Defaults: no current process means no transaction (255); no waiter registered means
// a lock request that would have to wait is refused at once with -10105, as the lock
// manager does for a request without a signal function.
#pragma once

#include "trans/manager/transaction_manager.h"

namespace qx {

struct LockWaiterServices {
    // The waiter of the current process: its user data and signal function.
    void (*current_waiter)(void** data, TransactionSignalFn* fn) = nullptr;
};

void register_lock_waiter(const LockWaiterServices& services);
void unregister_lock_waiter();

// The waiter a lock request of the current process names; null and null by default.
void current_lock_waiter(void** data, TransactionSignalFn* fn);

// The current ServerProcess's transaction, kNoTransaction when there is no process.
TransactionHandle block_transaction();

}  // namespace qx
