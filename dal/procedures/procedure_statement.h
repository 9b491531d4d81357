// The PROCEDURE statement (op 11): declares a procedure when its definition runs.
//
// Rules:
// 1. The header's token list is read from the word PROCEDURE on (DECLARE and the
//    modifiers stand before it): the name, the parameter names (each of the generic
//    type) and after RETURNS the result types.
// 2. The first execution cuts the body (the instructions after op 11 up to its final
//    return) out of the program into the shared procedure store and inserts an op-91
//    instruction holding the stored code after op 11; later executions store the
//    procedure again from that code. The body is cut out once.
// 3. A NATIVE or ABSTRACT body is not kept: a load of a name as its first statement
//    names the built-in function (find_system_method); a name beginning with "$"
//    binds the hook of that member name of the class under declaration
//    (set_internal_method) and declares nothing.
// 4. The procedure becomes a code symbol (flags: the header's modifiers and 0x0400),
//    declared globally with GLOBAL, else in the current scope.
#pragma once

#include <cstdint>

namespace qx {

struct InputListNode;
struct Instruction;
struct OutputListNode;
struct SharedCode;
struct SharedProcedure;

}  // namespace qx

namespace qx::vm {

// The header's modifiers and the op-11 instruction (its token list current).
void procedure_stat(uint16_t code, Instruction* instruction);
// Inserts after the current instruction an op-91 instruction holding one reference on
// the code. 1, or 0 after -10112.
int add_code_cmd(SharedCode* code);
// The procedure of a definition (ops 11, 12 and 13: rules 2 and 3) with the lists
// (consumed); null after an error, or for a hook, which sets *hook_bound.
SharedProcedure* definition_procedure(uint16_t code, Instruction* instruction, const char* name,
                                      InputListNode* inputs, OutputListNode* outputs,
                                      bool* hook_bound);

}  // namespace qx::vm
