// The transaction block operations act for.
#include "isam/hooks/block_context.h"

#include "trans/hooks/server_services.h"

namespace qx {

TransactionHandle block_transaction() {
    ServerProcess* process = current_server_process();
    if (process == nullptr) return kNoTransaction;
    return static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
}

}  // namespace qx
