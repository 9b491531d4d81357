#include "server/processes/dml_services.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/session_block.h"
#include "comms/connections/server_signalling.h"
#include "datadic/cache/table_cache.h"
#include "datadic/files/table_files.h"
#include "query/dml/dml.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"

namespace qx {

namespace {

namespace sb = session_block;

int32_t table_number(uint32_t table_word) {
    return static_cast<int32_t>(object_id(table_word));
}

}  // namespace

ResultCode dml_session_info(ServerProcess* process, DmlSession* out) {
    *out = DmlSession{};
    ConnectionSessionBlock* session = nullptr;
    const Result32 found = ComInfo(static_cast<int32_t>(process->connection), &session, nullptr);
    if (found != 0 || session == nullptr) return found != 0 ? result_primary(found) : kConnectionTerminated;
    out->client_version = load_le32(session->bytes + sb::kClientVersion);
    out->privilege = static_cast<int16_t>(load_le16(session->bytes + sb::kPrivilege));
    out->user = static_cast<int32_t>(load_le32(session->bytes + sb::kUserId));
    return 0;
}

ResultCode dml_close_cached_table(int32_t database, uint32_t table_word) {
    const int32_t table = table_number(table_word);
    // The statement's own use goes; another user keeps the table (and gets it back).
    if (dd::close_table(database, table) > 0) {
        IsamTable* reopened = nullptr;
        dd::open_table(&reopened, database, table, 0);
        return kObjectInUse;
    }
    dd::forget_table(database, table);
    return 0;
}

ResultCode dml_table_files(int32_t database, uint32_t table_word, FileDescriptorBlock* data,
                           FileDescriptorBlock* index) {
    FileDescriptorBlock fdb{};
    const Result32 named = dd::table_names(database, table_number(table_word), &fdb);
    if (named != 0) return result_primary(named);
    *data = fdb;
    *index = fdb;
    if (dd::data_file_name(data) != 1 || dd::index_file_name(index) != 1) return kUnknownTable;
    return 0;
}

ResultCode dml_drop_connection(ServerProcess* requester, int32_t connection) {
    if (connection < 0 || static_cast<uint32_t>(connection) == requester->connection)
        return kVirtualTableOperation;
    Result32 error = 0;
    if (get_conn_info(connection, &error) == nullptr) return error != 0 ? result_primary(error) : kVirtualTableOperation;
    drop_connection(connection, make_result(kConnectionTerminated));
    return 0;
}

}  // namespace qx
