/*
 * Runs BEGIN, COMMIT and ROLLBACK through one function: end_transaction reads the statement's
 * optional words, finds the connection, builds a small record and sends it. The connection's open
 * mark follows the outcome of the send. The executors return kExecutorDone even when nothing was
 * sent, so the return value does not tell success.
 */
#include "dal/statements/transaction_statements.h"

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

namespace header = statement_header;

// The 52-byte BEGIN record: the extended keyword BEGIN, ";" and the end token.
uint8_t* create_begin_stat(uint32_t abort_time) {
    uint8_t* record = create_statement(kStatementBegin, header::kHeaderSize + 4);
    if (record == nullptr) return nullptr;
    store_le32(record + header::kTimeLimit, abort_time);
    record[header::kSubCode] = kBodyTokenList;
    record[header::kBody] = kTokenExtended;
    record[header::kBody + 1] = kExtBegin;
    record[header::kBody + 2] = kUnitSemicolon;
    record[header::kBody + 3] = kTokenEnd;
    return record;
}

}  // namespace

intptr_t end_transaction(uint8_t code, uint8_t reserved_word) {
    i_next_token();  // the keyword
    if (at_token(kUnitWork) || at_token(kTokenExtended, kExtTransaction)) i_next_token();
    // The optional words are stepped over one by one, so COMMIT, COMMIT WORK and COMMIT WORK FOR
    // name all reach the connection lookup just past them.
    if (at_token(kUnitFor)) i_next_token();
    DbmsConnection* connection = ref_dbms_brand();
    if (connection == nullptr) return kExecutorDone;
    if (code == kStatementBegin) {
        if (transaction_open(connection)) return kExecutorDone;
        uint8_t* record = create_begin_stat(abort_time_cap(connection));
        if (record == nullptr) return kExecutorDone;
        // Marked open before the send, so the mark is already in place while the call runs; a
        // failed send takes it back.
        set_transaction_open(connection, 1);
        if (!send_to_dataserver(connection, record, kTransactionAnswerSize, nullptr, nullptr, 0,
                                0))
            set_transaction_open(connection, 0);
        return kExecutorDone;
    }
    uint8_t* record = create_tran_stat(code, reserved_word);
    if (record == nullptr) return kExecutorDone;
    // The mark is cleared only after a successful send, so a failed COMMIT or ROLLBACK leaves the
    // transaction counted as open.
    if (send_to_dataserver(connection, record, kTransactionAnswerSize, nullptr, nullptr, 0, 0))
        set_transaction_open(connection, 0);
    return kExecutorDone;
}

intptr_t commit_stat(const char*) {
    return end_transaction(kStatementCommit, kUnitCommit);
}

intptr_t rollback_stat(const char*) {
    return end_transaction(kStatementRollback, kUnitRollback);
}

intptr_t begin_stat(const char*) {
    // The reserved word is unused for BEGIN, whose keyword is an extended token written by
    // create_begin_stat.
    return end_transaction(kStatementBegin, 0);
}

}  // namespace qx::vm
