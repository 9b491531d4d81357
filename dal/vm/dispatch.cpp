#include "dal/vm/dispatch.h"

#include "common/process/ticks_and_wait.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"
#include "values/dal_services.h"

namespace qx::vm {

OpcodeHandler int_cmd[kOpCount];
volatile std::sig_atomic_t yield_execution = 0;
Instruction halt_cmd{nullptr, kOpHalt, 0, 0, {}, {}, {}};

void init_interpreter_commands() {
    for (OpcodeHandler& handler : int_cmd) handler = int_cmd_guard;
    int_cmd[kOpDeclare] = int_cmd_declare;
    int_cmd[kOpEval] = int_cmd_eval;
    int_cmd[kOpExec] = int_cmd_exec;
    int_cmd[kOpSend] = int_cmd_send;
    int_cmd[kOpTry] = int_cmd_try;
    int_cmd[kOpDoit] = int_cmd_doit;
    int_cmd[kOpRest] = int_cmd_rest;
    int_cmd[kOpProc] = int_cmd_proc;
    int_cmd[kOpCreat] = int_cmd_creat;
    int_cmd[kOpEach] = int_cmd_each;
    int_cmd[kOpCallFunc] = int_cmd_call_func;
    int_cmd[kOpSysCall] = int_cmd_sys_call;
    int_cmd[kOpRet] = int_cmd_ret;
    int_cmd[kOpFastRet] = int_cmd_fast_ret;
    int_cmd[kOpPushLocals] = int_cmd_push_locals;
    int_cmd[kOpPopLocals] = int_cmd_pop_locals;
    int_cmd[kOpPushCall] = int_cmd_push_call;
    int_cmd[kOpPrint] = int_cmd_print;
    int_cmd[kOpPrintVchar] = int_cmd_print_vchar;
    int_cmd[kOpPopCall] = int_cmd_pop_call;
    int_cmd[kOpAddVchar] = int_cmd_add_vchar;
    int_cmd[kOpEqVchar] = int_cmd_eq_vchar;
    int_cmd[kOpNeqVchar] = int_cmd_neq_vchar;
    int_cmd[kOpAddInt] = int_cmd_add_int;
    int_cmd[kOpSubInt] = int_cmd_sub_int;
    int_cmd[kOpMulInt] = int_cmd_mul_int;
    int_cmd[kOpDivInt] = int_cmd_div_int;
    int_cmd[kOpEqInt] = int_cmd_eq_int;
    int_cmd[kOpNeqInt] = int_cmd_neq_int;
    int_cmd[kOpLtInt] = int_cmd_lt_int;
    int_cmd[kOpGtInt] = int_cmd_gt_int;
    int_cmd[kOpLteInt] = int_cmd_lte_int;
    int_cmd[kOpGteInt] = int_cmd_gte_int;
    int_cmd[kOpAndBool] = int_cmd_and_bool;
    int_cmd[kOpOrBool] = int_cmd_or_bool;
    int_cmd[kOpIsNull] = int_cmd_is_null;
    int_cmd[kOpIsNotNull] = int_cmd_is_not_null;
    int_cmd[kOpDeclLocal] = int_cmd_decl_local;
    int_cmd[kOpConv] = int_cmd_conv;
    int_cmd[kOpPush] = int_cmd_push;
    int_cmd[kOpLoad] = int_cmd_load;
    int_cmd[kOpAdjVar] = int_cmd_adj_var;
    int_cmd[kOpLoadColvar] = int_cmd_load_colvar;
    int_cmd[kOpLoadGlobalvar] = int_cmd_load_globalvar;
    int_cmd[kOpSetVar] = int_cmd_set_var;
    int_cmd[kOpSetGlobalvar] = int_cmd_set_globalvar;
    int_cmd[kOpLoadLocalvar] = int_cmd_load_localvar;
    int_cmd[kOpSetLocalvar] = int_cmd_set_localvar;
    int_cmd[kOpAdjLocalvar] = int_cmd_adj_localvar;
    int_cmd[kOpItest] = int_cmd_itest;
    int_cmd[kOpExpr] = int_cmd_expr;
    int_cmd[kOpUcalc] = int_cmd_ucalc;
    int_cmd[kOpCalc] = int_cmd_calc;
    int_cmd[kOpJump] = int_cmd_jump;
    int_cmd[kOpCase] = int_cmd_case;
    int_cmd[kOpFbr] = int_cmd_fbr;
    int_cmd[kOpFbrBool] = int_cmd_fbr_bool;
    int_cmd[kOpRaise] = int_cmd_raise;
    int_cmd[kOpHalt] = int_cmd_halt;
    int_cmd[kOpBlk] = int_cmd_blk;
    int_cmd[kOpPop] = int_cmd_pop;
    int_cmd[kOpSwit] = int_cmd_swit;
    int_cmd[kOpDup] = int_cmd_dup;
    int_cmd[kOpErrctl0] = int_cmd_errctl_0;
    int_cmd[kOpErrctl1] = int_cmd_errctl_1;
    int_cmd[kOpCode] = int_cmd_code;
    int_cmd[kOpNewArray] = int_cmd_new_array;
    int_cmd[kOpExec] = int_cmd_exec;
    int_cmd[kOpClass] = int_cmd_class;
    int_cmd[kOpMeth] = int_cmd_meth;
    int_cmd[kOpCons] = int_cmd_cons;
    int_cmd[kOpCallMeth] = int_cmd_call_meth;
    int_cmd[kOpCallCons] = int_cmd_call_cons;
    int_cmd[kOpVirMeth] = int_cmd_vir_meth;
    int_cmd[kOpThisMeth] = int_cmd_this_meth;
    int_cmd[kOpLoadObject] = int_cmd_load_object;
    int_cmd[kOpSetThisvar] = int_cmd_set_thisvar;
    int_cmd[kOpSetObject] = int_cmd_set_object;
    int_cmd[kOpLoadThisvar] = int_cmd_load_thisvar;
    int_cmd[kOpLoadArray] = int_cmd_load_array;
    int_cmd[kOpSetArray] = int_cmd_set_array;
    int_cmd[kOpPopClass] = int_cmd_pop_class;
    int_cmd[kOpThis] = int_cmd_this;
    int_cmd[kOpSuper] = int_cmd_super;
    int_cmd[kOpSuperOf] = int_cmd_super_of;
    int_cmd[kOpInstanceof] = int_cmd_instanceof;
    int_cmd[kOpAsyncCall] = int_cmd_async_call;
}

void init_interpreter() {
    init_interpreter_commands();
    init_statement_executors();
    register_dal_error_reporting({i_error, i_sql_error});
}

void dispatch() {
    Instruction* instruction = current.instruction;
    while (instruction != nullptr) {
        current.instruction = instruction;
        const uint8_t op = instruction->op;
        instruction = (op < kOpCount ? int_cmd[op] : int_cmd_guard)();
        if (yield_execution) break;
    }
    current.instruction = instruction;
}

void dispatch_until(uint32_t deadline) {
    Instruction* instruction = current.instruction;
    while (instruction != nullptr) {
        current.instruction = instruction;
        const uint8_t op = instruction->op;
        instruction = (op < kOpCount ? int_cmd[op] : int_cmd_guard)();
        if (yield_execution || static_cast<int32_t>(get_ticks() - deadline) >= 0) break;
    }
    current.instruction = instruction;
}

}  // namespace qx::vm
