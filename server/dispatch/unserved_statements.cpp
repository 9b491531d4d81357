#include "server/dispatch/unserved_statements.h"

namespace qx {

// The dictionary's requests of databases are not served yet.
ResultCode dictionary_statement(ServerProcess*, int) {
    return kServerNotImplemented;
}

// OPEN_TABLE and the administrative statements are not served yet.
ResultCode do_open_table(ServerProcess*) {
    return kServerNotImplemented;
}

ResultCode admin_statement(ServerProcess*, int) {
    return kServerNotImplemented;
}

}  // namespace qx
