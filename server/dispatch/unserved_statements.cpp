#include "server/dispatch/unserved_statements.h"

#include "common/base/statement_codes.h"
#include "server/dispatch/dictionary_bridge.h"

namespace qx {

// OPEN DATABASE and DESCRIBE DATABASES run in the dictionary.
ResultCode dictionary_statement(ServerProcess* process, int code) {
    if (code == kStmtOpenDatabase || code == kStmtDescribeDatabases) {
        return result_primary(ds_database_request(process, code));
    }
    return kServerNotImplemented;
}

}  // namespace qx
