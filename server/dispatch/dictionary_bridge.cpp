/*
 * Runs dictionary handlers on behalf of a server process. The handlers take no process: statement,
 * answer buffer and session are packed into a record on the stack, and a file-wide pointer leads
 * to it while the handler runs. Statement calls copy the answer fields back to the process
 * afterwards, while the callback form leaves the process's answer alone. The earlier pointer is
 * put back after each call, so calls may nest.
 */
#include "server/dispatch/dictionary_bridge.h"

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/base/statement_codes.h"
#include "datadic/ddl/databases/open_close.h"
#include "datadic/ddl/ddl_dispatch.h"
#include "common/memory/server_memory.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"

namespace qx {
namespace {

// Points into the stack frame of the innermost call, so it must not be kept beyond that call.
DictionaryRequest* running = nullptr;

// The record for the process, its answer handed over.
DictionaryRequest request_of(ServerProcess* process) {
    DictionaryRequest r;
    r.statement = process_request(process);
    r.statement_length = load_le32(r.statement + statement_header::kLength);
    r.answer = process->answer;
    r.answer_size = process->answer_size;
    r.answer_length = process->answer_length;
    r.dictionary = static_cast<DictionaryConnection*>(process->dictionary_connection);
    const auto connection = static_cast<int32_t>(process->connection);
    ConnectionSessionBlock* session = nullptr;
    // A failed ComInfo does not stop the request; the session is just not set from it.
    if (ComInfo(connection, &session, nullptr) == 0) r.session = session;
    r.connection = connection;
    r.local = IsLocal(connection);
    return r;
}

}  // namespace

DictionaryRequest* running_dictionary_request() {
    return running;
}

namespace {

// Runs the handler with the process's request record; its answer becomes the process's.
Result32 run_with_request(ServerProcess* process, Result32 (*handler)(), bool* memory_patched = nullptr) {
    DictionaryRequest request = request_of(process);
    DictionaryRequest* outer = running;
    running = &request;
    const Result32 result = handler();
    running = outer;
    // Taken back on failure too: the handler may have replaced the buffer or left an error answer
    // in it.
    process->answer = request.answer;
    process->answer_size = request.answer_size;
    process->answer_length = request.answer_length;
    // Keeps the whole result, high half included; do_open_database reduces it with result_primary.
    process->error = static_cast<uint32_t>(result);
    if (memory_patched != nullptr) *memory_patched = request.memory_patched;
    return result;
}

}  // namespace

Result32 ds_dictionary_call(ServerProcess* process, Result32 (*fn)(void*), void* arg) {
    DictionaryRequest request = request_of(process);
    DictionaryRequest* outer = running;
    running = &request;
    const Result32 result = fn(arg);
    running = outer;
    // A buffer that differs from the process's was put there during fn and has no other owner
    // here; the same pointer still belongs to the process.
    if (request.answer != process->answer) sql_free(request.answer);
    return result;
}

Result32 ds_update_isam(ServerProcess* process) {
    return run_with_request(process, dd::ds_update_isam);
}

Result32 ds_update_isam(ServerProcess* process, bool* memory_patched) {
    return run_with_request(process, dd::ds_update_isam, memory_patched);
}

Result32 ds_database_request(ServerProcess* process, int code) {
    // Any code other than kStmtOpenDatabase runs the describe handler.
    return run_with_request(process, code == kStmtOpenDatabase ? dd::ds_open_db : dd::ds_describe_databases);
}

}  // namespace qx
