// Programs that plug-ins queued outside a call (while loading, or while a session
// opens or closes), waiting for their process to run them: the clone right after
// loading, a new session right after its plug-in sessions opened.
#pragma once

#include <cstdint>

namespace qx {
struct DalProcess;
struct Program;
}  // namespace qx

namespace qx::syslib {

// Queues a compiled program for the process, ahead of those already queued (the last
// queued runs first). 0, or -10112 with the program left to the caller.
int16_t queue_plugin_program(DalProcess* process, Program* program);
// The next program of the process (taken over), or null.
Program* take_plugin_program(DalProcess* process);
// Frees the process's programs unrun (the process goes).
void drop_plugin_programs(DalProcess* process);
// Frees every queued program unrun (the plug-ins are unloaded).
void drop_all_plugin_programs();

}  // namespace qx::syslib
