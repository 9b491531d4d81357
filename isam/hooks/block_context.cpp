// The transaction and lock waiter block operations act for.
#include "isam/hooks/block_context.h"

#include "trans/hooks/server_services.h"

namespace qx {

namespace {

LockWaiterServices waiter_services;

}  // namespace

void register_lock_waiter(const LockWaiterServices& services) {
    waiter_services = services;
}

void unregister_lock_waiter() {
    waiter_services = LockWaiterServices{};
}

void current_lock_waiter(void** data, TransactionSignalFn* fn) {
    *data = nullptr;
    *fn = nullptr;
    if (waiter_services.current_waiter != nullptr) waiter_services.current_waiter(data, fn);
}

TransactionHandle block_transaction() {
    ServerProcess* process = current_server_process();
    if (process == nullptr) return kNoTransaction;
    return static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
}

}  // namespace qx
