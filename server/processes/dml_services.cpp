/*
 * Answers what data-changing statements need from the rest of the server: session facts, table
 * closing and file names, connection drops, serial numbers and collating sequences. The functions
 * keep no state between them, and only dml_drop_connections builds on another one, handing each
 * connection it collected to dml_drop_connection. Those that return a ResultCode reduce the
 * Result32 of the lower layers to its primary code, and supply a code of their own where a call
 * fails without one.
 */
#include "server/processes/dml_services.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/session_block.h"
#include "comms/connections/net_api.h"
#include "comms/connections/server_signalling.h"
#include "common/memory/slot_references.h"
#include "datadic/access/accessor.h"
#include "datadic/cache/table_cache.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/object_description.h"
#include "datadic/files/table_files.h"
#include "query/dml/dml.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/virtual/virtual_tables.h"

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
    // Two failures are told apart: an error from ComInfo is passed on, while a call that succeeds
    // without a session block counts as a terminated connection.
    if (found != 0 || session == nullptr) return found != 0 ? result_primary(found) : kConnectionTerminated;
    // The session block holds its numbers least significant byte first.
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
    // Reached only when close_table reports no remaining use of the table.
    dd::forget_table(database, table);
    return 0;
}

ResultCode dml_table_files(int32_t database, uint32_t table_word, FileDescriptorBlock* data,
                           FileDescriptorBlock* index) {
    // The names are looked up once and copied to both blocks; each copy is then completed as a
    // data or an index file name.
    FileDescriptorBlock fdb{};
    const Result32 named = dd::table_names(database, table_number(table_word), &fdb);
    if (named != 0) return result_primary(named);
    *data = fdb;
    *index = fdb;
    // These two calls report success as 1, unlike the zero of the Result32 calls.
    if (dd::data_file_name(data) != 1 || dd::index_file_name(index) != 1) return kUnknownTable;
    return 0;
}

ResultCode dml_drop_connection(ServerProcess* requester, int32_t connection) {
    // The sign is tested before the cast, which would turn -1 into 4294967295. The requester's own
    // connection is refused because its statement is still running on it.
    if (connection < 0 || static_cast<uint32_t>(connection) == requester->connection)
        return kVirtualTableOperation;
    Result32 error = 0;
    // A missing connection may come back without an error code, and then needs one from here.
    if (get_conn_info(connection, &error) == nullptr) return error != 0 ? result_primary(error) : kVirtualTableOperation;
    drop_connection(connection, make_result(kConnectionTerminated));
    return 0;
}

ResultCode dml_drop_connections(ServerProcess* requester, uint32_t* count) {
    *count = 0;
    // Collected before any goes: a drop changes the walk.
    int32_t others[kConnectionLimit];
    size_t found = 0;
    NetIterator walk{};
    NetForEach(&walk);
    int32_t index = 0;
    void* user = nullptr;
    void* info = nullptr;
    // The bound on found keeps the writes inside others, however many connections the walk yields.
    while (found < kConnectionLimit && NetConnection(&walk, &index, &user, &info) != 0) {
        Result32 error = 0;
        // The requester itself, entries without connection info and hidden connections are passed
        // over.
        if (static_cast<uint32_t>(index) == requester->connection || get_conn_info(index, &error) == nullptr ||
            hidden_connection(index)) {
            continue;
        }
        others[found++] = index;
    }
    for (size_t i = 0; i < found; ++i) {
        // Only drops that succeeded are counted. A connection that has gone since it was collected
        // is left out of *count, and the result is still 0.
        if (dml_drop_connection(requester, others[i]) == 0) ++*count;
    }
    return 0;
}

// Opens the counters table for a single draw. The draw's result is held back until exit_table has
// run, so the accessor is released after a failed draw too.
ResultCode dml_draw_serial(const QueryObject* counters, int32_t counter, int32_t* value, bool own_transaction) {
    Result32 error = 0;
    dd::SystemTableAccessor* variables =
        dd::init_table(counters->database, table_number(counters->object), 0, &error);
    // No accessor and no error code is reported as lack of memory.
    if (variables == nullptr) return error != 0 ? result_primary(error) : kServerNoMemory;
    const Result32 drawn = dd::new_ID(variables, counter, value, own_transaction);
    dd::exit_table(variables);
    return result_primary(drawn);
}

bool dml_blob_created(ServerProcess* process, uint32_t database, uint32_t blob) {
    Result32 error = 0;
    const ServerConnectionInfo* info = get_conn_info(static_cast<int32_t>(process->connection), &error);
    // Without connection info the answer is false, as if the connection had not created the blob.
    return info != nullptr && connection_created_blob(info, database, blob);
}

ResultCode dml_load_sequence(int32_t database, uint32_t sequence_word, const void** out) {
    *out = nullptr;
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    // The kind is checked first, so the dictionary is not searched for a word that is no variable.
    if (dic::word_kind(sequence_word) != dic::kKindVariable ||
        dd::get_object_description(database, sequence_word, &holder, &description) != 0) {
        return kCollationLoadFailed;
    }
    const auto* d = static_cast<MemoryDictionary*>(holder);
    // The field readers take an offset from the start of the dictionary block, so the
    // description's pointer is converted into one.
    const DicAddress variable =
        dic_address(static_cast<size_t>(reinterpret_cast<uint8_t*>(description) - d->block));
    const uint32_t kind = dic_field32(d, variable, dic::kVarType);
    // Only variables of type "Seq" or "Uni" are accepted as a sequence.
    if (kind != dic::variable_type("Seq") && kind != dic::variable_type("Uni")) return kCollationLoadFailed;
    *out = get_ptr_for_slot(dic_field32(d, variable, dic::kVarValue));
    // The variable's value is a slot reference, not the data itself; a slot that resolves to null
    // counts as a failed load.
    return *out != nullptr ? ResultCode{0} : kCollationLoadFailed;
}

const void* dml_default_sequence() {
    // Hands out the server-wide pointer itself, not a copy.
    return server_global.conversion.collation;
}

}  // namespace qx
