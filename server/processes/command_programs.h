// The command programs a server process may run (a DAL program started by a
// statement): cancelling one when its connection is cancelled, killing one when its
// connection drops.
#pragma once

namespace qx {

struct ServerProcess;

void cancel_process_program(ServerProcess* process);
void kill_process_program(ServerProcess* process);

}  // namespace qx
