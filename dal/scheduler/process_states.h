// Moves between the scheduling states of a DAL process (dal/process/dal_process.h,
// kProcess*). Each one that ends the running slice sets yield_execution; the dispatch
// loop stops after the instruction that set it.
#pragma once

namespace qx::vm {

// The slice ends; under run-to-block the process is marked blocked as well.
void yield_process();
// State idle; the slice ends.
void terminate_process();
// State idle with nothing left: the value stack emptied, every frame popped, every
// queued output item dropped.
void abort_process();

}  // namespace qx::vm
