#include "dal/execute/execute_statement.h"

#include "common/base/result_code.h"
#include "dal/classes/executables.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

uint8_t token_code() {
    return current.token != nullptr ? current.token[0] : kTokenEnd;
}

}  // namespace

int execute_stat(int, Instruction* instruction) {
    if (token_code() == kUnitExecute) i_next_token();
    if (token_code() == kUnitFrom) i_next_token();
    if (token_code() != kTokenPushedValue) {
        // FILE, IMMEDIATE and IN (rule 2).
        i_error(kFunctionNotImplemented);
        return 0;
    }
    Literal* value = expression(0);
    int16_t code = 0;
    DalObject* object = nullptr;
    if (value == nullptr || !literal_holds_reference(value))
        code = kFunctionNotImplemented;
    else if (literal_is_array(value))
        code = kWrongParameterCount;
    else if (literal_is_null(value))
        code = kValueIsNull;
    else if ((object = literal_object(value))->kind != kObjectExecutable)
        code = kIncompatibleClass;
    if (code != 0) {
        free_literal(value);
        i_error(code);
        return 0;
    }
    // The object stays alive through the frame's reference on its code.
    free_stack_frame(0);
    const int pushed = execute_system_object(object, 0, instruction->next);
    free_literal(value);
    return pushed;
}

}  // namespace qx::vm
