#include "dal/vm/statement_executors.h"

#include "common/base/result_code.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/error_statement.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/print_controls.h"
#include "dal/output/print_statements.h"
#include "dal/services/client_services.h"
#include "dal/settings/session_settings.h"
#include "dal/process/dal_process.h"
#include "dal/vm/value_stack.h"
#include "values/token_stream.h"

namespace qx::vm {

StatementExecutor command[kStatementCodes];

int statement_guard() {
    i_error(kFunctionNotImplemented);
    return 0;
}

void init_statement_executors() {
    for (StatementExecutor& executor : command) executor = statement_guard;
    command[kStatementPrint] = p_print_stat;
    command[kStatementPrintrow] = p_printrow_stat;
    command[kStatementPrintall] = p_printall_stat;
    command[kStatementPrintf] = p_printf_stat;
    command[kStatementPrintinfo] = p_printinfo_stat;
    command[kStatementErrorctl] = p_errorctl_stat;
    command[kStatementPrintctl] = p_printctl_stat;
    command[kStatementQxctl] = p_veskctl_stat;
    command[kStatementError] = error_stat;
    if (const StatementExecutor* client = client_statement_executors()) {
        for (int code = 0; code < kStatementCodes; ++code)
            if (client[code] != nullptr) command[code] = client[code];
    }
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
