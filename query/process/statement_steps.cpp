/*
 * Finds the table a change request names directly from the received statement image, choosing by
 * its statement code.
 */
#include "query/process/statement_steps.h"

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "query/dml/dml_layout.h"
#include "query/index/index_statements.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"

namespace qx {

// INSERT, UPDATE and DELETE run in query/dml, CREATE INDEX and DROP INDEX in
// query/index; the reorganisation in server/programs.

ResultCode request_table(ServerProcess* process, QueryObject* entry) {
    const uint8_t* request = process_request(process);
    switch (request[statement_header::kStatementCode]) {
        case kStmtInsert:
        case kStmtUpdate:
        case kStmtDelete:
            *entry = QueryObject{};
            // The entry was cleared just before, so fields not set here, the lock modes among
            // them, stay zero. The image is read as little-endian whatever the host's byte order.
            entry->database = static_cast<int32_t>(load_le32(request + dml_fields::kTarget));
            entry->object = load_le32(request + dml_fields::kTargetObjectWord);
            return 0;
        case kStmtCreateIndex:
        case kStmtDropIndex:
            return request_index_table(process, entry);
        // Other codes leave the entry as the caller passed it.
        default:
            return kServerNotImplemented;
    }
}

}  // namespace qx
