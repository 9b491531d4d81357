/*
 * Interprets compiled instructions by looking up each opcode in a handler table built at compile
 * time. Both loops publish the instruction in current.instruction, call its handler and take the
 * returned pointer as the next one, so jumps, calls and returns are all expressed as return
 * values. Either loop stops on null or yield_execution; dispatch_until also watches a deadline.
 * The successor not yet run stays in current.instruction for a later call.
 */
#include "dal/vm/dispatch.h"

#include <array>

#include "common/process/ticks_and_wait.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// Rule 1.
constexpr std::array<OpcodeHandler, kOpCount> opcode_table() {
    std::array<OpcodeHandler, kOpCount> table{};
    // The guard goes in first, so an opcode without an assignment below still has a callable
    // entry; the loops call entries without a null test.
    for (OpcodeHandler& handler : table) handler = int_cmd_guard;
    table[kOpDeclare] = int_cmd_declare;
    table[kOpEval] = int_cmd_eval;
    table[kOpExec] = int_cmd_exec;
    table[kOpSend] = int_cmd_send;
    table[kOpTry] = int_cmd_try;
    table[kOpDoit] = int_cmd_doit;
    table[kOpRest] = int_cmd_rest;
    table[kOpProc] = int_cmd_proc;
    table[kOpCreat] = int_cmd_creat;
    table[kOpEach] = int_cmd_each;
    table[kOpCallFunc] = int_cmd_call_func;
    table[kOpSysCall] = int_cmd_sys_call;
    table[kOpRet] = int_cmd_ret;
    table[kOpFastRet] = int_cmd_fast_ret;
    table[kOpPushLocals] = int_cmd_push_locals;
    table[kOpPopLocals] = int_cmd_pop_locals;
    table[kOpPushCall] = int_cmd_push_call;
    table[kOpPrint] = int_cmd_print;
    table[kOpPrintVchar] = int_cmd_print_vchar;
    table[kOpPopCall] = int_cmd_pop_call;
    table[kOpAddVchar] = int_cmd_add_vchar;
    table[kOpEqVchar] = int_cmd_eq_vchar;
    table[kOpNeqVchar] = int_cmd_neq_vchar;
    table[kOpAddInt] = int_cmd_add_int;
    table[kOpSubInt] = int_cmd_sub_int;
    table[kOpMulInt] = int_cmd_mul_int;
    table[kOpDivInt] = int_cmd_div_int;
    table[kOpEqInt] = int_cmd_eq_int;
    table[kOpNeqInt] = int_cmd_neq_int;
    table[kOpLtInt] = int_cmd_lt_int;
    table[kOpGtInt] = int_cmd_gt_int;
    table[kOpLteInt] = int_cmd_lte_int;
    table[kOpGteInt] = int_cmd_gte_int;
    table[kOpAndBool] = int_cmd_and_bool;
    table[kOpOrBool] = int_cmd_or_bool;
    table[kOpIsNull] = int_cmd_is_null;
    table[kOpIsNotNull] = int_cmd_is_not_null;
    table[kOpDeclLocal] = int_cmd_decl_local;
    table[kOpConv] = int_cmd_conv;
    table[kOpPush] = int_cmd_push;
    table[kOpLoad] = int_cmd_load;
    table[kOpAdjVar] = int_cmd_adj_var;
    table[kOpLoadColvar] = int_cmd_load_colvar;
    table[kOpLoadGlobalvar] = int_cmd_load_globalvar;
    table[kOpSetVar] = int_cmd_set_var;
    table[kOpSetGlobalvar] = int_cmd_set_globalvar;
    table[kOpLoadLocalvar] = int_cmd_load_localvar;
    table[kOpSetLocalvar] = int_cmd_set_localvar;
    table[kOpAdjLocalvar] = int_cmd_adj_localvar;
    table[kOpItest] = int_cmd_itest;
    table[kOpExpr] = int_cmd_expr;
    table[kOpUcalc] = int_cmd_ucalc;
    table[kOpCalc] = int_cmd_calc;
    table[kOpJump] = int_cmd_jump;
    table[kOpCase] = int_cmd_case;
    table[kOpFbr] = int_cmd_fbr;
    table[kOpFbrBool] = int_cmd_fbr_bool;
    table[kOpRaise] = int_cmd_raise;
    table[kOpHalt] = int_cmd_halt;
    table[kOpBlk] = int_cmd_blk;
    table[kOpPop] = int_cmd_pop;
    table[kOpSwit] = int_cmd_swit;
    table[kOpDup] = int_cmd_dup;
    table[kOpErrctl0] = int_cmd_errctl_0;
    table[kOpErrctl1] = int_cmd_errctl_1;
    table[kOpCode] = int_cmd_code;
    table[kOpNewArray] = int_cmd_new_array;
    table[kOpClass] = int_cmd_class;
    table[kOpMeth] = int_cmd_meth;
    table[kOpCons] = int_cmd_cons;
    table[kOpCallMeth] = int_cmd_call_meth;
    table[kOpCallCons] = int_cmd_call_cons;
    table[kOpVirMeth] = int_cmd_vir_meth;
    table[kOpThisMeth] = int_cmd_this_meth;
    table[kOpLoadObject] = int_cmd_load_object;
    table[kOpSetThisvar] = int_cmd_set_thisvar;
    table[kOpSetObject] = int_cmd_set_object;
    table[kOpLoadThisvar] = int_cmd_load_thisvar;
    table[kOpLoadCursor] = int_cmd_load_cursor;
    table[kOpLoadArray] = int_cmd_load_array;
    table[kOpSetCursor] = int_cmd_set_cursor;
    table[kOpSetArray] = int_cmd_set_array;
    table[kOpPopClass] = int_cmd_pop_class;
    table[kOpThis] = int_cmd_this;
    table[kOpSuper] = int_cmd_super;
    table[kOpSuperOf] = int_cmd_super_of;
    table[kOpInstanceof] = int_cmd_instanceof;
    table[kOpAsyncCall] = int_cmd_async_call;
    table[kOpUtrig] = int_cmd_utrig;
    table[kOpStat] = int_cmd_stat;
    table[kOpStrig] = int_cmd_strig;
    table[kOpItrig] = int_cmd_itrig;
    return table;
}

}  // namespace

// constinit makes the build fail unless the table can be computed at compile time, so the handlers
// are in place before any dynamic initializer runs.
constinit const std::array<OpcodeHandler, kOpCount> int_cmd = opcode_table();
volatile std::sig_atomic_t yield_execution = 0;
Instruction halt_cmd{nullptr, kOpHalt, 0, 0, {}, {}, {}};

void init_interpreter() {
    register_dal_error_reporting({i_error, i_sql_error});
}

// The flag is tested after the handler, so a non-null instruction runs even when yield_execution
// is already set on entry. The loop does not clear the flag; while it stays set, each call runs
// one instruction.
void dispatch() {
    Instruction* instruction = current.instruction;
    while (instruction != nullptr) {
        // Handlers take no parameters and find their operands through this pointer, so it must be
        // set before the call.
        current.instruction = instruction;
        const uint8_t op = instruction->op;
        // An eight-bit op can exceed the table: 200, for example, goes to the guard instead of
        // indexing past the 93 slots.
        instruction = (op < kOpCount ? int_cmd[op] : int_cmd_guard)();
        if (yield_execution) break;
    }
    // This is the successor of the last instruction run, so resuming neither repeats nor skips
    // one.
    current.instruction = instruction;
}

void dispatch_until(uint32_t deadline) {
    Instruction* instruction = current.instruction;
    while (instruction != nullptr) {
        current.instruction = instruction;
        const uint8_t op = instruction->op;
        instruction = (op < kOpCount ? int_cmd[op] : int_cmd_guard)();
        // With a deadline of 0xFFFFFFF0 and a tick count wrapped to 5, the difference is 21 and
        // the loop stops; at 0xFFFFFFE0 it is -16 and the loop goes on. A plain unsigned
        // comparison would get the wrapped case wrong.
        if (yield_execution || static_cast<int32_t>(get_ticks() - deadline) >= 0) break;
    }
    current.instruction = instruction;
}

}  // namespace qx::vm
