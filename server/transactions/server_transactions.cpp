/*
 * Begins and ends transactions on behalf of server processes. A user transaction is kept on the
 * connection and outlives single requests: do_begin_trans stores it there, do_auto_begin lends it
 * to a process, and commit or rollback removes it. Without one, do_auto_begin starts a transaction
 * that the process owns. Before a user transaction ends, kill_cursors detaches the other processes
 * working in it.
 */
#include "server/transactions/server_transactions.h"

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

constexpr int32_t kServerTransAbortSeconds = 3600;
constexpr uint8_t kUserTransactionPriority = 1;

void* process_handle(const ServerProcess* process) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(process->cursor_handle));
}

int32_t header_word(ServerProcess* process, size_t offset) {
    return static_cast<int32_t>(load_le32(process_request(process) + offset));
}

// Both limits come from the client's request header, unlike begin_server_trans_for, which passes 0
// and the fixed 3600.
ResultCode begin_for_request(ServerProcess* process, TransactionHandle* handle) {
    return tm_begin(handle, process_handle(process),
                    header_word(process, statement_header::kLockWaitLimit),
                    header_word(process, statement_header::kTimeLimit));
}

}  // namespace

ResultCode begin_server_trans_for(ServerProcess* process) {
    // A process already in a transaction keeps it, and the call counts as success.
    if (process->transaction != kNoTransaction) return 0;
    TransactionHandle handle = kNoTransaction;
    ResultCode code = tm_begin(&handle, process_handle(process), 0, kServerTransAbortSeconds);
    if (code == 0) process->transaction = handle;
    return code;
}

// An incoming error forces a rollback and is returned unchanged, so a result of 5 stays 5; with 0
// the commit's own code is returned. Either way the process leaves the transaction.
ResultCode end_server_trans_for(ServerProcess* process, ResultCode result) {
    if (process->transaction == kNoTransaction) return result;
    if (result != 0) {
        tm_rollback(process->transaction);
    } else {
        result = tm_commit(process->transaction);
        if (result == 0) process->commit_lsn = tm_last_commit_lsn;
    }
    process->transaction = kNoTransaction;
    return result;
}

ResultCode do_auto_begin(ServerProcess* process) {
    uint32_t user = connection_user_transaction(process->connection);
    if (user != kNoTransaction) {
        process->transaction = user;
        // The flag tells a borrowed transaction from an owned one; it must be cleared here because
        // an earlier request may have left it set.
        process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
        return 0;
    }
    TransactionHandle handle = kNoTransaction;
    ResultCode code = begin_for_request(process, &handle);
    if (code != 0) {
        process->error = static_cast<uint16_t>(code);
        return code;
    }
    process->transaction = handle;
    process->flags |= kProcOwnTransaction;
    return 0;
}

void do_begin_trans(ServerProcess* process) {
    ResultCode result = 0;
    uint32_t user = connection_user_transaction(process->connection);
    // A stored transaction that fails tm_check is forgotten and replaced by a new one. If it is
    // still valid, nothing is begun and the answer reports success.
    if (user != kNoTransaction && tm_check(user) != 0) {
        set_connection_user_transaction(process->connection, kNoTransaction);
        user = kNoTransaction;
    }
    if (user == kNoTransaction) {
        TransactionHandle handle = kNoTransaction;
        result = begin_for_request(process, &handle);
        if (result == 0) {
            tm_set_priority(handle, kUserTransactionPriority);
            set_connection_user_transaction(process->connection, handle);
        }
    }
    prepare_no_data_answer(process, make_result(result));
    send_answer_to_client(process);
}

void do_commit_trans(ServerProcess* process) {
    uint32_t user = connection_user_transaction(process->connection);
    kill_cursors(user, process);
    ResultCode result = tm_commit(user);
    if (result == 0) process->commit_lsn = tm_last_commit_lsn;
    // The connection drops its transaction even when the commit failed; the answer carries the
    // code.
    set_connection_user_transaction(process->connection, kNoTransaction);
    prepare_failure_answer(process, make_result(result));
}

void do_rollback_trans(ServerProcess* process) {
    uint32_t user = connection_user_transaction(process->connection);
    if (user != kNoTransaction) {
        kill_cursors(user, process);
        // The process carries the transaction only for the duration of the rollback.
        process->transaction = user;
        tm_rollback(user);
        process->transaction = kNoTransaction;
        set_connection_user_transaction(process->connection, kNoTransaction);
    }
    prepare_no_data_answer(process, 0);
}

void kill_cursors(uint32_t transaction, const ServerProcess* except) {
    if (transaction == kNoTransaction) return;
    const ServerGlobal& g = server_global;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        ServerProcess* process = g.process_table[i];
        // `except` spares the process that is executing the commit or rollback, since it still has
        // to answer.
        if (process == nullptr || process == except || process->transaction != transaction) {
            continue;
        }
        process->state = kStateKillProcess;
        process->flags &= static_cast<uint8_t>(~kProcClientWaits);
        // Invariant 3: the transaction ends now; the dying process must not unlock or
        // commit in it later.
        process->transaction = kNoTransaction;
        // Queued last, once state, flags and transaction are final, so the process is dispatched
        // in its kill state.
        load_queue_entry(process);
    }
}

}  // namespace qx
