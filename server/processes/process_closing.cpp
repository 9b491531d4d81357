/*
 * Ends what a statement left behind, in a fixed order. close_server_process stops an index build
 * or table reorganisation, lets dealloc_server_process release tables, Selections and the arena,
 * and then settles the transactions according to process->error. A logical log still named in
 * process->logical_log is walked after that by end_server_process, or by end_pending_undo between
 * statements; both return false while the walk must go on later, and the caller then comes back.
 * pro_drop_connection does the last dictionary work of a connection within a transaction begun for
 * it.
 */
#include "server/processes/process_closing.h"

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "datadic/ddl/databases/open_close.h"
#include "query/dml/dml.h"
#include "query/process/query_tables.h"
#include "query/process/statement_steps.h"
#include "query/select/selection_run.h"
#include "server/answers/answer_pages.h"
#include "server/answers/cached_tables.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_info.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/plans/query_plans.h"
#include "server/programs/index_creation.h"
#include "server/programs/reorg_process.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"
#include "trans/undo/sub_transactions.h"

namespace qx {
namespace {

// Half an hour (1800 / 60 = 30 minutes), written as the time limit of the dropped connection's
// request.
constexpr uint32_t kDropConnectionAbortSeconds = 1800;

// For these three codes release_entry also forgets the table, provided that closing it returned 0.
bool alters_table(uint8_t code) {
    return code == kStmtReorgTable || code == kStmtCreateIndex || code == kStmtDropIndex;
}

// Keeps the first error: a later failure in the cleanup still sets *failed but does not overwrite
// process->error, so the original cause is what gets reported.
void note_error(ServerProcess* process, ResultCode code, int* failed) {
    if (code == 0) return;
    if (process->error == 0) process->error = static_cast<uint16_t>(code);
    *failed = 1;
}

void release_entry(ServerProcess* process, QueryObject* entry, uint8_t code, int* failed) {
    // Nothing is unlocked for an entry without a set lock mode or for one still marked
    // kObjectWaiting.
    if (set_lock_mode(entry->lock_modes) != 0 && !(entry->flags & kObjectWaiting)) {
        // The lock is released under lock_transaction when there is one, else under the
        // statement's transaction. close_server_process therefore ends both only after this has
        // run.
        uint32_t holder = process->lock_transaction != kNoTransaction ? process->lock_transaction
                                                                      : process->transaction;
        if (holder != kNoTransaction) unlock_set(holder, entry->set_id);
    }
    // A failure here is noted, yet the table is still closed below, so the entry is never left
    // open because of it.
    if (code == kStmtDropIndex) note_error(process, EndDropIndex(process), failed);
    if (close_entry_table(entry) == 0 && alters_table(code)) forget_entry_table(entry);
    entry->table = nullptr;
    // With the flag cleared, dealloc_server_process skips the entry if it meets it again.
    entry->flags &= static_cast<uint8_t>(~kObjectOpen);
}

// Rolls back process->transaction, which may be the process's own or the user transaction of its
// connection. The logical log is ended first, with 0 where the commit path passes 1.
void roll_back_user_or_own(ServerProcess* process) {
    LogicalLogEndTrans(process, 0);
    tm_rollback(process->transaction);
    // Compared while process->transaction still holds the id. On a match the connection must
    // forget the id too, or its next statement would work in a transaction that has ended.
    if (connection_user_transaction(process->connection) == process->transaction) {
        set_connection_user_transaction(process->connection, kNoTransaction);
        process->rolled_back_user = true;
        // The mark goes into the answer only when there is one; rolled_back_user keeps the same
        // fact in the process.
        if (process->answer != nullptr) process->answer[server_answer::kRolledBack] = 1;
    }
    process->transaction = kNoTransaction;
    process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
}

}  // namespace

// Fetches the description of each table entry again once the dictionary version differs from the
// one noted in the process; with an unchanged version it costs one comparison.
void refresh_object_ptr(ServerProcess* process) {
    uint32_t version = process_dictionary_version(process->dictionary_connection);
    if (version == process->dictionary_version) return;
    // Noted before the loop, so a failed fetch is not tried again for the same version;
    // process->error carries the failure onward.
    process->dictionary_version = version;
    for (QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        for (int16_t i = 0; i < set->count; ++i) {
            QueryObject& entry = set->entries[i];
            ResultCode code = process_table_description(
                process->dictionary_connection, entry.database, entry.object, &entry.description);
            if (code == 0) continue;
            process->error = static_cast<uint16_t>(code);
            // step_load_rows goes by load_status and not by error, so the status has to change as
            // well for the loading to end.
            if (process->state == kStateLoadRows) process->load_status = kLoadError;
            return;
        }
    }
}

int dealloc_server_process(ServerProcess* process) {
    if (!valid_server_process(process)) {
        LogNow(kLogWarning);
        LogString(kLogWarning, "Invalid process in dealloc_server_process()\n");
        return 0;
    }
    // The plan is built first, while the query, the table entries and the arena still exist.
    if (process->flags & kProcRecordPlan) build_query_plan(process);
    uint8_t code = process_statement_code(process);
    int failed = 0;
    // All tables are released before the first Selection is closed. A failure in either loop is
    // noted and the loop goes on, so one bad entry does not keep the others open.
    for (QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        for (int16_t i = 0; i < set->count; ++i) {
            if (set->entries[i].flags & kObjectOpen) release_entry(process, &set->entries[i], code, &failed);
        }
    }
    for (QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        if (set->selection != nullptr)
            note_error(process, close_selection(set->selection), &failed);
        set->selection = nullptr;
    }
    // The sets may lie in the heap blocks freed here; a second close finds none.
    process->table_list = nullptr;
    process->query = nullptr;
    close_arena(&process->arena);
    return failed;
}

// Safe to reach twice for one statement: the table list, the lock transaction and an ended
// transaction are each reset once dealt with.
int close_server_process(ServerProcess* process) {
    ServerGlobal& g = server_global;
    g.current_process = process;
    uint8_t code = process_statement_code(process);
    if (process->state != kStateEmpty) {
        if (code == kStmtCreateIndex) pro_stop_create_index(process);
        if (code == kStmtReorgTable) pro_stop_reorg(process);
    }
    // Done before the outcome is decided: a failed refresh sets process->error, which turns the
    // commit below into a rollback.
    refresh_object_ptr(process);
    int result = dealloc_server_process(process);
    if (process->lock_transaction != kNoTransaction) {
        // Rolled back after a successful statement too, but only once dealloc_server_process has
        // used its id to unlock the sets.
        tm_rollback(process->lock_transaction);
        process->lock_transaction = kNoTransaction;
    }
    // The second transaction of a row-locked INSERT, UPDATE or DELETE is begun before
    // its rows; a statement that fails before them (a refused row, a rule) leaves it
    // open: it ends with the statement, so its slot is never lost.
    if (process->other_transaction != kNoTransaction && (process->flags & kOtherBySystemTrans) != 0) {
        // Commits only when there is no error so far. A failure becomes process->error, which is
        // read again below, so the main transaction is then rolled back as well.
        const ResultCode ended = end_second_transaction(process, process->error == 0);
        if (ended != 0) {
            note_error(process, ended, &result);
        }
    }
    if (process->transaction == kNoTransaction) return result;
    ResultCode outcome = 0;
    ResultCode error = static_cast<ResultCode>(process->error);
    if (error != 0) {
        // With these two errors only the sub-transaction is undone and process->transaction stays
        // open. For example, a duplicate key in sub-transaction 3 leaves the work of the earlier
        // ones in place; another error, or no sub-transaction, ends the whole transaction.
        if (process->sub_transaction != 0 && (error == kDuplicateKey || error == kObjectLocked)) {
            outcome = LLogRollbackSubTrans(process);
        } else {
            roll_back_user_or_own(process);
        }
    } else if (process->flags & kProcOwnTransaction) {
        // The logical log must be ended before the commit; if that fails the transaction is rolled
        // back and the failure becomes the statement's error.
        outcome = LogicalLogEndTrans(process, 1);
        if (outcome != 0) {
            tm_rollback(process->transaction);
        } else {
            outcome = tm_commit(process->transaction);
            if (outcome == 0) process->commit_lsn = tm_last_commit_lsn;
        }
        process->transaction = kNoTransaction;
        process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
    } else if (process->sub_transaction != 0) {
        // No error and not the process's own transaction: it stays open for later statements, and
        // only this statement's part is committed.
        outcome = tm_commit_sub(process->transaction,
                                static_cast<uint16_t>(process->sub_transaction));
    }
    process->sub_transaction = 0;
    if (outcome != 0) {
        process->error = static_cast<uint16_t>(outcome);
        return 1;
    }
    return result;
}

namespace {

// The logical log's walk; kWaitAndRetry while it waits (the lock's grant queues the
// process again), else its end.
ResultCode run_logical_log(ServerProcess* process) {
    // A used-up time slice queues the process at once and is reported as a wait, so callers have
    // one case for coming back later.
    ResultCode code = LogicalLogExecute(process);
    if (code == kSliceUsedUp) {
        load_queue_entry(process);
        return kWaitAndRetry;
    }
    // Cleared after a failed walk too, so the same log is not started again.
    if (code != kWaitAndRetry) process->logical_log = 0;
    return code;
}

}  // namespace

// The walk's failure reaches the answer only if the statement has no error of its own. On false
// the caller must keep its state and call again.
bool end_server_process(ServerProcess* process) {
    if (process->logical_log == 0) return true;
    const ResultCode code = run_logical_log(process);
    if (code == kWaitAndRetry) return false;
    if (code != 0 && process->error == 0) {
        process->error = static_cast<uint16_t>(code);
        set_answer(process);
    }
    return true;
}

bool end_pending_undo(ServerProcess* process) {
    if (process->logical_log == 0) return true;
    const ResultCode code = run_logical_log(process);
    if (code == kWaitAndRetry) return false;
    if (code != 0) {
        LogError(process, make_result(code));
        log_connection_line(process);
    }
    return true;
}

// Only a process in kStateEmpty is queued, since its next step is the one that calls
// end_pending_undo.
void wake_for_undo(ServerProcess* process) {
    if (valid_server_process(process) && process->state == kStateEmpty) load_queue_entry(process);
}

ResultCode pro_drop_connection(ServerProcess* process) {
    uint8_t* request = process_request(process);
    // The limits are read from the request header, so they are written there before the
    // transaction begins: no lock wait time, and the half hour above for the whole work.
    store_le32(request + statement_header::kLockWaitLimit, 0);
    store_le32(request + statement_header::kTimeLimit, kDropConnectionAbortSeconds);
    process->error = 0;
    ResultCode code = do_auto_begin(process);
    if (code == 0) {
        ConnectionSessionBlock* session = nullptr;
        // Without session data the databases are still closed, with a null session.
        if (ComInfo(static_cast<int32_t>(process->connection), &session, nullptr) != 0) session = nullptr;
        code = dd::ds_close_all_dbs(static_cast<DictionaryConnection*>(process->dictionary_connection), session);
        ResultCode closed = close_process_dictionary(process->dictionary_connection);
        // The first error wins. The dictionary is closed even when closing the databases failed,
        // and the transaction then ends according to the combined code.
        if (code == 0) code = closed;
        process->dictionary_connection = nullptr;
        code = end_server_trans_for(process, code);
    } else {
        // Without a transaction (the manager is down) the connection still goes: it
        // lives in the server heap and must not outlive it.
        close_process_dictionary(process->dictionary_connection);
        process->dictionary_connection = nullptr;
    }
    count_connection_dropped();
    return code;
}

}  // namespace qx
