#include "query/process/statement_steps.h"

namespace qx {

// INSERT, UPDATE, DELETE, index creation and reorganisation are not served yet.

ResultCode request_table(ServerProcess*, QueryObject*) {
    return kServerNotImplemented;
}

ResultCode pro_insert(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_update(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_delete(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_create_index(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_drop_index(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_reorg_table(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode pro_stop_create_index(ServerProcess*) {
    return 0;
}

ResultCode pro_stop_reorg(ServerProcess*) {
    return 0;
}

ResultCode EndDropIndex(ServerProcess*) {
    return 0;
}

}  // namespace qx
