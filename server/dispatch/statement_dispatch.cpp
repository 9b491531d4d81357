/*
 * Takes one entry of the statement queue from arrival to its handler. Entries made by the server
 * go directly to the connection events; a client's request is first adjusted for its byte order,
 * checked by refusal, and then either served as a RESIZE_RESULT, parked for a transaction slot or
 * run. Running is a separate step, run_admitted_entry, so that a request can be admitted first and
 * executed later; it prepares the process and lets by_code pick the handler. The order is
 * essential: handlers and preparation read body fields and connection state without repeating the
 * checks made here. Failures travel to the client as answers, not as return values.
 */
#include "server/dispatch/statement_dispatch.h"

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_layout.h"
#include "query/index/index_statements.h"
#include "query/prepare/process_prep.h"
#include "server/admin/admin_statement.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_info.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/dispatch/slot_waits.h"
#include "server/dispatch/unserved_statements.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/programs/backup_programs.h"
#include "server/programs/index_creation.h"
#include "server/programs/reorg_table.h"
#include "server/transactions/server_transactions.h"
#include "server/transactions/table_opening.h"
#include "trans/logical/logical_log.h"

namespace qx {
namespace {

namespace sh = statement_header;
namespace sb = statement_body;

constexpr uint32_t kCursorHandleEnd = 52;  // NEXT_PAGE: the cursor, u32 at 48; DESELECT: 0
constexpr uint32_t kBlobReferenceEnd = 128;

void allow_answers(ServerProcess* process) {
    process->flags |= kProcClientWaits;
}

// Kinds 80-82 of an entry the server made.
Result32 connection_event(const StatementEntry* entry) {
    // The connection number comes from the entry's own header; the entry's process is not
    // consulted for these events.
    const int32_t connection = static_cast<int32_t>(load_le32(entry->statement + sh::kConnection));
    switch (entry->statement[sh::kStatementCode]) {
        case kStmtInitConnection:
            do_init_connection(connection);
            return 0;
        case kStmtDropConnection:
            do_drop_connection(connection);
            return 0;
        case kStmtStatCancel:
            do_cancel_connection(connection);
            return 0;
        default:
            return 0;
    }
}

// Invariant 1.
bool well_formed(const StatementEntry* entry) {
    // The length the request states must equal the bytes received and lie between the header and
    // the buffer size. The fixed body must fit as well: a NEXT_PAGE of 50 bytes fails, since its
    // cursor ends at 52.
    const uint8_t* s = entry->statement;
    const uint32_t length = load_le32(s + sh::kLength);
    if (length != entry->received || length < sh::kHeaderSize || length > kStatementBufferSize) {
        return false;
    }
    return fixed_body_end(s[sh::kStatementCode], s[sh::kSubCode]) <= length;
}

// The connection's transaction becomes the process's; false without a record.
bool take_connection_transaction(ServerProcess* process) {
    // True does not mean a transaction is open: the process may receive kNoTransaction, and commit
    // tests for that.
    if (get_conn_info(static_cast<int32_t>(process->connection), nullptr) == nullptr) return false;
    process->transaction = connection_user_transaction(process->connection);
    return true;
}

// With join, the statement runs inside a transaction joined or begun first. If that fails there is
// no early return: do_process is still called, but in kStateDoProcess instead of
// kStateCollectTables.
void run_statement(ServerProcess* process, bool join) {
    const bool failed = join && do_auto_begin(process) != 0;
    process->state = failed ? kStateDoProcess : kStateCollectTables;
    allow_answers(process);
    do_process(process);
}

void commit(ServerProcess* process) {
    if (!take_connection_transaction(process)) return;
    // Without an open transaction a COMMIT is no error; it goes straight to do_process.
    if (process->transaction != kNoTransaction) {
        process->state = kStateEndUserTrans;
        // The logical log must accept the end of the transaction before the commit is made; if it
        // does not, the transaction is rolled back instead.
        if (LogicalLogEndTrans(process, 1) != 0) {
            do_rollback_trans(process);
        } else {
            do_commit_trans(process);
        }
        // Cleared after either outcome and before do_process, so the process no longer refers to a
        // transaction that has ended.
        process->transaction = kNoTransaction;
    }
    do_process(process);
}

void rollback(ServerProcess* process) {
    process->state = kStateEndUserTrans;
    // The process can hold a second transaction for its locks. It is ended first and its number
    // cleared, then the main one is rolled back.
    if (process->lock_transaction != kNoTransaction) {
        tm_rollback(process->lock_transaction);
        process->lock_transaction = kNoTransaction;
    }
    do_rollback_trans(process);
    process->transaction = kNoTransaction;
    do_process(process);
}

// The connection's other processes that use the database are dealt with before this one continues.
// Unlike run_statement, this one does not call do_process; it puts itself in the queue and
// continues from there.
void close_database(ServerProcess* process) {
    do_auto_begin(process);
    prep_kill_depended_sp(process);
    // The process enters the queue with no error set, whatever the two calls above left in it.
    process->error = 0;
    allow_answers(process);
    process->state = kStateDoProcess;
    load_queue_entry(process);
}

// The statements that take the connection's transaction, each to its handler.
void transaction_statement(ServerProcess* process, uint8_t code) {
    // These handlers rely on process->transaction being set, so without a connection record none
    // of them is called.
    if (!take_connection_transaction(process)) return;
    switch (code) {
        case kStmtCreateIndex:
            do_create_index(process);
            return;
        case kStmtReorgTable:
            do_reorg_table(process);
            return;
        case kStmtBackupTable:
            do_backup_table(process);
            return;
        case kStmtOpenTable:
            do_open_table(process);
            return;
        default:
            return;
    }
}

// One statement code covers three unrelated requests, told apart by the sub-code. Other sub-codes
// were already turned away in refusal, so the default has nothing to do.
void control_request(ServerProcess* process, ServerConnectionInfo* info, uint8_t sub_code) {
    switch (sub_code) {
        case sb::kSubLogin:
            do_login(process, info);
            return;
        case sb::kSubTokenList:
            do_statement(process);
            return;
        case sb::kSubBlobPart:
            do_blob(process, info);
            return;
        default:
            return;
    }
}

// RESIZE_RESULT has no case because process_statement_queue_entry serves it before preparation.
// Codes not listed are taken as dictionary statements, so a new statement code needs its own case
// here unless it is one.
void by_code(ServerProcess* process, ServerConnectionInfo* info) {
    const uint8_t code = process_statement_code(process);
    switch (code) {
        case kStmtLogin:
            control_request(process, info, process_request(process)[sh::kSubCode]);
            return;
        case kStmtOpenDatabase:
            do_open_database(process, info);
            return;
        case kStmtCloseDatabase:
            close_database(process);
            return;
        case kStmtDescribeDatabases:
            do_describe_databases(process);
            return;
        case kStmtReorgTable:
        case kStmtBackupTable:
        case kStmtOpenTable:
        case kStmtCreateIndex:
            transaction_statement(process, code);
            return;
        case kStmtCloseTable:
            // Nothing is done for the table at this point; the client simply gets a success answer
            // without data.
            send_no_data_answer(process, 0);
            return;
        case kStmtDropIndex:
            // When refuse_index_drop returns true the request ends here, before a transaction is
            // joined or begun.
            if (!refuse_index_drop(process)) run_statement(process, true);
            return;
        case kStmtSelect:
        case kStmtUpdate:
        case kStmtDelete:
        case kStmtInsert:
            run_statement(process, true);
            return;
        case kStmtDeselect:
            // The cursor travels in the header (28), where the preparation deselects it.
            run_statement(process, false);
            return;
        case kStmtSetVariable:
            do_set_variable(process);
            return;
        case kStmtNextPage:
            do_next_page(process);
            return;
        case kStmtCommit:
            commit(process);
            return;
        case kStmtRollback:
            rollback(process);
            return;
        case kStmtBegin:
            do_begin_trans(process);
            return;
        default:
            do_dictionary_statement(process, code);
            return;
    }
}

// The refusals of invariants 1-3; 0 when the request may run.
ResultCode refusal(const StatementEntry* entry, const ServerConnectionInfo* info) {
    // Shorter than its header: the header bytes are a previous request's, so none of
    // them is read.
    if (entry->received < sh::kHeaderSize) return kQueryStructureBad;
    // From here on the header bytes belong to this request. The tests below keep their order
    // because later ones depend on earlier ones, as the NEXT_PAGE cursor does on the length check.
    const uint8_t* s = entry->statement;
    const uint8_t code = s[sh::kStatementCode];
    const uint8_t sub_code = s[sh::kSubCode];
    const bool login = code == kStmtLogin && sub_code == sb::kSubLogin;
    // A LOGIN the byte-order layer could not convert: its header cannot be checked.
    if (login && s[sb::kLoginByteOrderMark] != 1) return kServerNotImplemented;
    if (!well_formed(entry)) return kQueryStructureBad;
    // LOGIN alone may come from a connection that has no session yet.
    if (!login && (info == nullptr || !info->logged_in)) return kUnknownLogin;
    // The connection events are accepted only from entries the server made; a client that sends
    // their codes is refused.
    if (code == kStmtInitConnection || code == kStmtDropConnection || code == kStmtStatCancel) {
        return kServerNotImplemented;
    }
    if (code == kStmtLogin && sub_code != sb::kSubLogin && sub_code != sb::kSubTokenList &&
        sub_code != sb::kSubBlobPart) {
        return kServerNotImplemented;
    }
    // A resize makes sense only while an answer is being kept for the connection; do_resize_result
    // relies on that and on info not being null.
    if (code == kStmtResizeResult && (info == nullptr || !info->resize_pending)) {
        return kServerNotImplemented;
    }
    // Any request may name a cursor to deselect in its header, so this applies to each code; 0
    // names none.
    const uint32_t deselect = load_le32(s + sh::kCursorId);
    if (deselect != 0 && cursor_of_connection(entry->process, deselect, false) == nullptr) {
        return kBadCursorId;
    }
    // NEXT_PAGE carries its cursor in the body, not in the header. Reading it is within bounds
    // because well_formed has required 52 bytes.
    if (code == kStmtNextPage &&
        cursor_of_connection(entry->process, load_le32(s + sh::kBody), true) == nullptr) {
        return kBadCursorId;
    }
    return 0;
}

}  // namespace

// The offset, counted from the start of the request, where the fixed part of a body ends. A blob
// part of 127 bytes is refused and one of 128 passes. Variable parts behind the fixed one are not
// measured here.
uint32_t fixed_body_end(uint8_t code, uint8_t sub_code) {
    switch (code) {
        case kStmtLogin:
            if (sub_code == sb::kSubLogin) return sb::kLoginSize;
            if (sub_code == sb::kSubBlobPart) return kBlobReferenceEnd;
            // An unknown sub-code needs only a header, so refusal reports it as not implemented
            // instead of badly structured.
            return sh::kHeaderSize;
        case kStmtOpenDatabase:
        case kStmtResizeResult:
            return sb::kOpenSize;
        case kStmtCloseDatabase:
            return sb::kCloseSize;
        case kStmtDescribeDatabases:
            return sb::kDescribeSize;
        case kStmtSelect:
            return sb::kSelectSize;
        case kStmtUpdate:
            return sb::kUpdateFixedSize;
        case kStmtDelete:
            return sb::kDeleteSize;
        case kStmtNextPage:
        case kStmtDeselect:
            return kCursorHandleEnd;
        case kStmtDropIndex:
            return drop_index_body::kEnd;
        default:
            // Codes not listed are checked for their header alone; whatever reads their bodies
            // must check the length itself.
            return sh::kHeaderSize;
    }
}

Result32 process_statement_queue_entry(StatementEntry* entry) {
    if (entry->server_made) {
        // The mark is cleared before the event runs, so the entry is not taken for a server event
        // when it is used again.
        entry->server_made = 0;
        return connection_event(entry);
    }
    ServerProcess* process = entry->process;
    if (process == nullptr) return 0;
    server_global.current_process = process;
    uint8_t* s = entry->statement;
    // Lengths are checked against the bytes received, so the adjustment can run first.
    if (entry->received >= sh::kHeaderSize) correct_reserve_after_receiving(s);
    ServerConnectionInfo* info = get_conn_info(static_cast<int32_t>(process->connection), nullptr);
    const ResultCode refused = refusal(entry, info);
    if (refused != 0) {
        // A refused LOGIN never reaches ds_login_stat, which otherwise wipes the passwords, so
        // they are wiped here. The received count bounds the wipe because the length field may be
        // the very thing that was wrong.
        if (s[sh::kStatementCode] == kStmtLogin && s[sh::kSubCode] == sb::kSubLogin) {
            wipe_login_passwords(s, entry->received);
        }
        send_no_data_answer(process, make_result(refused));
        return 0;
    }
    // RESIZE_RESULT takes the kept answer back before the preparation could reset the
    // process; any other request gives it up.
    if (s[sh::kStatementCode] != kStmtResizeResult) {
        // This happens before the slot check, so a request that then has to wait has already given
        // up the kept answer.
        if (info != nullptr && info->resize_pending) forget_kept_answer(info);
    } else {
        do_resize_result(process, info);
        return 0;
    }
    // True means the request is either parked or already answered with an error; in both cases it
    // must not be prepared now.
    if (wait_for_transaction_slot(entry)) return 0;
    return run_admitted_entry(entry);
}

// Expects an entry that has passed refusal and the slot check, and repeats neither. The current
// process is set and the connection record looked up again, because other requests may have run
// while this one waited.
Result32 run_admitted_entry(StatementEntry* entry) {
    ServerProcess* process = entry->process;
    server_global.current_process = process;
    ServerConnectionInfo* info = get_conn_info(static_cast<int32_t>(process->connection), nullptr);
    const ResultCode prepared = prep_any_process(process);
    // When preparation fails, the client gets the error and no handler sees the process.
    if (prepared != 0) {
        send_no_data_answer(process, make_result(prepared));
        return 0;
    }
    by_code(process, info);
    return 0;
}

}  // namespace qx
