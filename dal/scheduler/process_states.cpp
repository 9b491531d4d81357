#include "dal/scheduler/process_states.h"

#include "dal/process/dal_process.h"
#include "dal/vm/dispatch.h"

namespace qx::vm {

void yield_process() {
    yield_execution = 1;
    DalProcess* p = current.process;
    if (p != nullptr && (p->run_flags & kRunToBlock)) p->run_flags |= kRunBlocked;
}

void terminate_process() {
    if (current.process != nullptr) current.process->state = kProcessIdle;
    yield_execution = 1;
}

}  // namespace qx::vm
