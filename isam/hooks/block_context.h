// What every block operation acts on behalf of: the transaction of the current
// ServerProcess (the data server's registration points of trans/hooks/server_services.h)
// and the waiter a lock request names (current_lock_waiter, lock_waiter.point).
//
// Default: no current process means no transaction (255).
#pragma once

#include "isam/hooks/lock_waiter.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// The current ServerProcess's transaction, kNoTransaction when there is no process.
TransactionHandle block_transaction();

}  // namespace qx
