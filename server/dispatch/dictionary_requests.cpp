// Requests served within the dispatch that the dictionary answers: login, databases,
// variables and the dictionary statements, with their transaction bracket.
//
// 1. A LOGIN while the connection has a database open or a user transaction is
//    refused (-12292) with the session as it was; any other LOGIN logs the connection
//    out first and in again only when it succeeds.
// 2. Three refusals on a connection (LOGINs refused as administrator logins, -12208;
//    OPEN DATABASEs refused with -12100 or -922 in the low half) end the connection
//    once the third is answered; each is logged at level 2 with the connection line.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "common/text/option_strings.h"
#include "comms/connections/net_api.h"
#include "comms/images/statement_layout.h"
#include "datadic/ddl/objects/dictionary_restore.h"
#include "datadic/ddl/privileges/rights_rebuild.h"
#include "datadic/ddl/variables/variables.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_info.h"
#include "server/connections/connection_services.h"
#include "server/answers/dictionary_connections.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/dispatch/unserved_statements.h"
#include "server/transactions/server_transactions.h"

namespace qx {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;

constexpr size_t kDictionaryDatabase = 24;  // i32 of an open-database answer

ResultCode error_of(const ServerProcess* process) {
    return static_cast<ResultCode>(process->error);
}

void set_error(ServerProcess* process, ResultCode code) {
    if (code != 0) process->error = static_cast<uint16_t>(code);
}

// The dictionary's handler for the code; its failure is the process's error.
void run_dictionary(ServerProcess* process, int code) {
    set_error(process, dictionary_statement(process, code));
}

void answer_and_send(ServerProcess* process) {
    if (error_of(process) != 0) prepare_error_answer(process, make_result(error_of(process)));
    process->state = kStateResetProcess;
    send_answer(process);
}

TransactionHandle session_transaction_of(const ServerConnectionInfo* info) {
    return info != nullptr ? session_transaction(info->session) : kNoTransaction;
}

void set_time_limit(ServerProcess* process, uint32_t seconds) {
    store_le32(process_request(process) + sh::kTimeLimit, seconds);
}

bool in_range(int32_t code, int32_t low, int32_t high) {
    return code >= low && code <= high;
}

// Rights follow a committed change at once: the data server's entries of the database
// are rebuilt, read in a server transaction of their own that changes nothing and is
// rolled back. Without one the reads fail and the entries are left with no rights.
void rights_changed(ServerProcess* process) {
    const uint8_t code = process_statement_code(process);
    if (!dd::changes_rights(code)) return;
    const auto database = static_cast<int32_t>(load_le32(process_request(process) + sh::kBody));
    const bool own = begin_server_trans_for(process) == 0;
    dd::dd_rebuild_rights(database);
    if (own) end_server_trans_for(process, kOperationNotAllowed);
}

// A statement whose transaction did not commit after the memory dictionary was given
// it: the database's block is rebuilt from the rolled-back tables, read in a server
// transaction of its own that changes nothing and is rolled back.
void dictionary_restored(ServerProcess* process) {
    const auto database = static_cast<int32_t>(load_le32(process_request(process) + sh::kBody));
    const bool own = begin_server_trans_for(process) == 0;
    dd::dd_restore_dictionary(database);
    if (own) end_server_trans_for(process, kOperationNotAllowed);
}

}  // namespace

void send_no_data_answer(ServerProcess* process, Result32 result) {
    process->error = static_cast<uint16_t>(result_primary(result));
    prepare_no_data_answer(process, result);
    process->state = kStateResetProcess;
    send_answer(process);
}

bool user_transaction_lost(int32_t code) {
    switch (code) {
        case kDeadlock:
        case kTransactionAborted:
        case kSystemIoError:
        case kOutOfMemory:
        case kIsamNoMemory:
        case kIsamNoMemory2:
        case kRecordInconsistent:
        case kBadFileHeader:
        case kBadRecordHeader:
        case kBadCursorId:
        case kBadProcessState:
        case kVmPageNotFound:
        case kVmDereferenceError:
            return true;
        default:
            break;
    }
    // Whole ranges of codes (bounds inclusive).
    static constexpr int32_t kRanges[][2] = {
        {-12060, -12041}, {-11999, -11003}, {-12900, -12801}, {-12700, -12501}};
    for (const auto& range : kRanges) {
        if (in_range(code, range[0], range[1])) return true;
    }
    return false;
}

ResultCode auto_begin_dd(ServerProcess* process) {
    store_le32(process_request(process) + sh::kLockWaitLimit, 0);
    if (do_auto_begin(process) == 0 && (process->flags & kProcOwnTransaction) == 0) {
        // Joined the connection's user transaction.
        process->transaction = kNoTransaction;
        process->error = static_cast<uint16_t>(kDdlInTransaction);
    }
    const ResultCode error = error_of(process);
    if (error < 0) prepare_error_answer(process, make_result(error));
    return error;
}

void auto_commit(ServerProcess* process) {
    process->state = kStateResetProcess;
    if (process->transaction == kNoTransaction) return;
    if (process->flags & kProcOwnTransaction) {
        process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
        set_error(process, end_server_trans_for(process, error_of(process)));
        return;
    }
    const TransactionHandle user = process->transaction;
    process->transaction = kNoTransaction;
    if (!user_transaction_lost(error_of(process))) return;
    kill_cursors(user, process);
    tm_rollback(user);
    set_connection_user_transaction(process->connection, kNoTransaction);
    process->rolled_back_user = true;
}

// A refused LOGIN: logged with the connection line, counted; the third ends the
// connection once answered (ready_to_receive).
void note_refusal(ServerProcess* process, ServerConnectionInfo* info, Result32 result) {
    ++info->refusals;
    LogError(process, result);
    log_connection_line(process);
}

void do_login(ServerProcess* process, ServerConnectionInfo* info) {
    uint8_t* request = process_request(process);
    const uint32_t length = load_le32(request + sh::kLength);
    // A new identity would inherit the open databases and the user transaction.
    if (session_transaction_of(info) != kNoTransaction || connection_has_open_databases(process->connection)) {
        wipe_login_passwords(request, length);
        send_no_data_answer(process, make_result(kOperationNotAllowed));
        return;
    }
    if (info != nullptr) info->logged_in = 0;
    process->transaction = kNoTransaction;
    set_time_limit(process, kInternalTimeLimit);
    char name[session_block::kNameSize + 1] = {};
    std::memcpy(name, request + statement_body::kLoginUserName, session_block::kNameSize);
    Result32 result = 0;
    if (ds_confirm(name)) {
        result = ds_login_stat(process);
    } else if (auto_begin_dd(process) == 0) {
        result = ds_login_stat(process);
        process->error = static_cast<uint32_t>(result);
        auto_commit(process);
        if (!result_failed(result) && process->error != 0) {
            result = static_cast<Result32>(process->error);
            prepare_error_answer(process, result);
        }
    } else {
        result = static_cast<Result32>(process->error);
    }
    wipe_login_passwords(request, length);  // the paths that never read them
    process->error = static_cast<uint32_t>(result);
    if (info != nullptr) {
        if (result == 0) {
            info->logged_in = 1;
        } else if (result_primary(result) == kAdminLoginDenied) {
            note_refusal(process, info, result);
        }
    }
    process->state = kStateResetProcess;
    send_answer(process);
}

void do_describe_databases(ServerProcess* process) {
    if (auto_begin_dd(process) == 0) {
        run_dictionary(process, kStmtDescribeDatabases);
        auto_commit(process);
    }
    answer_and_send(process);
}

void do_set_variable(ServerProcess* process) {
    do_dictionary_statement(process, kStmtSetVariable);
}

void do_dictionary_statement(ServerProcess* process, int code) {
    if (auto_begin_dd(process) != 0) {
        answer_and_send(process);
        return;
    }
    bool patched = false;
    const Result32 result = ds_update_isam(process, &patched);
    auto_commit(process);
    if (code == kStmtSetVariable) {
        // A parameter applied by a statement that did not commit is applied back.
        dd::dd_parameter_statement_ended(static_cast<int32_t>(process->connection),
                                         !result_failed(result) && process->error == 0);
    }
    if (patched && process->error != 0) dictionary_restored(process);
    if (!result_failed(result) && process->error == 0) rights_changed(process);
    if (result_failed(result)) {
        process->error = static_cast<uint32_t>(result);  // the dictionary's answer stays
    } else if (process->error != 0) {
        prepare_error_answer(process, static_cast<int32_t>(process->error));  // the commit failed
    }
    process->state = kStateResetProcess;
    send_answer(process);
}

void do_open_database(ServerProcess* process, ServerConnectionInfo* info) {
    Result32 result = 0;
    if (auto_begin_dd(process) == 0) {
        result = ds_database_request(process, kStmtOpenDatabase);
        set_error(process, result_primary(result));
        auto_commit(process);
    }
    const uint64_t offered = load_le32(process_request(process) + statement_body::kOpenWord80);
    if (error_of(process) != 0 || process->answer == nullptr || info == nullptr ||
        process->answer_length <= offered + sh::kReserveSize) {
        // Invariant 2: access refusals count as refused LOGINs do. The answer carries
        // the whole result (the access check's high half names the reason).
        const ResultCode primary = result_primary(result);
        if (info != nullptr && (primary == kBadPassword || primary == kUnknownLogin))
            note_refusal(process, info, result);
        if (error_of(process) != 0) {
            prepare_error_answer(
                process, primary == error_of(process) ? result : make_result(error_of(process)));
        }
        process->state = kStateResetProcess;
        send_answer(process);
        return;
    }
    // The answer is kept for the client's RESIZE_RESULT and the process stays EMPTY;
    // the 28-byte answer that asks for it leaves like any other (durable first).
    forget_kept_answer(info);
    info->kept_answer = process->answer;
    info->kept_size = process->answer_size;
    info->kept_length = process->answer_length;
    info->resize_pending = 1;
    process->answer = nullptr;
    process->answer_size = 0;
    process->answer_length = 0;
    if (new_answer(process, sa::kCountSize)) {
        uint8_t* r = process->answer;
        std::memset(r, 0, sa::kCountSize);
        r[sa::kType] = sa::kResResize;
        store_le32(r + sa::kResizeNeeded, info->kept_length - sh::kReserveSize);
        process->answer_length = sa::kCountSize;
    }
    process->state = kStateEmpty;
    send_answer(process);
}

void do_resize_result(ServerProcess* process, ServerConnectionInfo* info) {
    sql_free(process->answer);
    process->answer = info->kept_answer;
    process->answer_size = info->kept_size;
    process->answer_length = info->kept_length;
    info->kept_answer = nullptr;
    forget_kept_answer(info);
    uint8_t* request = process_request(process);
    if (load_le32(request + statement_body::kOpenWord80) != 0 && process->answer != nullptr) {
        process->answer[sa::kType] = sa::kResOpenDb;
        process->state = kStateResetProcess;
        send_answer(process);
        return;
    }
    // Refused: the database is closed again.
    const uint32_t database =
        process->answer != nullptr ? load_le32(process->answer + kDictionaryDatabase) : 0;
    sql_free(process->answer);
    process->answer = nullptr;
    process->answer_size = 0;
    process->answer_length = 0;
    request[sh::kStatementCode] = kStmtCloseDatabase;
    store_le32(request + sh::kBody, database);
    set_time_limit(process, kInternalTimeLimit);
    process->error = 0;
    if (auto_begin_dd(process) == 0) {
        ds_update_isam(process);
        auto_commit(process);
    }
    send_no_data_answer(process, make_result(kDictionaryBlockNoMemory));
}

}  // namespace qx
