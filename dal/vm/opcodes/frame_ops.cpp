// Frames: op 54 halt, the end of a program. It pops the top frame; execution goes on
// at the frame's return instruction, else control leaves the machine: to the built-in
// code that called when frames remain, otherwise the process ends. (The output queue
// that can keep a finished program parked on halt_cmd comes with PRINT.)
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/opcodes/opcodes.h"

namespace qx::vm {

Instruction* int_cmd_halt() {
    Instruction* return_instruction = nullptr;
    const int frames_left = pop_symbol_stack(&return_instruction);
    if (return_instruction != nullptr) return return_instruction;
    if (frames_left)
        yield_execution = 1;
    else
        terminate_process();
    return nullptr;
}

}  // namespace qx::vm
