/*
 * Runs server processes in short turns. do_process performs one step chosen by process->state and
 * returns when the process waits, has used its time slice, has sent an answer or is gone;
 * load_queue_entry or a lock's signal brings it back, and it goes on from its state. A statement
 * passes through table collection, opening, preparation and locking to step_do_process. If a
 * SELECT has more rows than its first load took, background_process gives the connection a fresh
 * process and the old one goes on in kStateLoadRows. Endings close the statement first and then
 * wait for its logical log.
 */
#include "server/processes/process_steps.h"

#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "query/prepare/process_prep.h"
#include "query/process/statement_steps.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/answers/table_steps.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/programs/command_program.h"
#include "server/programs/index_creation.h"
#include "server/programs/reorg_process.h"
#include "server/processes/process_closing.h"
#include "server/processes/process_table.h"
#include "server/processes/statement_access.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

// Pages go out early so that a client sees rows of a long SELECT.
constexpr int32_t kSendAfterTicks = 5000;
// A page with more than kSendSmallBytes of rows may leave after this shorter time; a smaller one
// waits for kSendAfterTicks.
constexpr int32_t kSendSmallAfterTicks = 2000;
constexpr size_t kSendSmallBytes = 200;

// Meaningful only while stepping is set; process_ticks_so_far adds the time since this tick for
// that process alone.
uint32_t step_start = 0;              // tick at which the running step began
const ServerProcess* stepping = nullptr;  // the process of that step

bool client_waits(const ServerProcess* process) {
    return (process->flags & kProcClientWaits) != 0;
}

void send_page(ServerProcess* process) {
    set_page_answer_size(process);
    send_answer(process);
}

// Closing after the last rows or an error; the answer goes when the client waits.
void finish_load(ServerProcess* process) {
    // A non-zero result means that closing itself failed, so the answer is made again to carry
    // that error in place of the rows' success.
    if (close_server_process(process) != 0) set_answer(process);
    // With no client waiting the state stays kStateLoadRows, the one in which cursor_of_connection
    // accepts a request for the next page.
    if (!client_waits(process)) return;
    // Set before the answer goes, so that the next step ends the process.
    process->state = kStateKillProcess;
    send_answer(process);
}

void step_load_rows(ServerProcess* process) {
    // Rows are loaded only while the status lies between kLoadNone and kLoadRoom, which relies on
    // the order of those values. A status beyond them was reached earlier and is only acted on
    // below.
    if (process->load_status >= kLoadNone && process->load_status <= kLoadRoom) load_rows(process);
    // Not queued here: the lock's outcome arrives through server_process_signal, which queues the
    // process.
    if (process->run_status == kRunLockWait) return;
    switch (process->load_status) {
        case kLoadSliceUsed:
            load_queue_entry(process);
            return;
        case kLoadRoom: {
            // Nobody is waiting for this page, so it goes on being filled.
            if (!client_waits(process)) {
                load_queue_entry(process);
                return;
            }
            int32_t since = process_ticks_so_far(process) - process->ticks_of_last_answer;
            size_t bytes = process->row_offset - 40;
            // Example: 3000 ticks after the last answer, row_offset 300 gives 260 bytes, over 200,
            // and the page goes. With row_offset 200 there are 160 bytes, so the process is queued
            // to load more, until the page grows or 5000 ticks are exceeded.
            if (since > kSendAfterTicks || (since > kSendSmallAfterTicks && bytes > kSendSmallBytes)) {
                send_page(process);
            } else {
                load_queue_entry(process);
            }
            return;
        }
        case kLoadFull:
            // Without a waiting client the full page is kept and the process is not queued, so it
            // uses no time until it is asked for again.
            if (client_waits(process)) send_page(process);
            return;
        case kLoadEnd:
            // The size is set before closing; should closing fail, set_answer runs later and has
            // the last word.
            set_page_answer_size(process);
            finish_load(process);
            return;
        case kLoadError:
            finish_load(process);
            return;
        default:
            return;
    }
}

// Closing, then reset, drop or kill. True when the process is gone.
bool step_end(ServerProcess* process, Result32* result) {
    if (close_server_process(process) != 0) *result = static_cast<int32_t>(process->error);
    // While the logical log waits the state is unchanged, so the next turn comes here again; the
    // repeated close finds the transaction already forgotten.
    if (!end_server_process(process)) return false;
    switch (process->state) {
        case kStateResetProcess:
            reset_server_process(process);
            return false;
        case kStateDropConnection: {
            // Copied because kill_server_process ends the process, and the number is still needed
            // after it.
            uint32_t connection = process->connection;
            *result = pro_drop_connection(process);
            kill_server_process(process);
            // The connection listens again only after its dictionary work is closed and its
            // process is gone.
            relisten_connection(connection);
            return true;
        }
        default:
            kill_process_program(process);
            kill_server_process(process);
            return true;
    }
}

void finish(ServerProcess* process) {
    if (close_server_process(process) != 0) set_answer(process);
    // Set before the log is walked: if the walk has to wait, the next turn enters
    // kStateEndUserTrans, which completes the same last steps and sends the answer.
    process->state = kStateEndUserTrans;
    if (!end_server_process(process)) return;
    process->state = kStateResetProcess;
    send_answer(process);
}

// Takes the statement onward according to run_status as it stands after set_answer. Only
// kRunContinue queues the process here; an idle or lock-waiting one must be queued from elsewhere.
Result32 step_do_process(ServerProcess* process) {
    set_answer(process);
    switch (process->run_status) {
        case kRunContinue:
            load_queue_entry(process);
            return 0;
        case kRunIdle:
        case kRunLockWait:
            return 0;
        case kRunLoadRows:
            load_rows(process);
            switch (process->load_status) {
                case kLoadSliceUsed:
                case kLoadRoom:
                case kLoadFull:
                    // More rows remain, so the statement continues in the background. When the
                    // first load reaches the end, the statement finishes here and no second
                    // process is made.
                    return background_process(process);
                case kLoadEnd:
                    set_page_answer_size(process);
                    finish(process);
                    return 0;
                case kLoadError:
                    finish(process);
                    return 0;
                default:
                    return 0;
            }
        case kRunError:
        case kRunFinished:
            // Index creation and reorganisation are ended by their own stop functions; other
            // statements go through finish.
            switch (process_statement_code(process)) {
                case kStmtCreateIndex:
                    pro_stop_create_index(process);
                    return 0;
                case kStmtReorgTable:
                    pro_stop_reorg(process);
                    return 0;
                default:
                    finish(process);
                    return 0;
            }
        default:
            return 0;
    }
}

// One step by state. True when the process is gone.
bool step(ServerProcess* process, Result32* result) {
    // The cases from kStateCollectTables to kStateDoProcess fall through on purpose, so a
    // statement that never waits runs through them in one turn. An error does not break the chain:
    // it is carried to step_do_process, which prepares the answer.
    switch (process->state) {
        case kStateEmpty:
            // The result is not needed: if the walk must wait, the process is queued again and
            // arrives here in the same state.
            end_pending_undo(process);
            return false;
        case kStateCollectTables:
            get_table_objects(process);
            [[fallthrough]];
        case kStateOpenTables:
            // Returns without falling through, so that preparation does not begin before the
            // tables are open.
            if (get_table_handles(process) == kWaitAndRetry) return false;
            [[fallthrough]];
        case kStatePrepProcess:
            if (process->error == 0) {
                ResultCode code = prep_process(process);
                if (code != 0) process->error = static_cast<uint16_t>(code);
            }
            // The access check: a refusal locks and reads nothing.
            if (process->error == 0) process->error = static_cast<uint32_t>(check_statement_access(process));
            // Advanced even after an error. A wait for set locks resumes at the locks and does not
            // prepare the statement a second time.
            process->state = kStateGetSetLocks;
            [[fallthrough]];
        case kStateGetSetLocks:
            if (get_table_locks(process) == kWaitAndRetry) return false;
            [[fallthrough]];
        case kStateDoProcess:
            *result = step_do_process(process);
            return false;
        case kStateEndUserTrans:
            // Reached when the walk begun in finish had to wait; the answer leaves only after the
            // log is done.
            if (!end_server_process(process)) return false;
            process->state = kStateResetProcess;
            send_answer(process);
            return false;
        case kStateDropConnection:
            // Other processes of the connection may share its dictionary connection, as
            // background_process hands the same one on. Dropping closes it, so this process queues
            // itself until no related one is left.
            if (find_related_process(process) != nullptr) {
                load_queue_entry(process);
                return false;
            }
            return step_end(process, result);
        case kStateResetProcess:
        case kStateKillProcess:
            return step_end(process, result);
        case kStateLoadRows:
            step_load_rows(process);
            return false;
        default:
            *result = kBadProcessState;
            return false;
    }
}

}  // namespace

// Adds the running step to the ticks already booked, for the stepping process only. The unsigned
// difference survives a wrap of the counter: from FFFFFFF0 to 00000010 (hex) is 32 ticks.
int32_t process_ticks_so_far(const ServerProcess* process) {
    if (process != stepping) return process->ticks_used;
    return process->ticks_used + static_cast<int32_t>(get_ticks() - step_start);
}

Result32 do_process(ServerProcess* process) {
    uint32_t start = get_ticks();
    ServerGlobal& g = server_global;
    if (!valid_server_process(process)) {
        LogNow(kLogWarning);
        LogString(kLogWarning, "Invalid process in do_process\n");
        return kBadProcessState;
    }
    // Set for each turn, as the services without a process argument and the lock waiter look here.
    g.current_process = process;
    step_start = start;
    stepping = process;
    // Invariant 4; a dropped connection's held answer is discarded instead.
    if (process->answer_held && process->state == kStateDropConnection) process->answer_held = false;
    // A held answer takes the whole turn: it must leave before the process does anything that
    // could change it. This path clears stepping and books its ticks itself.
    if (process->answer_held) {
        send_held_answer(process);
        stepping = nullptr;
        process->ticks_used += static_cast<int32_t>(get_ticks() - start);
        return 0;
    }
    g.slice_deadline = start + g.time_slice;
    // The dictionary may have changed since the last turn, so descriptions are refreshed before
    // the step uses them; a failure is in process->error by the time the step runs.
    refresh_object_ptr(process);
    Result32 result = 0;
    bool gone = step(process, &result);
    // Cleared before the process is looked at again, because step may have freed it and a new
    // process could later get the same address.
    stepping = nullptr;
    // Gone: the pass must not trace it (invariant 3).
    if (gone) return 0;
    // An unknown state is recorded in the process as well as returned to the caller.
    if (result_primary(result) == kBadProcessState) {
        process->error = static_cast<uint16_t>(kBadProcessState);
    }
    process->ticks_used += static_cast<int32_t>(get_ticks() - start);
    return result;
}

// Splits a SELECT with rows left from its connection: a fresh process takes the connection's
// further requests, while this one keeps the tables and the transaction and goes on loading. If no
// process can be made, the statement is closed and answered with the error.
Result32 background_process(ServerProcess* process) {
    ServerProcess* fresh = nullptr;
    ResultCode code = create_server_process(&fresh, process->dictionary_connection,
                                            process->connection);
    if (code != 0) {
        process->error = static_cast<uint16_t>(code);
        if (close_server_process(process) != 0) {
            LogNow(kLogTrace);
            LogString(kLogTrace, "Close failed after create background failed in do_process()\n");
        }
        set_answer(process);
        process->state = kStateResetProcess;
        send_answer(process);
        return code;
    }
    move_query_buffer(process->connection, fresh);
    // The user transaction outlives this SELECT, so its rollback signal is turned to the fresh
    // process, which stays with the connection when this one ends.
    if ((process->flags & kProcRowLocking) && process->transaction != kNoTransaction &&
        connection_user_transaction(process->connection) == process->transaction) {
        tm_set_rollback_signal(process->transaction, rollback_signal_data(fresh, process->transaction),
                               rollback_user_trn_signal);
    }
    // The ticks used so far move to the fresh process. Here both ticks_used and
    // ticks_of_last_answer start at 0, so the waiting time in step_load_rows counts from this
    // step.
    fresh->ticks_used = process->ticks_used;
    process->ticks_used = 0;
    fresh->flags |= process->flags & kProcRecordPlan;
    // The serial number is kept and not a pointer, so nothing dangles if the fresh process ends
    // first.
    process->statistics_heir = fresh->serial;
    process->state = kStateLoadRows;
    process->ticks_of_last_answer = 0;
    // Already waiting for a lock, so neither sent nor queued; the signal does that.
    if (process->run_status == kRunLockWait) return 0;
    if (process->load_status == kLoadFull && client_waits(process)) {
        send_page(process);
    } else {
        load_queue_entry(process);
    }
    return 0;
}

// Only marks the process: the closing happens in its own next turn, through step_end. Without the
// waiting flag no page is sent to a client meanwhile.
void pro_deselect(ServerProcess* process) {
    process->state = kStateKillProcess;
    process->flags &= static_cast<uint8_t>(~kProcClientWaits);
    load_queue_entry(process);
}

// Finds the process behind a cursor handle, but only if it belongs to the requester's connection
// and is not the requester itself; otherwise null. For a next page it must also be loading rows.
ServerProcess* cursor_of_connection(const ServerProcess* requester, uint32_t handle,
                                    bool next_page) {
    ServerProcess* target = server_cursor_to_process(handle);
    if (target == nullptr || target == requester || !valid_server_process(target) ||
        requester == nullptr || target->connection != requester->connection) {
        return nullptr;
    }
    if (next_page && target->state != kStateLoadRows) return nullptr;
    return target;
}

// Returns 0 as soon as the cursor is marked for closing, before its tables are released.
ResultCode deselect_carried(ServerProcess* requester, uint32_t cursor) {
    ServerProcess* target = cursor_of_connection(requester, cursor, false);
    if (target == nullptr) return kBadCursorId;
    pro_deselect(target);
    return 0;
}

void server_process_signal(void* data, ResultCode code) {
    // data is the cursor handle current_waiter put there, so a process that has ended is noticed
    // by the lookup and the signal is only logged.
    ServerProcess* process =
        server_cursor_to_process(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    if (process == nullptr || !valid_server_process(process)) {
        LogNow(kLogWarning);
        LogString(kLogWarning, "Invalid process in server_process_signal\n");
        return;
    }
    // Between statements only an undo handed over runs (a lock of its transaction).
    if (process->state == kStateEmpty) {
        load_queue_entry(process);
        return;
    }
    // Replaces the old value: a granted lock, code 0, leaves the process without an error.
    process->error = static_cast<uint16_t>(code);
    if (code != 0) {
        // After a failed wait a statement still being set up jumps to kStateDoProcess, which
        // answers with the error and skips the remaining setup. A process that is loading rows or
        // ending keeps its state, since its own step already leads to a close.
        switch (process->state) {
            case kStateResetProcess:
            case kStateKillProcess:
            case kStateDropConnection:
            case kStateLoadRows:
                break;
            default:
                process->state = kStateDoProcess;
                break;
        }
    }
    load_queue_entry(process);
}

}  // namespace qx
