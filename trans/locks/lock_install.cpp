/*
 * Registers drop_locks and lock_unlink_waiter as the lock manager's hooks, and withdraws them
 * again.
 */
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/manager/bridges.h"

namespace qx {

void install_lock_manager() {
    register_lock_manager({&drop_locks, &lock_unlink_waiter});
}

void uninstall_lock_manager() {
    unregister_lock_manager();
}

}  // namespace qx
