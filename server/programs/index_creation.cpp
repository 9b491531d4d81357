// The start and stop of an index creation on the statement's process and the
// dictionary update of command 39.
#include "server/programs/index_creation.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_ops.h"
#include "query/index/index_keys.h"
#include "query/index/index_statements.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/answers/error_answers.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/processes/process_closing.h"
#include "server/processes/process_table.h"
#include "server/programs/backup_programs.h"
#include "server/programs/command_program.h"

namespace qx {

namespace {

constexpr int16_t kCreationOpenMode = 2;

// Points into the request's own bytes, not at a copy. Fields are read from it with load_le16 and
// load_le32 because they are stored little-endian at byte offsets.
const uint8_t* definition_of(ServerProcess* process) {
    return process_request(process) + index_def::kStatementOffset;
}

// Turns the ISAM layer's last error into a return code. A zero from IsErrReq becomes
// kServerNotImplemented, so a failed IsOpen or IsClose is never passed on as success.
ResultCode isam_failure() {
    uint16_t function = 0;
    ResultCode code = 0;
    IsErrReq(&function, &code);
    return code != 0 ? code : kServerNotImplemented;
}

}  // namespace

// Leaves the process untouched until the open succeeds: on failure index_creation is not set, so
// pro_stop_create_index has no state to close. On success the flag, state pointer, error and state
// are all in place before load_queue_entry queues the process.
ResultCode pro_start_create_index(ServerProcess* process, CreationCompletion completion,
                                  const FileDescriptorBlock* data, const FileDescriptorBlock* index) {
    auto* state = static_cast<IndexCreationState*>(arena_alloc(&process->arena, sizeof(IndexCreationState)));
    if (state == nullptr) return kServerNoMemory;
    const uint8_t* definition = definition_of(process);
    const auto database = static_cast<int32_t>(load_le32(definition + index_def::kDatabase));
    const uint32_t table = load_le32(definition + index_def::kTable);
    dd::forget_table(database, static_cast<int32_t>(object_id(table)));
    // Opens the table's data file with whatever index file the caller names. The CREATE_INDEX
    // program names the temporary copy, so the new index is built there while the table's own
    // index file stays as it was.
    if (!IsOpen(&state->table, data, index, kCreationOpenMode, database)) {
        state->table = nullptr;
        return isam_failure();
    }
    state->completion = completion;
    process->flags |= kProcClientWaits;
    process->index_creation = state;
    process->error = 0;
    process->state = kStateCollectTables;
    load_queue_entry(process);
    return 0;
}

// The tables are released first and the completion runs last, once the creation's table is closed.
// index_creation is cleared on the way, so a second call finds no state and just returns the
// release's code.
ResultCode pro_stop_create_index(ServerProcess* process) {
    const int released = dealloc_server_process(process);
    process->flags &= static_cast<uint8_t>(~kProcClientWaits);
    auto* state = static_cast<IndexCreationState*>(process->index_creation);
    if (state == nullptr) return static_cast<ResultCode>(released);
    process->index_creation = nullptr;
    // The test order matters: IsClose runs whenever a table is open, even after an error, but its
    // failure is recorded only if process->error is still 0, so the first error wins. The uint16_t
    // cast prevents sign extension: -12596 is stored as 0xCECC with the upper half clear.
    if (state->table != nullptr && !IsClose(state->table) && process->error == 0) {
        process->error = static_cast<uint16_t>(isam_failure());
    }
    state->table = nullptr;
    if (state->completion == nullptr) return 0;
    return state->completion(process, result_primary(static_cast<Result32>(process->error)));
}

ResultCode do_dic_update_cmd(ServerProcess* process) {
    ds_update_isam(process);
    if (process->error == 0) refresh_object_ptr(process);
    return result_primary(static_cast<Result32>(process->error));
}

}  // namespace qx

namespace qx {

namespace {

namespace sh = statement_header;

constexpr uint8_t kExclusive = 5;
constexpr int32_t kSysTablesNumber = 7;
constexpr uint16_t kMaxIndexColumns = 222;  // 2n + 1 descriptor entries within 445

// The table of a CREATE_INDEX the program works on.
struct CreationTarget {
    // Lives in the arena, not on the stack, because the program's closing steps keep the addresses
    // of these fields and read them after do_create_index has returned.
    int32_t database;
    int32_t table;
    int32_t systables;
};

// The request's checks before a program is built: 0 or the code answered.
Result32 check_request(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    const uint8_t* definition = request + index_def::kStatementOffset;
    if (definition[index_def::kKind] != kIndexOnColumns) return kServerNotImplemented;
    // The program begins and commits its own transaction, so a connection with one already open is
    // refused.
    if (process->transaction != kNoTransaction) return kUnsupportedInTransaction;
    const uint32_t length = load_le32(request + sh::kLength);
    const uint16_t n = load_le16(definition + index_def::kCount);
    // Two bytes per column follow the fixed part: with n = 3 the list ends 6 bytes after kColumns.
    // n comes from 16 bits, so the sum cannot overflow.
    const uint32_t end = index_def::kStatementOffset + index_def::kColumns + 2u * n;
    if (n == 0 || n > kMaxIndexColumns || end > length) return kServerNotImplemented;
    const auto database = static_cast<int32_t>(load_le32(definition + index_def::kDatabase));
    const uint32_t table = load_le32(definition + index_def::kTable);
    if (object_kind(table) != kObjectKindTable) return kUnknownTable;
    return index_table_access(process, database, table);
}

// Only queues commands; they are performed later, in this order. The first failing builder sets
// code and every later step is skipped, leaving a partial program for start_or_answer to drop.
ResultCode build_program(ServerProcess* process, CreationTarget* target) {
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    FileDescriptorBlock* copy = nullptr;
    FileDescriptorBlock* systables_data = nullptr;
    FileDescriptorBlock* systables_index = nullptr;
    ResultCode code = prepare_program(process);
    if (code == 0) code = nr_cmd(process, kCmdBegin);
    if (code == 0) code = table_desc(process, target->database, target->table, &data, &index);
    if (code == 0) code = table_desc(process, target->database, kSysTablesNumber, &systables_data, &systables_index);
    if (code == 0) code = create_tmp_cmd(process, index, &copy);
    // Set A first serves the copy: its files are created with logging off and closed, which frees
    // the set for the table's data below.
    if (code == 0) code = slock_cmd(process, kCmdLockSetA, copy, kExclusive);
    if (code == 0) code = nr_cmd(process, kCmdCreateSetA);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOffA);
    if (code == 0) code = nr_cmd(process, kCmdCloseSetA);
    // Set B is the original index and set A the data. Both are locked while B is copied, so the
    // copy matches the data it will be used with.
    if (code == 0) code = lock_sets(process, data, index, kExclusive);
    if (code == 0) code = fdp_cmd(process, kCmdCopySetB, copy);
    if (code == 0) code = close_sets(process);
    if (code == 0) code = fdp2_cmd(process, kCmdCreateIndex, data, copy);
    // Up to here the original index file was only read. It is deleted before the rename, since the
    // copy then takes its place.
    if (code == 0) code = slock_cmd(process, kCmdLockSetA, index, kExclusive);
    if (code == 0) code = nr_cmd(process, kCmdDeleteSetA);
    if (code == 0) code = nr_cmd(process, kCmdCloseSetA);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, copy, index);
    if (code == 0) code = nr_cmd(process, kCmdDictionaryUpdate);
    if (code == 0) {
        // Must stay last: it marks the table for backup, then commits the transaction opened by
        // kCmdBegin.
        code = mark_backup_and_commit(process, systables_data, systables_index, &target->database, &target->systables,
                                      &target->table);
    }
    return code;
}

}  // namespace

Result32 index_table_access(ServerProcess* process, int32_t database, uint32_t table) {
    dd::OpenDatabaseEntry* entry = nullptr;
    auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
    if (dd::dd_resolve_database(connection, &entry, nullptr, database) != kOk) return kDatabaseNotOpen;
    bool found = false;
    dd::created_by_user(entry, table, &found);
    if (!found) return kUnknownTable;
    const auto id = static_cast<int32_t>(object_id(table));
    // The refused table's id travels in the upper half of the result: id 7 with -552 gives
    // 0x0007FDD8.
    if (is_system_table(database, id)) return make_result(kCommandPrivilegeViolation, static_cast<ResultCode>(id));
    int has_all = 0;
    uint32_t privileges = 0;
    dd::dd_any_access(entry, table, &has_all, &privileges);
    // Only has_all decides; single privileges on the table are fetched but do not suffice.
    return has_all ? 0 : make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
}

// False also covers a request whose table cannot be determined; that case is left to the drop
// itself. After true the client already has its answer, so the caller must not run the statement.
bool refuse_index_drop(ServerProcess* process) {
    QueryObject table{};
    if (request_index_table(process, &table) != 0) return false;
    const Result32 refused = index_table_access(process, table.database, table.object);
    if (refused == 0) return false;
    prepare_no_data_answer(process, refused);
    send_answer_to_client(process);
    return true;
}

ResultCode do_create_index(ServerProcess* process) {
    Result32 refused = check_request(process);
    if (refused == 0) {
        const uint8_t* definition = process_request(process) + index_def::kStatementOffset;
        auto* target = static_cast<CreationTarget*>(arena_alloc(&process->arena, sizeof(CreationTarget)));
        if (target == nullptr) {
            refused = kServerNoMemory;
        } else {
            target->database = static_cast<int32_t>(load_le32(definition + index_def::kDatabase));
            target->table = static_cast<int32_t>(object_id(load_le32(definition + index_def::kTable)));
            target->systables = kSysTablesNumber;
            refused = build_program(process, target);
        }
    }
    // Both outcomes end here, which is why the function returns 0 even for a refusal: refused 0
    // starts the program, any other code is answered without data.
    start_or_answer(process, refused, true);
    return 0;
}

}  // namespace qx
