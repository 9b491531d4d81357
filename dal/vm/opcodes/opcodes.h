// The opcode handlers of the machine, one family per file (dispatch.h has the rules
// every handler keeps). Operands are those the compiler emits (dal/compiler/
// instruction.h); "pop" and "push" follow dal/vm/value_stack.h.
#pragma once

#include "dal/compiler/instruction.h"

namespace qx::vm {

// Declarations and types (declaration_ops.cpp).
Instruction* int_cmd_declare();     // 0
Instruction* int_cmd_decl_local();  // 1
Instruction* int_cmd_conv();        // 2
// Takes the count and, when sub is not 0, the type's size values beneath it, then pushes one
// entry. With two size values, three entries become one.
Instruction* int_cmd_new_array();   // 3 (object_ops.cpp)

// Values (value_ops.cpp).
Instruction* int_cmd_push();  // 16
Instruction* int_cmd_expr();  // 40
Instruction* int_cmd_pop();   // 56
Instruction* int_cmd_dup();   // 64
Instruction* int_cmd_code();  // 91

// Variables (variable_ops.cpp).
Instruction* int_cmd_load();            // 24
Instruction* int_cmd_adj_var();         // 25
Instruction* int_cmd_load_colvar();     // 26
Instruction* int_cmd_load_globalvar();  // 28
Instruction* int_cmd_set_var();         // 29
Instruction* int_cmd_set_globalvar();   // 31
Instruction* int_cmd_load_localvar();   // 33
Instruction* int_cmd_set_localvar();    // 34
Instruction* int_cmd_adj_localvar();    // 35

// Control flow (control_ops.cpp).
Instruction* int_cmd_itest();     // 37
Instruction* int_cmd_jump();      // 48
Instruction* int_cmd_case();      // 49
Instruction* int_cmd_fbr();       // 50
Instruction* int_cmd_fbr_bool();  // 51
Instruction* int_cmd_raise();     // 53
Instruction* int_cmd_blk();       // 55
Instruction* int_cmd_swit();      // 62
Instruction* int_cmd_errctl_0();  // 69
Instruction* int_cmd_errctl_1();  // 70

// Generic operators (operator_ops.cpp).
Instruction* int_cmd_ucalc();  // 46
// The left operand is pushed first: for 7 - 2 the stack holds 7, then 2 on top. If either entry is
// null, the other is freed and null is pushed.
Instruction* int_cmd_calc();   // 47

// Statements (statement_ops.cpp).
Instruction* int_cmd_eval();  // 4
Instruction* int_cmd_exec();   // 5
Instruction* int_cmd_send();   // 6
Instruction* int_cmd_try();    // 7
Instruction* int_cmd_doit();   // 8
Instruction* int_cmd_rest();   // 9
Instruction* int_cmd_proc();   // 11
Instruction* int_cmd_creat();  // 14
Instruction* int_cmd_each();   // 15

// Calls (call_ops.cpp).
Instruction* int_cmd_call_func();  // 18
Instruction* int_cmd_sys_call();   // 20

// Methods and constructors (method_ops.cpp).
Instruction* int_cmd_call_meth();   // 17
Instruction* int_cmd_call_cons();   // 19
Instruction* int_cmd_vir_meth();    // 21
Instruction* int_cmd_this_meth();   // 22
Instruction* int_cmd_async_call();  // 92

// Class statements (class_ops.cpp).
Instruction* int_cmd_class();      // 10
Instruction* int_cmd_meth();       // 12
Instruction* int_cmd_cons();       // 13
Instruction* int_cmd_pop_class();  // 61

// Objects and arrays (object_ops.cpp).
Instruction* int_cmd_load_object();  // 27
// Pops the value; the owner comes from the scope frame, not the stack. Only the form with sub 0
// pushes a result, so code that follows the other form must not expect one.
Instruction* int_cmd_set_thisvar();  // 30
// Expects the object below the value and replaces both with the stored value, or with null after
// an error, so the stack ends one entry lower.
Instruction* int_cmd_set_object();   // 32
// Pops nothing and pushes one entry, null when there is no usable owner or attribute index.
Instruction* int_cmd_load_thisvar();  // 36
Instruction* int_cmd_load_cursor();  // 57
// Expects the array below the index and replaces both with one entry. Reading an absent key does
// not insert it, unlike op 60.
Instruction* int_cmd_load_array();   // 58
Instruction* int_cmd_set_cursor();   // 59
// Expects array, index and value, the value on top, and replaces the three with one entry, so a
// chained assignment can go on using the result.
Instruction* int_cmd_set_array();    // 60
// Pushes the scope frame's owner, or raises kSymbolNotInitialized and pushes null when the frame
// has none.
Instruction* int_cmd_this();         // 65
// Pops nothing; like op 65 it needs an owner in the scope frame and raises the same error without
// one.
Instruction* int_cmd_super();        // 66
// Replaces the object on top with its super value; an object without an instance raises
// kValueIsNull and leaves null.
Instruction* int_cmd_super_of();     // 67
// Expects the object below the class and replaces both with a boolean, never with a null entry of
// its own choosing.
Instruction* int_cmd_instanceof();   // 68

// Frames and returns (frame_ops.cpp).
Instruction* int_cmd_ret();          // 38
Instruction* int_cmd_fast_ret();     // 39
Instruction* int_cmd_push_locals();  // 41
Instruction* int_cmd_pop_locals();   // 42
Instruction* int_cmd_push_call();    // 43
Instruction* int_cmd_pop_call();     // 52
Instruction* int_cmd_halt();         // 54

// Output (print_ops.cpp).
Instruction* int_cmd_print();        // 44
// Shares its body with op 44 but checks the print mode once, from the VARCHAR entry, and never
// tests the values' types. It must therefore be used only where all the values are VARCHAR.
Instruction* int_cmd_print_vchar();  // 45

// Specialised operators (specialised_ops.cpp).
Instruction* int_cmd_add_vchar();    // 74
Instruction* int_cmd_eq_vchar();     // 75
Instruction* int_cmd_neq_vchar();    // 76
Instruction* int_cmd_add_int();      // 77
Instruction* int_cmd_sub_int();      // 78
Instruction* int_cmd_mul_int();      // 79
Instruction* int_cmd_div_int();      // 80
Instruction* int_cmd_eq_int();       // 81
Instruction* int_cmd_neq_int();      // 82
Instruction* int_cmd_lt_int();       // 83
Instruction* int_cmd_gt_int();       // 84
Instruction* int_cmd_lte_int();      // 85
Instruction* int_cmd_gte_int();      // 86
Instruction* int_cmd_and_bool();     // 87
Instruction* int_cmd_or_bool();      // 88
Instruction* int_cmd_is_null();      // 89
Instruction* int_cmd_is_not_null();  // 90

// Trigger programs (trigger_ops.cpp).
Instruction* int_cmd_utrig();  // 63
Instruction* int_cmd_stat();   // 71
Instruction* int_cmd_strig();  // 72
Instruction* int_cmd_itrig();  // 73

// The guard of slots whose handlers come later (guard.cpp).
Instruction* int_cmd_guard();

}  // namespace qx::vm
