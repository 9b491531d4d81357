// Moves between the scheduling states of a DAL process (dal/process/dal_process.h,
// kProcess*). Each one that ends the running slice sets yield_execution; the dispatch
// loop stops after the instruction that set it.
#pragma once

#include <cstdint>

namespace qx {
struct DalProcess;
using ResumeCallback = int (*)(DalProcess* process, uintptr_t argument, int cancel);
}  // namespace qx

namespace qx::vm {

// State 2 (waiting for a data server); the slice ends. 1.
int pause_process();
// State 4 with the resume callback and its argument; the slice ends. 1.
int suspend_process(ResumeCallback callback, uintptr_t argument);

// The slice ends; under run-to-block the process is marked blocked as well.
void yield_process();
// State idle; the slice ends.
void terminate_process();
// State idle with nothing left: the value stack emptied, every frame popped, every
// queued output item dropped.
void abort_process();

}  // namespace qx::vm
