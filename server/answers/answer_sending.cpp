/*
 * Sends the answer of a process, holding it back while the commit it reports is not yet durable.
 * send_answer delivers at once or leaves the answer held; then durable_reported stores the outcome
 * and queues the process, and send_held_answer delivers. After the network's completion,
 * send_answer_completion moves the process on by its state and lets the connection receive again.
 */
#include "server/answers/answer_sending.h"

#include <cstdint>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "server/answers/answer_pages.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

namespace sa = server_answer;

void durable_reported(void* data, ResultCode code) {
    ServerProcess* process =
        server_cursor_to_process(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    // A report for a process that is gone, or that no longer holds an answer, is dropped.
    if (process == nullptr || !process->answer_held) return;
    process->durable_code = code;
    load_queue_entry(process);
}

void deliver(ServerProcess* process) {
    uint8_t* a = process->answer;
    process->flags &= static_cast<uint8_t>(~kProcClientWaits);
    if (a == nullptr) return;
    uint32_t error = load_le32(a + sa::kError);
    // Converted in the answer only; process->error keeps its own code.
    if (error != 0) store_le32(a + sa::kError, static_cast<uint32_t>(control_error(static_cast<int32_t>(error))));
    a[sa::kSent] = 1;
    if (process->answer_length < sa::kHeaderSize) process->answer_length = sa::kHeaderSize;
    // Nothing below the length was left uncleared (answer_pages.h invariant 4); this
    // keeps it so should a writer have missed it.
    zero_answer_to(process, process->answer_length);
    process->ticks_of_last_answer = process_ticks_so_far(process);
    server_global.answer_bytes += process->answer_length;
    reply_to_client(process->connection, process->cursor_handle, a, process->answer_length);
}

}  // namespace

ResultCode send_answer(ServerProcess* process) {
    if (process->commit_lsn != kNoCommitLsn) {
        uint32_t lsn = process->commit_lsn;
        // Cleared first, so that a later answer of this process does not wait for the same commit
        // again.
        process->commit_lsn = kNoCommitLsn;
        void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(process->cursor_handle));
        // Must be set before the wait is asked for: durable_reported drops a report while the flag
        // is off, and the answer would then stay held.
        process->answer_held = true;
        ResultCode wait = tm_wait_durable(lsn, handle, durable_reported);
        if (wait == kWaitAndRetry) return 0;
        process->answer_held = false;
        if (wait != 0) prepare_failure_answer(process, make_result(wait));
    }
    deliver(process);
    return 0;
}

void send_held_answer(ServerProcess* process) {
    process->answer_held = false;
    if (process->durable_code != 0) {
        prepare_failure_answer(process, make_result(process->durable_code));
    }
    process->durable_code = 0;
    deliver(process);
}

void send_answer_completion(uint32_t connection, uint32_t cursor_handle, ResultCode status) {
    if (status == kCancelledByUser) {
        queue_connection_statement(connection, kStmtStatCancel);
        return;
    }
    if (status != 0) {
        queue_connection_statement(connection, kStmtDropConnection);
        return;
    }
    ServerProcess* process = server_cursor_to_process(cursor_handle);
    if (process != nullptr) {
        switch (process->state) {
            case kStateResetProcess:
                reset_server_process(process);
                break;
            case kStateKillProcess:
                load_queue_entry(process);
                break;
            case kStateLoadRows:
                start_new_page(process);
                // A process waiting for a lock gets its page emptied but is not queued.
                if (process->run_status != kRunLockWait) load_queue_entry(process);
                break;
            default:
                break;
        }
    }
    receive_next_request(connection);
}

void resume_load_rows(ServerProcess* process) {
    // Stays set when nothing is ready yet; deliver clears it.
    process->flags |= kProcClientWaits;
    switch (process->load_status) {
        case kLoadError:
            process->state = kStateKillProcess;
            send_answer(process);
            return;
        case kLoadFull:
        case kLoadEnd:
            set_page_answer_size(process);
            // Set before sending, because send_answer_completion chooses by the state: it then
            // queues the process to end instead of starting a new page.
            if (process->load_status == kLoadEnd) process->state = kStateKillProcess;
            send_answer(process);
            return;
        default:
            if (process->run_status != kRunLockWait) load_queue_entry(process);
            return;
    }
}

}  // namespace qx
