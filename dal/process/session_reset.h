// Stopping whatever a process does (cl_reset), from any state back to idle with an
// empty stack, no frames and no queued output.
//
//   2 waiting       an out-of-band reset on the current communication's connection,
//                   turns for the data server while it stays 2; an answer that came
//                   is processed and discarded; then aborted
//   3 answer ready  the answer processed and discarded, then aborted
//   4 suspended     the resume callback with cancel 1 until the state changes, aborted
//   1 running       aborted
// Then the SQL client deselects the open cursors, rolls back open transactions, sends
// postponed DESELECTs and cancels queued communications.
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

int16_t cl_reset(DalProcess* process);

}  // namespace qx
