#include "dal/vm/statement_executors.h"

#include <array>

#include "common/base/result_code.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/error_statement.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/print_controls.h"
#include "dal/output/print_statements.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/settings/session_settings.h"
#include "dal/statements/dal_executors.h"
#include "dal/statements/transaction_statements.h"
#include "dal/vm/value_stack.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

// Rule 4: the machine's own int executors.
template <int (*Executor)()>
intptr_t widened(const char*) {
    return Executor();
}

// Rule 1: the slots no executor ever fills.
constexpr bool is_empty_slot(int code) {
    return code == 0 || (code >= 7 && code <= 12) || code == 67 || code == 68 ||
           (code >= 80 && code <= 85) || code == kStatementSuppressIndex;
}

// Rule 1: the defaults and the machine's own executors.
constexpr std::array<StatementExecutor, kStatementCodes> own_executors() {
    std::array<StatementExecutor, kStatementCodes> table{};
    for (int code = 0; code < kStatementCodes; ++code)
        table[code] = is_empty_slot(code) || code > 66 ? statement_guard : statement_unavailable;
    table[kStatementDescribeExtended] = describe_extended_stat;
    table[kStatementUndeclare] = undeclare_stat;
    table[kStatementSet] = set_stat;
    table[kStatementReturning] = returning_stat;
    table[kStatementPrint] = widened<p_print_stat>;
    table[kStatementPrintrow] = widened<p_printrow_stat>;
    table[kStatementPrintall] = widened<p_printall_stat>;
    table[kStatementPrintf] = widened<p_printf_stat>;
    table[kStatementPrintinfo] = widened<p_printinfo_stat>;
    table[kStatementErrorctl] = widened<p_errorctl_stat>;
    table[kStatementPrintctl] = widened<p_printctl_stat>;
    table[kStatementQxctl] = widened<p_veskctl_stat>;
    table[kStatementCommit] = commit_stat;
    table[kStatementRollback] = rollback_stat;
    table[kStatementBegin] = begin_stat;
    table[kStatementError] = widened<error_stat>;
    return table;
}

constexpr std::array<StatementExecutor, kStatementCodes> kOwnExecutors = own_executors();

}  // namespace

intptr_t statement_guard(const char*) {
    i_error(kFunctionNotImplemented);
    return 0;
}

intptr_t statement_unavailable(const char*) {
    i_error(kNoOpenConnection);
    return 0;
}

bool is_default_executor(StatementExecutor executor) {
    return executor == statement_guard || executor == statement_unavailable;
}

bool accepts_executor(int code) {
    return code >= 0 && code < kStatementCodes && !is_empty_slot(code);
}

StatementExecutor command(uint8_t code) {
    if (code >= kStatementCodes) return statement_guard;
    if (const StatementExecutor* client = client_statement_executors()) {
        if (client[code] != nullptr && accepts_executor(code)) return client[code];
    }
    return kOwnExecutors[code];
}

void begin_statement(const Instruction* instruction, const uint8_t* tokens) {
    current.line = instruction->line;
    current.process->embedded_index = 0;
    current.token = tokens;
    while (tokens != nullptr && tokens[0] == kTokenLine) {
        current.line = load_value<uint16_t>(tokens + 1);
        tokens += 3;
        current.token = tokens;
    }
}

void end_statement() {
    free_stack_frame(0);
    current.token = nullptr;
    current.cursor = nullptr;
    current.cursor_object = nullptr;
}

}  // namespace qx::vm
