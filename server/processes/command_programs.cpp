#include "server/processes/command_programs.h"

namespace qx {

// Command programs are not served yet: no process runs one.
void cancel_process_program(ServerProcess*) {}

void kill_process_program(ServerProcess*) {}

}  // namespace qx
