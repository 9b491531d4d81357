// EXECUTE with a value (op 5): EXECUTE FROM and EXECUTE of an Executable object push a
// frame running the object's code (call mode 0) that returns after the statement.
//
// Rules:
// 1. The statement's value decides: an array raises -10018, a NULL object -12385, an
//    object that is not an Executable -16015, an Executable without code -12217.
// 2. Text values, EXECUTE FILE, EXECUTE IMMEDIATE and EXECUTE IN a DBMS come with the
//    EXECUTE statements; until then they raise -10114.
// 3. The statement's embedded values are dropped before the frame is pushed.
#pragma once

namespace qx {

struct Instruction;

}  // namespace qx

namespace qx::vm {

// The EXECUTE statement of the instruction (its token list current): 1 when a frame
// was pushed (its return instruction the one after the statement), 0 otherwise.
int execute_stat(int strict, Instruction* instruction);

}  // namespace qx::vm
