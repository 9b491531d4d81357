// How a wait on a connection passes its time while no data server says otherwise.
#pragma once

#include <cstdint>

namespace qx {

// An idle function: called while a wait runs; returns whether it did work.
using IdleFunction = int (*)();

// Protocols whose completions arrive from outside the process (tcp, ppc, ipc, adm): a
// wait on them polls the process's wait instead of spinning.
bool waits_outside(int32_t protocol_number);
// The idle function of such a wait: one poll of the process's wait, no work.
int poll_process_wait();

}  // namespace qx
